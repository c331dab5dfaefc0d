// The calls that carry a recording to the service: create it, upload its chunks, send the
// notes, report it finished, upload a transcript made on this computer, read its status.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "kit/Aufnahme.h"
#include "kit/JsonLesen.h"
#include "kit/JsonStreng.h"
#include "kit/Zeichen.h"
#include "kit/dienst/Dienstdatum.h"
#include "kit/dienst/Schnittstelle.h"
#include "kit/geraet/GeraetErgebnis.h"

#ifndef QUENDIRA_FASSUNG
#define QUENDIRA_FASSUNG ""
#endif

namespace quendira {

using nlohmann::json;

namespace {

// Limits on what one request carries. Surplus notes and gaps are left off the end of their lists
// without an error, and longer texts are cut to their beginning.
constexpr std::size_t kNotizenHoechstens = 500;
constexpr std::size_t kNotizTextHoechstens = 2000;
constexpr std::size_t kLueckenHoechstens = 1000;
constexpr std::size_t kGrundHoechstens = 200;

// "quendira-mac 0.1.0", or "quendira-mac ?" for a build that does not know its version.
std::string appText() {
    const std::string fassung = QUENDIRA_FASSUNG;
    return std::string(Schnittstelle::clientId) + " " + (fassung.empty() ? "?" : fassung);
}

// A call's success counts only when the service says so in its own words, a JSON object. A
// success status with any other body comes from something in its place (a proxy's page, an
// empty answer of a front end) that has kept nothing: the audio and the transcript stay, and
// the call is tried again once the front end answers properly.
void pruefeAngenommen(const Schnittstelle::Antwort& antwort) {
    // Judges the body alone, so callers check the status first. An empty object passes; the fields
    // a call needs are checked by that call afterwards.
    if (!JsonLesen::istObjekt(antwort.koerper))
        throw SchnittstellenFehler::falscheAntwort(antwort.status, "Antwort ist kein JSON-Objekt");
}

}  // namespace

// Creates the recording and returns the id under which the later calls address it. Nothing is
// returned unless the answer has status 200 or 201, is a JSON object and holds a usable id.
std::string Schnittstelle::anlegen(const std::string& titel, std::chrono::system_clock::time_point beginn,
                                   const std::vector<std::string>& spuren,
                                   const std::optional<std::string>& terminId,
                                   const std::optional<std::string>& weg) const {
    json koerper{{"title", titel},
                 {"source", "mac"},
                 {"startedAt", Dienstdatum::schreiben(beginn)},
                 {"consentConfirmed", true},
                 {"tracks", spuren}};
    // Absent options are left out of the body altogether instead of being sent as null.
    if (terminId) koerper["calendarEventId"] = *terminId;
    if (weg) koerper["transcriptionRoute"] = *weg;

    Anfrage a;
    a.methode = "POST";
    a.pfad = {"api", "v1", "aufnahmen"};
    a.json = std::move(koerper);
    const Antwort antwort = anfrage(a);
    if (antwort.status == 200 || antwort.status == 201) {
        pruefeAngenommen(antwort);
        if (auto id = JsonLesen::text(JsonLesen::objekt(antwort.koerper), "id")) {
            // Checked here so that a malformed id fails at once, rather than in each later call
            // when `aufnahmePfad` refuses it. An object with no text under `id` ends in
            // `abgelehnt` below, with its success status.
            if (serverIdGueltig(*id)) return *id;
            throw SchnittstellenFehler::http(antwort.status, serverIdUngueltig(*id));
        }
    }
    throw abgelehnt(antwort);
}

// Uploads one chunk to an address made from its track and number, so sending it again reaches the
// same place. A conflict and a service that takes no audio for this recording come back as results
// the caller can act on; other refusals are thrown.
StueckAntwort Schnittstelle::stueckSenden(const std::string& serverId, const StueckId& stueck,
                                          std::span<const std::uint8_t> daten,
                                          const std::string& sha256) const {
    Anfrage a;
    a.methode = "PUT";
    a.pfad = aufnahmePfad(serverId, {"stuecke", stueck.spur, std::to_string(stueck.seq)});
    // Bytes may be viewed as `char` under the aliasing rules, so the request points straight into
    // the caller's buffer.
    a.roh = std::string_view(reinterpret_cast<const char*>(daten.data()), daten.size());
    a.kopf = {{"Content-Type", "audio/mp4"}, {"X-Sha256", sha256}};
    const Antwort antwort = anfrage(a);
    if (antwort.status == 409) return {StueckAntwort::Art::konflikt, meldung(antwort.koerper)};
    if (antwort.status == 403) {
        // The status alone is not enough: a 403 with any other code, or none, is an ordinary
        // refusal.
        if (JsonLesen::text(JsonLesen::objekt(antwort.koerper), "code") == "nurGeraetKeinTon") {
            return {StueckAntwort::Art::nurGeraet, {}};
        }
        throw abgelehnt(antwort);
    }
    if (antwort.status == 200) {
        pruefeAngenommen(antwort);
        return {StueckAntwort::Art::ok, {}};
    }
    throw abgelehnt(antwort);
}

// Sends the notes as one list and returns whether the service took them; false means it answered
// 404, and other refusals are thrown. An empty vector still sends an empty list. Of 620 notes the
// first 500 go out and the last 120 do not.
bool Schnittstelle::notizenSenden(const std::string& serverId, const std::vector<Stichpunkt>& notizen) const {
    json liste = json::array();
    for (std::size_t i = 0; i < notizen.size() && i < kNotizenHoechstens; ++i) {
        const auto& n = notizen[i];
        liste.push_back({{"id", n.id},
                         {"beiMs", std::max<std::int64_t>(n.beiMs, 0)},
                         {"text", Zeichen::anfang(n.text, kNotizTextHoechstens)}});
    }
    Anfrage a;
    a.methode = "PUT";
    a.pfad = aufnahmePfad(serverId, {"notizen"});
    a.json = json{{"notizen", std::move(liste)}};
    const Antwort antwort = anfrage(a);
    if (antwort.status == 200) {
        pruefeAngenommen(antwort);
        return true;
    }
    if (antwort.status == 404) return false;
    throw abgelehnt(antwort);
}

// Reports the length and the number of chunks per track. The result is either acceptance or the
// chunk numbers still missing, which the caller can upload before it reports again.
FertigAntwort Schnittstelle::fertig(const std::string& serverId, std::int64_t dauerMs,
                                    const std::map<std::string, std::int64_t>& stuecke,
                                    const std::vector<Luecke>& luecken,
                                    const std::optional<std::string>& serverWeg) const {
    // `chunks` starts as an object, so a recording without chunks sends `{}` and not null.
    json koerper{{"durationMs", dauerMs}, {"chunks", json::object()}};
    for (const auto& [spur, anzahl] : stuecke) koerper["chunks"][spur] = anzahl;
    if (serverWeg) koerper["transcriptionRoute"] = *serverWeg;
    // The field is present only when there are gaps, unlike the notes, whose list is sent even
    // when empty.
    if (!luecken.empty()) {
        json liste = json::array();
        for (std::size_t i = 0; i < luecken.size() && i < kLueckenHoechstens; ++i) {
            const auto& l = luecken[i];
            liste.push_back({{"spur", l.spur},
                             {"beiMs", std::max<std::int64_t>(l.beiMs, 0)},
                             {"dauerMs", std::max<std::int64_t>(l.dauerMs, 0)},
                             {"grund", Zeichen::anfang(l.grund, kGrundHoechstens)}});
        }
        koerper["luecken"] = std::move(liste);
    }

    Anfrage a;
    a.methode = "POST";
    a.pfad = aufnahmePfad(serverId, {"fertig"});
    a.json = std::move(koerper);
    const Antwort antwort = anfrage(a);
    if (antwort.status == 200 || antwort.status == 202) {
        pruefeAngenommen(antwort);
        // The defaults of `FertigAntwort` mean accepted, with nothing missing.
        return {};
    }
    if (antwort.status == 400) {
        const json inhalt = JsonLesen::objekt(antwort.koerper);
        // A 400 becomes a result only if it carries the object `fehlend`; otherwise it drops
        // through to the throw at the end.
        if (const json* fehlend = JsonLesen::unterobjekt(inhalt, "fehlend")) {
            FertigAntwort ergebnis{FertigAntwort::Art::fehlend, {}};
            for (const auto& [spur, wert] : fehlend->items()) {
                // Looking up the track creates its entry before the value is checked, so a track
                // with an unusable value still appears, with an empty list. From `{"a": [3, "x",
                // 7], "b": null}` come 3 and 7 for `a` and no numbers for `b`.
                auto& nummern = ergebnis.fehlend[spur];
                if (!wert.is_array()) continue;
                for (const auto& element : wert) {
                    if (!element.is_number()) continue;
                    if (auto n = JsonLesen::ganzzahl(element)) nummern.push_back(*n);
                }
            }
            return ergebnis;
        }
    }
    throw abgelehnt(antwort);
}

// Uploads the transcript made on this computer together with the model, the timings and the
// program's name. Returning normally is the only sign of success; everything else is thrown.
void Schnittstelle::transkriptSenden(const std::string& serverId, const GeraetErgebnis& ergebnis) const {
    // Written here rather than handed over as a JSON value, so that a number JSON cannot carry
    // or a text that is no UTF-8 fails before anything is sent (the library would write null).
    json zeiten = json::object();
    for (const auto& [stufe, sekunden] : ergebnis.zeiten) {
        zeiten[stufe] = JsonStreng::endlich(sekunden, "zeiten." + stufe);
    }
    const json koerper{
        {"durationMs", ergebnis.dauerMs},
        {"abschnitte", ergebnis.abschnitte},
        {"geraet", {{"modell", ergebnis.modell}, {"zeiten", std::move(zeiten)}, {"app", appText()}}}};
    Anfrage a;
    a.methode = "POST";
    a.pfad = aufnahmePfad(serverId, {"transkript"});
    // `roh` is only a view, so `text` has to be a named variable that lives until `anfrage`
    // returns. The strict handler throws on invalid UTF-8.
    const std::string text = koerper.dump(-1, ' ', false, json::error_handler_t::strict);
    a.roh = text;
    // A raw body is sent as it stands, so its type has to be named here; with `json` the request
    // step would do it.
    a.kopf = {{"Content-Type", "application/json"}};
    const Antwort antwort = anfrage(a);
    if (antwort.status == 200 || antwort.status == 202) return pruefeAngenommen(antwort);
    throw abgelehnt(antwort);
}

// Asks for the recording itself, with no segment after its id, and returns the service's status
// word unchanged.
std::string Schnittstelle::status(const std::string& serverId) const {
    Anfrage a;
    a.pfad = aufnahmePfad(serverId);
    const Antwort antwort = anfrage(a);
    if (antwort.status == 200) {
        pruefeAngenommen(antwort);
        // An object without a text `status` counts as refused, and the error then carries 200.
        if (auto status = JsonLesen::text(JsonLesen::objekt(antwort.koerper), "status")) return *status;
    }
    throw abgelehnt(antwort);
}

}  // namespace quendira
