/*
 * Shows the program's desktop notices over D-Bus and turns clicks on them into calls on the model.
 * Two sources raise questions: pruefen polls for a running meeting, and terminePlanen sets a timer
 * for the next event; gefragt_ is shared by both so that one event is not asked about twice. Each
 * notice has a request name; ids_ maps it to the id given by the service, and gepostet_ maps that
 * id back to what a click means. As Notify is answered later, unterwegs_ and spaeterSchliessen_
 * bridge the time until the id is known.
 */
#include "app/hinweis/DesktopHinweis.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "app/aussehen/Marke.h"
#include "app/modell/AppModell.h"
#include "app/modell/Vorgaben.h"
#include "kit/Protokoll.h"
#include "kit/Zeichen.h"
#include "platform/MeetingErkennung.h"

namespace quendira {

namespace {

const QString dienstName = QStringLiteral("org.freedesktop.Notifications");
const QString dienstPfad = QStringLiteral("/org/freedesktop/Notifications");

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Looked up for the user's language; the German text is the key.
QString t(const char* deutsch) {
    return text(deutsch);
}

// A service that offers links or images in the body reads the body as markup, whether or not it
// also names "body-markup" (dunst offers "body-hyperlinks" and shows a link of the text).
bool koerperMitMarkup(const QStringList& faehigkeiten) {
    for (const char* art : {"body-markup", "body-hyperlinks", "body-images"})
        if (faehigkeiten.contains(QLatin1String(art))) return true;
    return false;
}

}  // namespace

// bus_ reads optionen_, not the parameter that has been moved from, so optionen_ must be declared
// before bus_ in the class.
DesktopHinweis::DesktopHinweis(AppModell& modell, Optionen optionen)
    : modell_(modell),
      optionen_(std::move(optionen)),
      bus_(optionen_.verbindung ? *optionen_.verbindung : QDBusConnection::sessionBus()) {
    // Defaults fill only the gaps, so a caller can replace single functions and keep the model's
    // behaviour for the others.
    if (!optionen_.erkennen) optionen_.erkennen = [] { return MeetingErkennung::laufendesMeeting(); };
    if (!optionen_.laufenderTermin) optionen_.laufenderTermin = [this] { return modell_.laufenderTermin(); };
    if (!optionen_.autostoppWeiter)
        optionen_.autostoppWeiter = [this](const std::string& grund) { modell_.autostoppWeiter(grund); };
    if (!optionen_.autostoppBeenden) optionen_.autostoppBeenden = [this] { modell_.autostoppBeenden(); };
    // Answers count only from the current owner of the service's name.
    bus_.connect(dienstName, dienstPfad, dienstName, QStringLiteral("ActionInvoked"), this,
                 SLOT(aktionErhalten(uint, QString)));
    bus_.connect(dienstName, dienstPfad, dienstName, QStringLiteral("NotificationClosed"), this,
                 SLOT(schliessungErhalten(uint, uint)));
    auto frage =
        QDBusMessage::createMethodCall(dienstName, dienstPfad, dienstName, QStringLiteral("GetCapabilities"));
    // Asked asynchronously so that construction does not wait for the service. On an error, or for
    // a notice posted before the answer, the two flags keep their initial values.
    auto* waechter = new QDBusPendingCallWatcher(bus_.asyncCall(frage), this);
    connect(waechter, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QStringList> antwort = *w;
        if (!antwort.isError()) {
            aktionen_ = antwort.value().contains(QStringLiteral("actions"));
            koerperMarkup_ = koerperMitMarkup(antwort.value());
        }
        w->deleteLater();
    });
    // Because pruefen wants the same program in two checks running, a meeting is asked about
    // roughly 3 to 6 seconds after it starts.
    takt_ = modell_.uhr().wiederholen(std::chrono::seconds(3), std::chrono::milliseconds(300),
                                      [this] { pruefen(); });
    // However a recording was started, leaving ruhe withdraws the open questions about recording.
    connect(&modell_, &AppModell::geaendert, this, [this](AppModell::Feld feld) {
        if (feld == AppModell::Feld::zustand && modell_.zustand() != AufnahmeZustand::ruhe) aufnahmeLaeuft();
    });
}

