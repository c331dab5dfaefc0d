#include "kit/dienst/Termin.h"

#include "kit/dienst/Dienstdatum.h"
#include "kit/dienst/JsonLesen.h"
#include "kit/dienst/Schnittstelle.h"

namespace quendira {

using namespace JsonLesen;

namespace {

std::chrono::system_clock::time_point datum(const Json& json, const std::string& schluessel,
                                            const std::string& ort) {
    std::string text = pflichtText(json, schluessel, ort);
    auto zeit = Dienstdatum::lesen(text);
    if (!zeit) throw LeseFehler("Datum " + text);
    return *zeit;
}

}  // namespace

Termin Termin::ausJson(const Json& json) {
    const std::string ort = "termine[]";
    mussObjekt(json, ort);
    Termin termin;
    termin.id = pflichtText(json, "id", ort);
    termin.title = pflichtText(json, "title", ort);
    termin.start = datum(json, "start", ort);
    termin.end = datum(json, "end", ort);
    termin.allDay = pflichtFlag(json, "allDay", ort);
    termin.location = kannText(json, "location", ort);
    termin.joinUrl = kannText(json, "joinUrl", ort);
    termin.recordingId = kannText(json, "recordingId", ort);
    if (const Json* teilnehmer = kann(json, "attendees")) {
        if (!teilnehmer->is_array()) throw LeseFehler("Falscher Typ: " + ort + ".attendees");
        std::vector<TerminTeilnehmer> liste;
        for (const auto& eintrag : *teilnehmer) {
            const std::string tOrt = ort + ".attendees[]";
            mussObjekt(eintrag, tOrt);
            liste.push_back({pflichtText(eintrag, "name", tOrt), kannText(eintrag, "email", tOrt)});
        }
        termin.attendees = std::move(liste);
    }
    termin.aufnahme = kannText(json, "aufnahme", ort);
    termin.widerspruch = kannFlag(json, "widerspruch", ort);
    return termin;
}

TerminAntwort TerminAntwort::ausJson(const Json& json) {
    mussObjekt(json, "");
    TerminAntwort antwort;
    antwort.status = pflichtText(json, "status", "");
    const Json& termine = pflicht(json, "termine", "");
    if (!termine.is_array()) throw LeseFehler("Falscher Typ: termine");
    for (const auto& termin : termine) antwort.termine.push_back(Termin::ausJson(termin));
    return antwort;
}

std::vector<ServerAufnahme> ServerAufnahme::listeAusJson(const Json& antwort, std::size_t limit) {
    std::vector<ServerAufnahme> ergebnis;
    const Json* eintraege = liste(antwort, "aufnahmen");
    if (!eintraege) return ergebnis;
    for (const auto& eintrag : *eintraege)
        if (!eintrag.is_object()) return ergebnis;
    std::size_t genommen = 0;
    for (const auto& eintrag : *eintraege) {
        if (genommen++ >= limit) break;
        auto id = text(eintrag, "id");
        auto beginnText = text(eintrag, "startedAt");
        // An id that cannot name the recording in a path is as good as none.
        if (!id || !Schnittstelle::serverIdGueltig(*id) || !beginnText) continue;
        auto beginn = Dienstdatum::lesen(*beginnText);
        if (!beginn) continue;
        ergebnis.push_back({*id, text(eintrag, "title").value_or(""), text(eintrag, "status").value_or(""),
                            *beginn, text(eintrag, "source"), text(eintrag, "ownerId")});
    }
    return ergebnis;
}

}  // namespace quendira
