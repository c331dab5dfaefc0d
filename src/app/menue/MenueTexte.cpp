/*
 * Turns the model's values into the short display texts of the popover's sections. The functions
 * keep no state and take "now" as a parameter, so the rows of one drawing can share a single clock
 * reading. Empty results carry meaning: callers leave out a line or join the text without a check.
 * Clock times and day comparisons go through `ortszeit`, so both follow the local time zone.
 */
#include "app/menue/MenueTexte.h"

#include <cmath>
#include <set>

#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <QUrl>

#include "app/aussehen/Marke.h"
#include "app/modell/Konten.h"
#include "kit/dienst/Termin.h"
#include "kit/dienst/Uebertragung.h"
#include "kit/geraet/GeraetVerarbeitung.h"
#include "kit/geraet/Modelle.h"

namespace quendira::MenueTexte {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QDateTime ortszeit(Zeit zeit) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(zeit.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

QString uhrzeit(Zeit zeit) {
    return QLocale().toString(ortszeit(zeit).time(), QLocale::ShortFormat);
}

// `value_or` tests for presence, not for content: a name that is present but empty is shown empty
// and does not fall back to the e-mail.
QString wer(const Konto& konto) {
    return q(konto.name.value_or(konto.email.value_or(konto.userId)));
}

}  // namespace

QString kontoZeile(const std::optional<Konto>& konto) {
    if (!konto) return text("Nicht angemeldet");
    QStringList teile{wer(*konto)};
    if (konto->firma) teile << q(*konto->firma);
    return teile.join(QStringLiteral(", "));
}

// Servers are compared as exact strings, so two spellings of one address count as two. No accounts
// or one account gives false.
bool mehrereServer(const std::vector<Konto>& konten) {
    std::set<std::string> server;
    for (const auto& k : konten) server.insert(k.server);
    return server.size() > 1;
}

QString kontoText(const Konto& konto, bool mehrere) {
    QStringList teile{wer(konto)};
    if (konto.firma) teile << q(*konto.firma);
    if (mehrere) {
        const QUrl url(q(konto.server));
        // An address that cannot be parsed or has no host adds nothing, so the entry ends without
        // a stray comma. International host names appear in their ASCII form.
        const QString host = url.isValid() ? url.host(QUrl::FullyEncoded) : QString();
        if (!host.isEmpty()) teile << host;
    }
    return teile.join(QStringLiteral(", "));
}

QString kalenderZeile(const std::optional<std::string>& status) {
    // A missing status compares unequal to each of these strings, so it ends at the last line, as
    // does a status not named here.
    if (status == "nicht_verbunden")
        return text("Für Ihre Termine den Kalender in Quendira verbinden (Einstellungen, Kalender).");
    if (status == "neu_anmelden" || status == "keine_berechtigung")
        return text("Kalender getrennt. Bitte in Quendira unter Einstellungen, Kalender neu verbinden.");
    return text("Heute keine weiteren Termine");
}

QString terminTitel(const Termin& termin) {
    return termin.title.empty() ? text("Termin ohne Titel") : q(termin.title);
}

QString terminHilfe(const Termin& termin) {
    return termin.joinUrl ? text("Beitreten und aufnehmen") : text("Aufnahme mit diesem Termin starten");
}

const char* terminSymbol(const Termin& termin) {
    // The order decides: an event that has a recording and a join link gets "waveform", not
    // "video".
    if (termin.recordingId) return "waveform";
    if (termin.nichtAufnehmen()) return "mic.slash";
    if (termin.joinUrl) return "video";
    return "record.circle";
}

QString terminZeit(const Termin& termin, Zeit jetzt) {
    // Days are compared in local time. At 23:30 an event from 00:15 to 01:00 has another date and
    // lies ahead, so it reads "Morgen, 00:15 bis 01:00" (in a 24-hour locale). One that began
    // yesterday and still runs has another date too, but gets no prefix because its start has
    // passed.
    const bool heute = ortszeit(termin.start).date() == ortszeit(jetzt).date();
    const bool morgen = !heute && termin.start > jetzt;
    QString rumpf;
    // Asked first, so that an all-day event is not shown as running since its start time.
    if (termin.allDay)
        rumpf = text("Ganztägig");
    else if (termin.start <= jetzt)
        rumpf = text("läuft seit %1").arg(uhrzeit(termin.start));
    else
        rumpf = text("%1 bis %2").arg(uhrzeit(termin.start), uhrzeit(termin.end));
    return morgen ? text("Morgen, %1").arg(rumpf) : rumpf;
}

QString stufeText(const GeraetAnzeige& a) {
    switch (a.stufe) {
        case GeraetStufe::modelle:
            return text("Modelle laden: %1 von %2")
                .arg(q(Modelle::groesseText(a.geladen)), q(Modelle::groesseText(a.gesamt)));
        case GeraetStufe::ton:
            return text("Ton vorbereiten");
        case GeraetStufe::transkription: {
            QString fortschritt;
            // Converting a NaN or infinite value to an integer is undefined, so such a share is
            // dropped like a missing one and the text stands without a percentage. 0.47 gives " 47
            // %", with the leading space that separates it from the word before.
            if (a.anteil && std::isfinite(*a.anteil)) {
                fortschritt = QStringLiteral(" %1 %").arg(static_cast<qint64>(std::round(*a.anteil * 100)));
            }
            return a.spur == "mic" ? text("Spracherkennung Mikrofon%1").arg(fortschritt)
                                   : text("Spracherkennung Systemton%1").arg(fortschritt);
        }
        case GeraetStufe::sprecher:
            return text("Sprecher trennen");
        case GeraetStufe::hochladen:
            return text("Hochladen");
    }
    return {};
}

// Clamps to the range of the bar: a negative share gives 0, 1 or more gives 1000, and 0.4567 gives
// 457. Only a missing share gives none; NaN fails the first comparison and counts as 0.
std::optional<int> fortschritt(const std::optional<double>& anteil) {
    if (!anteil) return std::nullopt;
    const double a = *anteil;
    if (!(a > 0)) return 0;  // also not a number
    if (a >= 1) return 1000;
    return static_cast<int>(std::lround(a * 1000));
}

QString modelleText(std::int64_t fehlendeBytes) {
    return text("Für die Transkription auf diesem Computer werden einmalig %1 geladen.")
        .arg(q(Modelle::groesseText(fehlendeBytes)));
}

QString fehlerText(const std::string& t) {
    if (t == "nicht angemeldet") return text("nicht angemeldet");
    // The prefix is six characters long; what follows it is passed on as it came, without
    // translation.
    if (t.starts_with("Netz: ")) return text("Netz: %1").arg(q(t.substr(6)));
    return q(t);
}

QString naechster(const UebertragungsStand& stand, Zeit jetzt) {
    // A due or past attempt gives no text, so the countdown shown is at least 1 s. The trailing
    // space lets the caller put the error text directly behind it.
    if (!stand.naechsterVersuch || *stand.naechsterVersuch <= jetzt) return {};
    return text("Neuer Versuch in %1 s. ").arg(restSekunden(*stand.naechsterVersuch, jetzt));
}

QString stueckeText(std::int64_t n) {
    if (n == 0) return text("Alle Stücke beim Server");
    if (n == 1) return text("1 Stück ausstehend");
    return text("%1 Stücke ausstehend").arg(n);
}

QString wartenText(std::int64_t w) {
    if (w < 1) return {};
    if (w == 1) return text("1 Aufnahme wartet auf die erneute Anmeldung ihres Kontos");
    return text("%1 Aufnahmen warten auf die erneute Anmeldung ihres Kontos").arg(w);
}

// Rounding up keeps the countdown from reaching 0 early: 4.2 s left reads 5, 0.3 s reads 1, and 0
// appears only at the deadline.
std::int64_t restSekunden(Zeit bis, Zeit jetzt) {
    if (bis <= jetzt) return 0;
    return std::chrono::ceil<std::chrono::seconds>(bis - jetzt).count();
}

QString autostoppText(std::int64_t minuten, std::int64_t sekunden) {
    return text("Seit %1 Minuten ist nichts zu hören. Ende in %2 s.").arg(minuten).arg(sekunden);
}

}  // namespace quendira::MenueTexte