DesktopHinweis::~DesktopHinweis() {
    // Nobody answers a notice of ours once the program has gone: each one still on screen goes
    // with it. Waited for, briefly, as the process may end right after.
    for (const auto& [anfrage, id] : ids_) {
        auto ruf = QDBusMessage::createMethodCall(dienstName, dienstPfad, dienstName,
                                                  QStringLiteral("CloseNotification"));
        ruf << id;
        // The limit of 1000 ms applies to each notice: with three on screen and a service that
        // does not respond, the destructor can take about 3 seconds.
        bus_.call(ruf, QDBus::Block, 1000);
    }
}

// Also gives nullopt while a first Notify is still unanswered, since the id is stored only with
// the reply.
std::optional<std::uint32_t> DesktopHinweis::gezeigt(const std::string& anfrage) const {
    const auto id = ids_.find(anfrage);
    if (id == ids_.end()) return std::nullopt;
    return id->second;
}

// The expiry timer of the event question goes too, as there is no question left for it to close.
// gemeldet_ stays set, so the same meeting is not asked about again once the recording ends.
void DesktopHinweis::aufnahmeLaeuft() {
    schliessen("meeting");
    schliessen("termin");
    terminVorbei_.reset();
}

bool DesktopHinweis::angemeldet() const {
    return modell_.token().has_value();
}

void DesktopHinweis::protokoll(const std::string& text) const {
    modell_.protokoll(text);
}

// ---- the notices ---------------------------------------------------------------------------

Meldung DesktopHinweis::meetingMeldung(const std::string& programm, const std::optional<Termin>& laufend) {
    Meldung m;
    m.anfrage = "meeting";
    m.kategorie = "meeting";
    m.titel = programm == "Browser" ? t("Meeting im Browser erkannt") : q(programm) + t("-Meeting erkannt");
    m.text = laufend ? q(laufend->title) + t(": mit Quendira aufnehmen?") : t("Mit Quendira aufnehmen?");
    // The list alternates action key and label. "default" is the key for a click on the notice
    // itself; aktionErhalten treats it like the button here, so both start the recording.
    m.aktionen = {QStringLiteral("default"), t("Aufnehmen"), QStringLiteral("aufnehmen"), t("Aufnehmen")};
    m.bleibt = true;
    return m;
}

Meldung DesktopHinweis::terminMeldung(const Termin& termin) {
    Meldung m;
    m.anfrage = "termin";
    m.kategorie = "meeting";
    m.titel = t("Termin beginnt");
    m.text =
        (termin.title.empty() ? t("Termin ohne Titel") : q(termin.title)) + t(": mit Quendira aufnehmen?");
    m.aktionen = {QStringLiteral("default"), t("Aufnehmen"), QStringLiteral("aufnehmen"), t("Aufnehmen")};
    // This id is what sends the click to terminAufnehmen. meetingMeldung sets no such entry, even
    // with a running event, and its click ends in meetingAufnehmen.
    m.daten["termin"] = termin.id;
    m.bleibt = true;
    return m;
}

Meldung DesktopHinweis::notizMeldung(const std::string& id, const std::string& titel) {
    Meldung m;
    // With the id in the request name, notices for different notes stand side by side, while a
    // second one for the same note replaces the first.
    m.anfrage = "notiz-" + id;
    m.kategorie = "notiz";
    m.titel = t("Notiz fertig");
    m.text = titel.empty() ? t("Aufnahme ohne Titel") : q(titel);
    m.aktionen = {QStringLiteral("default"), t("Öffnen")};
    m.daten["aufnahme"] = id;
    return m;
}

Meldung DesktopHinweis::autostoppMeldung(std::int64_t minuten, std::int64_t sekunden) {
    Meldung m;
    m.anfrage = "autostopp";
    m.kategorie = "autostopp";
    m.titel = t("Aufnahme beenden?");
    m.text = t("Seit %1 Minuten ist nichts zu hören. Quendira beendet die Aufnahme in %2 Sekunden, außer Sie "
               "nehmen weiter auf.")
                 .arg(static_cast<qlonglong>(minuten))
                 .arg(static_cast<qlonglong>(sekunden));
    // A click on the notice itself keeps recording; ending takes the explicit button, so a
    // careless click does not cut a recording short.
    m.aktionen = {QStringLiteral("default"),           t("Weiter aufnehmen"),
                  QStringLiteral("autostopp-weiter"),  t("Weiter aufnehmen"),
                  QStringLiteral("autostopp-beenden"), t("Beenden")};
    m.bleibt = true;
    return m;
}

