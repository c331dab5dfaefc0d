/*
 * Turns the service's JSON into calendar events and recording entries, with two degrees of
 * strictness. Events go through small readers handed to the required, optional and list helpers,
 * and an exception from one of them abandons the whole answer. The recording list skips entries it
 * cannot use and returns the rest.
 */
#include "kit/dienst/Termin.h"

#include "kit/JsonLesen.h"
#include "kit/JsonStreng.h"
#include "kit/dienst/Dienstdatum.h"
#include "kit/dienst/Schnittstelle.h"

namespace quendira {

namespace js = JsonStreng;
using JsonLesen::Json;

namespace {

// Shaped like `js::text`, so that `js::pflicht` can take it as the reader of a field. The error
// carries the date text and the path of the place.
std::chrono::system_clock::time_point datum(const js::Stelle& stelle) {
    const std::string text = js::text(stelle);
    auto zeit = Dienstdatum::lesen(text);
    if (!zeit) throw js::LeseFehler("Datum " + text + " unlesbar: " + stelle.pfad);
    return *zeit;
}

TerminTeilnehmer teilnehmer(const js::Stelle& o) {
    return {js::pflicht(o, "name", js::text), js::wahlweise(o, "email", js::text)};
}

Termin termin(const js::Stelle& o) {
    js::objekt(o);
    Termin termin;
    termin.id = js::pflicht(o, "id", js::text);
    termin.title = js::pflicht(o, "title", js::text);
    termin.start = js::pflicht(o, "start", datum);
    termin.end = js::pflicht(o, "end", datum);
    termin.allDay = js::pflicht(o, "allDay", js::wahrheit);
    termin.location = js::wahlweise(o, "location", js::text);
    termin.joinUrl = js::wahlweise(o, "joinUrl", js::text);
    termin.recordingId = js::wahlweise(o, "recordingId", js::text);
    termin.attendees = js::wahlweise(o, "attendees", js::liste(teilnehmer));
    termin.aufnahme = js::wahlweise(o, "aufnahme", js::text);
    termin.widerspruch = js::wahlweise(o, "widerspruch", js::wahrheit);
    return termin;
}

}  // namespace

Termin Termin::ausJson(const Json& json) {
    // The name given here is where the path in error messages starts.
    return termin(js::Stelle(json, "termin"));
}

TerminAntwort TerminAntwort::ausJson(const Json& json) {
    TerminAntwort antwort;
    antwort.status = js::pflicht(json, "status", js::text);
    antwort.termine = js::pflicht(json, "termine", js::liste(termin));
    return antwort;
}

std::vector<ServerAufnahme> ServerAufnahme::listeAusJson(const Json& antwort, std::size_t limit) {
    std::vector<ServerAufnahme> ergebnis;
    const Json* eintraege = JsonLesen::liste(antwort, "aufnahmen");
    // A missing list gives an empty result, which the caller cannot tell from a service that lists
    // no recordings.
    if (!eintraege) return ergebnis;
    // Checked over the whole list, even beyond `limit`, before anything is taken: a single entry
    // that is not an object empties the result.
    for (const auto& eintrag : *eintraege)
        if (!eintrag.is_object()) return ergebnis;
    std::size_t genommen = 0;
    for (const auto& eintrag : *eintraege) {
        // Counts the entries looked at, not those kept. With a limit of 3 and a second entry
        // without an id, two come back and the fourth is not read in its place.
        if (genommen++ >= limit) break;
        auto id = JsonLesen::text(eintrag, "id");
        auto beginnText = JsonLesen::text(eintrag, "startedAt");
        // An id that cannot name the recording in a path is as good as none.
        if (!id || !Schnittstelle::serverIdGueltig(*id) || !beginnText) continue;
        auto beginn = Dienstdatum::lesen(*beginnText);
        if (!beginn) continue;
        // A missing title or status becomes an empty string, while a missing source or owner stays
        // absent.
        ergebnis.push_back({*id, JsonLesen::text(eintrag, "title").value_or(""),
                            JsonLesen::text(eintrag, "status").value_or(""), *beginn,
                            JsonLesen::text(eintrag, "source"), JsonLesen::text(eintrag, "ownerId")});
    }
    return ergebnis;
}

}  // namespace quendira
