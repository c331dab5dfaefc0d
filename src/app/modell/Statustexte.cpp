/*
 * Builds the one-line status of a recording: its start in local time, a comma, then a translated
 * state. One variant works from the service's status word alone; the other looks at the whole
 * recording, checks local states first and falls back to the first variant once the recording is
 * reported complete. The order of these checks decides which text wins when several conditions
 * hold.
 */
#include "app/modell/Statustexte.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include "app/aussehen/Marke.h"
#include "kit/Aufnahme.h"
#include "kit/Zeichen.h"

namespace quendira {

namespace {

std::string uebersetzt(const char* deutsch) {
    return text(deutsch).toStdString();
}

QDateTime ortszeit(std::chrono::system_clock::time_point zeit) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(zeit.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

// The locale's short date without its year, with two-digit day and month, e.g. "dd.MM." in
// German and "MM/dd" in American English.
QString tagUndMonat(const QLocale& ort) {
    // Works on the pattern text, not on a date. "dd.MM.yy" loses ".yy" and becomes "dd.MM",
    // "M/d/yy" becomes "M/d" and then "MM/dd", and "yyyy-MM-dd" loses "yyyy-" in front.
    QString form = ort.dateFormat(QLocale::ShortFormat);
    form.remove(QRegularExpression(QStringLiteral("[^dMy]*y+[^dMy]*$")));  // year at the end
    form.remove(QRegularExpression(QStringLiteral("^y+[^dMy]*")));         // year in front
    form.replace(QRegularExpression(QStringLiteral("d+")), QStringLiteral("dd"));
    form.replace(QRegularExpression(QStringLiteral("M+")), QStringLiteral("MM"));
    // Removing the year also took the dot before it, which German keeps after the month.
    if (ort.language() == QLocale::German && !form.endsWith('.')) form += '.';
    return form;
}

}  // namespace

namespace Statustexte {

// In a German locale, 5 March at 14:07 gives "05.03., 14:07".
std::string datum(std::chrono::system_clock::time_point zeit) {
    QLocale ort;
    auto form = tagUndMonat(ort) + QStringLiteral(", HH:mm");
    return ort.toString(ortszeit(zeit), form).toStdString();
}

std::string statusText(std::chrono::system_clock::time_point beginn,
                       const std::optional<std::string>& serverStatus) {
    // Stays in place for an absent status and for a word not listed below, so a new status of the
    // service still gives a sensible line.
    const char* zustand = "beim Server";
    if (serverStatus) {
        const std::string& s = *serverStatus;
        if (s == "uploading")
            zustand = "wird übertragen";
        else if (s == "queued")
            zustand = "wartet auf Transkription";
        else if (s == "transcribing")
            zustand = "wird transkribiert";
        else if (s == "summarizing")
            zustand = "wird zusammengefasst";
        else if (s == "ready")
            zustand = "Notiz fertig";
        else if (s == "failed")
            zustand = "Verarbeitung fehlgeschlagen";
    }
    return datum(beginn) + ", " + uebersetzt(zustand);
}

namespace {

// What the service got in place of chunks that no longer opened, so the user knows which part
// the transcript lacks: ", in der Spur mic fehlen 1:00 bis 1:12", or how many parts.
std::string fehlendeTeile(const Aufnahme& a) {
    // Gaps with other reasons are not mentioned. The pointers refer into the recording, which
    // outlives this call.
    std::vector<const Luecke*> verloren;
    for (const Luecke& l : a.luecken) {
        if (l.grund == Luecke::unlesbar) verloren.push_back(&l);
    }
    if (verloren.empty()) return {};
    if (verloren.size() == 1) return ", " + verloren.front()->alsText();
    return ", " + QCoreApplication::translate("Quendira", "%1 Teile fehlen")
                      .arg(static_cast<qsizetype>(verloren.size()))
                      .toStdString();
}

}  // namespace

// A recording on the device route counts as local until its upload is marked done; missing device
// data means not uploaded yet.
bool aufDiesemComputer(const Aufnahme& a) {
    return a.aufDemGeraet() && !(a.geraet && a.geraet->hochgeladen);
}

// Deletion comes first, even while recording still runs, and stops with an error come before the
// progress texts, which would otherwise hide them.
std::string statusText(const Aufnahme& a) {
    const auto vorn = datum(a.beginn) + ", ";
    if (a.geloescht.value_or(false))
        return vorn + uebersetzt("Im Portal gelöscht, wird nach dem Ende vom Gerät entfernt");
    if (!a.lokalFertig) return vorn + uebersetzt("läuft");
    // Its own words, not the service's: no part of it reached the service.
    if (a.fehler == Aufnahme::schluesselFehler)
        return vorn + QCoreApplication::translate("Quendira", "angehalten, %1")
                          .arg(text(Aufnahme::schluesselFehler))
                          .toStdString();
    if (a.fehler && a.fehler->starts_with("Server:")) {
        auto anzahl = Zeichen::anzahl(*a.fehler);
        // Drops the first 8 characters, the 7 of "Server:" and the one after it: "Server: voll"
        // has 12, so the last 4, "voll", remain. With 8 or fewer the reason is empty.
        auto rest = QString::fromStdString(anzahl > 8 ? Zeichen::ende(*a.fehler, anzahl - 8) : std::string());
        return vorn + QCoreApplication::translate("Quendira", "angehalten, %1").arg(rest).toStdString();
    }
    if (aufDiesemComputer(a)) {
        // An interruption is checked before completion, so it wins if both are set.
        if (a.geraet && a.geraet->abgebrochen)
            return vorn + uebersetzt("unterbrochen, Ton liegt auf diesem Computer");
        if (a.geraet && a.geraet->fertig) return vorn + uebersetzt("Transkript wird hochgeladen");
        return vorn + uebersetzt("wird auf diesem Computer transkribiert");
    }
    // Must precede the server id check, or a fully reported recording with an id would still read
    // as being transferred. Only this state names missing parts.
    if (a.fertigGemeldet) return statusText(a.beginn, a.serverStatus) + fehlendeTeile(a);
    if (a.serverId) return vorn + uebersetzt("wird übertragen");
    return vorn + uebersetzt("wartet auf Server");
}

}  // namespace Statustexte
}  // namespace quendira