Meldung DesktopHinweis::speicherMeldung(const std::string& text) {
    Meldung m;
    m.anfrage = "speicher";
    m.kategorie = "speicher";
    m.titel = t("Aufnahme nicht gesichert");
    m.text = QString::fromStdString(text);
    m.aktionen = {QStringLiteral("default"), t("OK")};
    m.bleibt = true;  // the audio waits in memory until the user makes room
    return m;
}

// ---- the service -----------------------------------------------------------------------------

void DesktopHinweis::posten(Meldung meldung) {
    const auto alt = ids_.find(meldung.anfrage);
    // 0 asks for a new notice; a known id makes the service replace the one on screen, so a
    // request name has one notice at a time.
    const uint ersetzt = alt != ids_.end() ? alt->second : 0;
    auto ruf = QDBusMessage::createMethodCall(dienstName, dienstPfad, dienstName, QStringLiteral("Notify"));
    // A time-out of 0 asks the service never to let the notice expire; -1 leaves it to the service.
    // Titles of events and notes are anyone's text: a service that reads markup in the body (any
    // of its markup capabilities) gets it escaped, so that it shows as written and offers no link
    // of the service's choosing (the summary is never markup).
    const QString text = koerperMarkup_ ? meldung.text.toHtmlEscaped() : meldung.text;
    ruf << QStringLiteral("Quendira") << ersetzt << QString() << meldung.titel << text << meldung.aktionen
        << hinweiseFuer(meldung) << (meldung.bleibt ? 0 : -1);
    // A close noted for an earlier post must not hit this newer one, so it is forgotten before the
    // call goes out.
    spaeterSchliessen_.erase(meldung.anfrage);
    unterwegs_.insert(meldung.anfrage);
    auto* waechter = new QDBusPendingCallWatcher(bus_.asyncCall(ruf), this);
    Gepostet was{meldung.anfrage, meldung.kategorie, meldung.daten};
    connect(waechter, &QDBusPendingCallWatcher::finished, this, [this, was](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<uint> antwort = *w;
        unterwegs_.erase(was.anfrage);
        // ids_ is left as it was, so a notice that should have been replaced can still be closed
        // and clicked. A close noted meanwhile stays until the next posten for this request clears
        // it.
        if (antwort.isError()) {
            protokoll("Mitteilung nicht gezeigt: " + antwort.error().message().toStdString());
            return;
        }
        const uint id = antwort.value();
        // A replaced notice keeps its id; an older id of the same request no longer answers.
        if (auto alt = ids_.find(was.anfrage); alt != ids_.end() && alt->second != id)
            gepostet_.erase(alt->second);
        ids_[was.anfrage] = id;
        gepostet_[id] = was;
        // Carries out a close that was requested before the id was known. It has to follow the two
        // assignments above, because schliessen looks the id up in ids_.
        if (spaeterSchliessen_.erase(was.anfrage)) schliessen(was.anfrage);
    });
}

// The urgency hint is a byte in the notification protocol, hence the uchar; a plain int would
// travel as a different D-Bus type.
QVariantMap DesktopHinweis::hinweiseFuer(const Meldung& meldung) {
    QVariantMap hinweise;
    hinweise.insert(QStringLiteral("desktop-entry"), QStringLiteral("quendira"));
    if (meldung.bleibt) {
        // Services that ignore the time-out (several do) keep critical notices until they are
        // dismissed; one that knows no urgency passes the hint over. No "resident": it would
        // keep an answered prompt on screen.
        hinweise.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(2)));
    }
    return hinweise;
}

// With no id yet, a post under way is marked for closing on arrival, and an unknown request is
// ignored, so callers need not check first. Otherwise the entries are removed without waiting for
// the service, and a click that arrives late finds nothing in gepostet_ and has no effect.
void DesktopHinweis::schliessen(const std::string& anfrage) {
    const auto id = ids_.find(anfrage);
    if (id == ids_.end()) {
        if (unterwegs_.count(anfrage)) spaeterSchliessen_.insert(anfrage);
        return;
    }
    auto ruf = QDBusMessage::createMethodCall(dienstName, dienstPfad, dienstName,
                                              QStringLiteral("CloseNotification"));
    ruf << id->second;
    bus_.asyncCall(ruf);
    gepostet_.erase(id->second);
    ids_.erase(id);
}

// The reason does not matter: expired, dismissed or closed, the id is dead. ids_ must be cleaned
// first, because its key is read from the entry that the next line erases.
void DesktopHinweis::schliessungErhalten(uint id, uint grund) {
    static_cast<void>(grund);
    const auto was = gepostet_.find(id);
    if (was == gepostet_.end()) return;
    ids_.erase(was->second.anfrage);
    gepostet_.erase(was);
}

void DesktopHinweis::aktionErhalten(uint id, const QString& aktion) {
    const auto gefunden = gepostet_.find(id);
    if (gefunden == gepostet_.end()) return;  // not one of ours
    // A copy, since the calls below can start a recording; that leads through aufnahmeLaeuft to
    // schliessen, which erases the entry gefunden points to.
    const Gepostet was = gefunden->second;
    if (was.kategorie == "speicher") return;  // it only informs; the popover shows it as well
    if (was.kategorie == "autostopp") {
        // Anything other than the explicit end counts as going on, including "default".
        if (aktion == QStringLiteral("autostopp-beenden"))
            optionen_.autostoppBeenden();
        else
            optionen_.autostoppWeiter("Weiter aufnehmen");
        return;
    }
    if (was.kategorie == "notiz") {
        if (const auto aufnahme = was.daten.find("aufnahme"); aufnahme != was.daten.end()) {
            modell_.aufnahmeImPortal(aufnahme->second);
            return;
        }
    }
    if (const auto termin = was.daten.find("termin"); termin != was.daten.end()) {
        modell_.terminAufnehmen(termin->second);
        return;
    }
    modell_.meetingAufnehmen();
}

// ---- the checks --------------------------------------------------------------------------------

bool DesktopHinweis::fragwuerdig(const Termin& termin) {
    const bool leute = termin.attendees && !termin.attendees->empty();
    // A join link or at least one attendee makes an event worth asking about. A timed entry with
    // neither, such as a block of time for oneself, is passed over, as are all-day events, those
    // with a recording and those excluded from recording.
    return !termin.allDay && !termin.recordingId && !termin.nichtAufnehmen() && (termin.joinUrl || leute);
}

void DesktopHinweis::pruefen() {
    // Clearing gesehen_ means two fresh sightings are needed once checking resumes. gemeldet_ is
    // kept, so a meeting that outlasts its recording does not raise the question again.
    if (!modell_.einstellung(einstellung::meetingsErkennen) || !angemeldet() ||
        modell_.zustand() != AufnahmeZustand::ruhe) {
        gesehen_.reset();
        return;
    }
    const auto programm = optionen_.erkennen();
    if (!programm) {
        // The meeting app has left the microphone: there is no meeting left to record.
        if (gemeldet_) schliessen("meeting");
        gemeldet_.reset();
        gesehen_.reset();
        return;
    }
    // Two equal results in a row are required, so a microphone used only briefly raises no
    // question. If the program changes between checks, counting starts again with the new one.
    if (programm != gesehen_) {  // seen once: wait for the next check
        gesehen_ = programm;
        return;
    }
    if (programm == gemeldet_) return;
    // Set before deciding whether to post, so a question suppressed below is not considered again
    // every 3 seconds. It is cleared when a check finds no program.
    gemeldet_ = programm;
    const auto laufend = optionen_.laufenderTermin();
    // Without a running event the question is posted. With one, it is dropped if the event was
    // already asked about or is excluded from recording; otherwise the event is marked, which also
    // keeps terminBeginnt from asking about it.
    if (!laufend || (!gefragt_.count(laufend->id) && !laufend->nichtAufnehmen())) {
        if (laufend) gefragt_.insert(laufend->id);
        posten(meetingMeldung(*programm, laufend));
        protokoll("Meeting erkannt: " + *programm);
    }
    gesehen_ = programm;
}

void DesktopHinweis::terminePlanen() {
    terminWecker_.reset();
    if (!modell_.einstellung(einstellung::terminbeginnFragen) || !angemeldet()) return;
    const auto jetzt = modell_.uhr().jetzt();
    const Termin* wahl = nullptr;
    for (const Termin& termin : modell_.termine()) {
        // An event stays eligible for less than 600 seconds after its start, as long as it has not
        // ended. At 10:00 one that began at 9:52 still counts, while one that began at 9:50 is
        // exactly 600 seconds old and is skipped.
        if (!fragwuerdig(termin) || gefragt_.count(termin.id) || termin.end <= jetzt ||
            termin.start <= jetzt - std::chrono::seconds(600))
            continue;
        if (!wahl || termin.start < wahl->start) wahl = &termin;
    }
    if (!wahl) return;
    // An event that has already begun would give a zero or negative delay, so it is asked about
    // after 1 second. At 10:00 an event at 10:30 gives 1800 seconds.
    const auto wann = std::max(jetzt + std::chrono::seconds(1), wahl->start);
    const auto nach = std::chrono::duration_cast<Uhr::Dauer>(wann - jetzt);
    // The id is captured instead of wahl, because the pointer leads into the model's list, which
    // may have changed when the timer fires.
    terminWecker_ = modell_.uhr().einmal(nach, [this, id = wahl->id] { terminBeginnt(id); });
}

void DesktopHinweis::terminBeginnt(const std::string& id) {
    // Settings, sign-in and the event itself may have changed since the timer was set, so the
    // conditions of terminePlanen are tested again on current data.
    if (modell_.einstellung(einstellung::terminbeginnFragen) && angemeldet()) {
        const auto& termine = modell_.termine();
        const auto termin =
            std::find_if(termine.begin(), termine.end(), [&](const Termin& t) { return t.id == id; });
        const auto jetzt = modell_.uhr().jetzt();
        if (termin != termine.end() && fragwuerdig(*termin) && !gefragt_.count(id) && termin->end > jetzt &&
            termin->start > jetzt - std::chrono::seconds(600)) {
            // Marked even if the notice is then held back by a recording or an announced meeting.
            // Otherwise terminePlanen below would pick the same event again and wake every second
            // until its 600 seconds ran out.
            gefragt_.insert(id);
            if (modell_.zustand() == AufnahmeZustand::ruhe && !gemeldet_) {
                posten(terminMeldung(*termin));
                protokoll("Termin beginnt: " + Zeichen::anfang(id, 24));
                // Once the event is over, its question has expired.
                terminVorbei_ =
                    modell_.uhr().einmal(std::chrono::duration_cast<Uhr::Dauer>(termin->end - jetzt),
                                         [this] { schliessen("termin"); });
            }
        }
    }
    // Runs in every case, as the timer fires once and the next event needs its own.
    terminePlanen();
}

void DesktopHinweis::terminAnSetzen(bool an) {
    modell_.einstellen(einstellung::terminbeginnFragen, an);
    // Must follow the change of setting, which terminePlanen reads: switched off, it only cancels
    // the timer; switched on, it looks for the next event.
    terminePlanen();
}

void DesktopHinweis::notizFertig(const std::string& id, const std::string& titel) {
    if (!modell_.einstellung(einstellung::notizFertigMelden)) return;
    posten(notizMeldung(id, titel));
    protokoll("Notiz fertig gemeldet: " + id);
}

// Only shows the figures; no countdown runs here. Another call replaces the notice with the new
// numbers, since the request name stays the same.
void DesktopHinweis::autostoppFragen(std::int64_t minuten, std::int64_t sekunden) {
    posten(autostoppMeldung(minuten, sekunden));
}

void DesktopHinweis::autostoppWeg() {
    schliessen("autostopp");
}

void DesktopHinweis::speicherMelden(const std::string& text) {
    posten(speicherMeldung(text));
}

void DesktopHinweis::speicherWeg() {
    schliessen("speicher");
}

std::unique_ptr<MeetingHinweis> hinweisgeberFuer(AppModell& modell, DesktopHinweis::Optionen optionen) {
    return std::make_unique<DesktopHinweis>(modell, std::move(optionen));
}

}  // namespace quendira
