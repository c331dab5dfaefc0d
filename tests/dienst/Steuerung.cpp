// The control endpoints of the test service below "/_test/": seed users, events and recordings,
// confirm sign-ins, inject faults, read the state back; and the development service's examples.

#include "Dienst.h"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quendira::testdienst {

// Dispatches on the number of path segments and on t[1]; a matching branch answers and returns,
// and what matches none falls through to the 404 at the end. The lock is held for the whole call,
// so the helpers used here run under it. Where a branch doesn't look at the method, any method
// will do.
void Dienst::steuern(const httplib::Request& anfrage, httplib::Response& antwort,
                     const std::vector<std::string>& t) {
    std::lock_guard wache(mutex_);
    // An empty body counts as {}, so plain reads need none. Broken JSON doesn't fail here, because
    // a model upload brings raw bytes that k can't hold; branches that read fields with value() or
    // at() then throw and end in the 400 below.
    auto k = Json::parse(anfrage.body.empty() ? "{}" : anfrage.body, nullptr, false);
    try {
        if (t.size() == 2 && t[1] == "zustand") return json(antwort, 200, zustand());
        if (t.size() == 2 && t[1] == "anfragen") return json(antwort, 200, anfragen_);
        if (t.size() == 2 && t[1] == "zuruecksetzen") {
            zuruecksetzen();
            return json(antwort, 200, {{"ok", true}});
        }
        if (t.size() == 2 && t[1] == "einstellungen") {
            // Each current value is its own default, so a test sends just the settings it wants to
            // change.
            einstellungen_.fortschritt = k.value("fortschritt", einstellungen_.fortschritt);
            einstellungen_.geraetAutomatisch = k.value("geraetAutomatisch", einstellungen_.geraetAutomatisch);
            einstellungen_.geraetNutzer = k.value("geraetNutzer", einstellungen_.geraetNutzer);
            einstellungen_.geraetAblauf = k.value("geraetAblauf", einstellungen_.geraetAblauf);
            einstellungen_.geraetAbstand = k.value("geraetAbstand", einstellungen_.geraetAbstand);
            einstellungen_.bereicheIgnorieren =
                k.value("bereicheIgnorieren", einstellungen_.bereicheIgnorieren);
            // Replaces the whole queue, which the next geraetecode call takes over. Sessions
            // already open keep their own.
            if (k.contains("geraetAntworten"))
                geplanteAntworten_ = k["geraetAntworten"].get<std::deque<std::string>>();
            return json(antwort, 200, {{"ok", true}});
        }
        if (t.size() == 2 && t[1] == "nutzer") {
            nutzerSetzen(k);
            return json(antwort, 200, {{"ok", true}});
        }
        if (t.size() == 2 && t[1] == "mandant") {
            mandantSetzen(k);
            return json(antwort, 200, {{"ok", true}});
        }
        if (t.size() == 2 && t[1] == "token") {  // {"nutzer": id} makes one, {"widerrufen": token} drops one
            // Goes first, so a body with both fields drops the token and makes none. An unknown
            // token is answered with ok as well.
            if (k.contains("widerrufen")) {
                tokens_.erase(k["widerrufen"].get<std::string>());
                return json(antwort, 200, {{"ok", true}});
            }
            return json(antwort, 200, {{"token", tokenFuer(k.at("nutzer").get<std::string>())}});
        }
        if (t.size() == 2 && t[1] == "bestaetigen") {  // {"user_code", "nutzer", "ablehnen"}
            Geraetesitzung* s =
                k.contains("user_code") ? sitzungMitCode(k["user_code"].get<std::string>()) : nullptr;
            // Without a code the last session in key order is taken, which is handy while just one
            // is open; the keys are device codes, so it need not be the newest. A code that
            // matches nothing gets 404 and no substitute.
            if (!s && !k.contains("user_code") && !sitzungen_.empty()) s = &sitzungen_.rbegin()->second;
            if (!s) return fehler(antwort, 404, "Keine Anmeldung offen");
            // Unlike the confirmation page, this takes the user id as given, so it should be one
            // that has been seeded.
            if (k.contains("nutzer")) s->nutzer = k["nutzer"].get<std::string>();
            s->zustand = k.value("ablehnen", false) ? Geraetesitzung::Zustand::abgelehnt
                                                    : Geraetesitzung::Zustand::bestaetigt;
            return json(antwort, 200, {{"ok", true}, {"user_code", s->userCode}});
        }
        if (t.size() == 2 && t[1] == "termine") {  // {"nutzer", "status", "termine"}: raw
            // Status and events are stored unchecked, so a test can also plan an error status or
            // malformed events. A missing user means u1, the one the examples belong to.
            termine_[k.value("nutzer", "u1")] = {{"status", k.value("status", "ok")},
                                                 {"termine", k.value("termine", Json::array())}};
            return json(antwort, 200, {{"ok", true}});
        }
        if (t.size() == 2 && t[1] == "liste") {  // {"nutzer", "eintraege"}: raw list entries
            listenEintraege_[k.value("nutzer", "u1")] = k.value("eintraege", Json::array());
            return json(antwort, 200, {{"ok", true}});
        }
        if (t.size() == 2 && t[1] == "fehler") {
            // DELETE drops all rules at once; any other method adds one. The rule is built before
            // it is appended, so a faulty one leaves the list as it was.
            if (anfrage.method == "DELETE") {
                regeln_.clear();
                return json(antwort, 200, {{"ok", true}});
            }
            regeln_.push_back(regelAus(k));
            return json(antwort, 200, {{"ok", true}});
        }
        if (t.size() == 3 && t[1] == "modelle" && anfrage.method == "PUT") {
            // Stores the body byte for byte, replacing a model of the same name. The returned
            // checksum lets a test compare it with its later download.
            modelle_[t[2]] = anfrage.body;
            return json(antwort, 200, {{"ok", true}, {"sha256", sha256(anfrage.body)}});
        }
        if (t.size() == 3 && t[1] == "aufnahmen" &&
            anfrage.method == "POST") {  // seed one: {"nutzer", "title", ...}
            // Skips the checks and the upload of the normal way. The third path segment isn't
            // read; the id comes from the body or is generated, and an existing id is overwritten.
            Aufnahme a;
            a.id = k.value("id", neueId("srv-"));
            a.besitzer = k.value("nutzer", "u1");
            a.anlage = {{"title", k.value("title", "")},
                        {"startedAt", k.value("startedAt", datumText(Uhr::now()))},
                        {"source", k.value("source", "mac")},
                        {"tracks", k.value("tracks", Json{"system", "mic"})},
                        {"consentConfirmed", true}};
            // "ready" isn't one of the busy states, so fortsetzen accepts a seeded recording
            // unless the test sets another status.
            a.status = k.value("status", "ready");
            // Counted up, so the newest seeded recording gets the highest number and leads the
            // list.
            a.reihenfolge = ++zaehler_;
            std::string id = a.id;
            aufnahmen_[id] = std::move(a);
            return json(antwort, 200, {{"id", id}});
        }
        if (t.size() == 4 && t[1] == "aufnahmen") {
            auto it = aufnahmen_.find(t[2]);
            if (it == aufnahmen_.end()) return fehler(antwort, 404, "Aufnahme unbekannt");
            Aufnahme& a = it->second;
            // Sets one field directly, past the transitions of the normal calls. "loeschen" just
            // marks the recording: liste leaves it out, while zustand still shows it. "wortliste"
            // and "fortsetzen" keep the body as sent; the latter becomes the ready-made answer of
            // Dienst::fortsetzen.
            if (t[3] == "status")
                a.status = k.at("status").get<std::string>();
            else if (t[3] == "loeschen")
                a.geloescht = true;
            else if (t[3] == "wortliste")
                a.wortliste = k;
            else if (t[3] == "fortsetzen")
                a.fortsetzen = k;
            else if (t[3] == "stueck") {  // GET ?schluessel=mic/3: the raw bytes as received
                // The key has the form that stueck builds, track/number. zustand lists the valid
                // ones.
                auto s = a.stuecke.find(anfrage.get_param_value("schluessel"));
                if (s == a.stuecke.end()) return fehler(antwort, 404, "Stück unbekannt");
                antwort.set_content(s->second.daten, "audio/mp4");
                return;
            } else
                return fehler(antwort, 404, "Unbekannte Steuerung");
            return json(antwort, 200, {{"ok", true}});
        }
    } catch (const std::exception& fehlerText) {
        // Wrong types, missing required fields and invalid patterns arrive here as exceptions.
        // Changes made before the throw stay in place, for instance the settings read ahead of a
        // faulty one.
        return fehler(antwort, 400, std::string("Steuerung: ") + fehlerText.what());
    }
    fehler(antwort, 404, "Unbekannte Steuerung");
}

// Builds a fault rule from JSON. Fields read behind contains() keep the default of Regel when
// missing, so "not given" stays apart from 0 or an empty text. Wrong types and invalid patterns
// throw, which steuern turns into a 400.
Regel Dienst::regelAus(const Json& k) {
    Regel r;
    if (k.contains("methode")) r.methode = k["methode"].get<std::string>();
    // The text is kept beside the compiled pattern, as a std::regex can't be turned back into
    // text; zustand reports it.
    r.pfadText = k.value("pfad", "");
    r.pfad = std::regex(r.pfadText);
    if (k.contains("status")) r.status = k["status"].get<int>();
    // A string becomes the body as it is, without quotes, which also allows invalid JSON; any
    // other value is serialized.
    if (k.contains("koerper"))
        r.koerper = k["koerper"].is_string() ? k["koerper"].get<std::string>() : k["koerper"].dump();
    r.inhaltsart = k.value("inhaltsart", r.inhaltsart);
    if (k.contains("kopf")) r.kopf = k["kopf"].get<std::map<std::string, std::string>>();
    r.anzahl = k.value("anzahl", -1);
    r.ueberspringen = k.value("ueberspringen", 0);
    r.verzoegerungMs = k.value("verzoegerungMs", 0);
    r.abbrechen = k.value("abbrechen", false);
    r.trennen = k.value("trennen", false);
    if (k.contains("roh")) r.roh = k["roh"].get<std::string>();
    r.anteil = k.value("anteil", 1.0);
    if (k.contains("abbrechenNachBytes")) r.abbrechenNachBytes = k["abbrechenNachBytes"].get<std::size_t>();
    if (k.contains("weiter")) r.weiter = k["weiter"].get<std::string>();
    return r;
}

// Builds a snapshot for the tests without changing anything. Deleted recordings are included with
// their flag, and optional parts that never arrived appear as null, so a test can tell them from
// empty ones.
Json Dienst::zustand() const {
    Json aufnahmen = Json::object();
    for (const auto& [id, a] : aufnahmen_) {
        Json stuecke = Json::object();
        // Gives checksum, length and receive count in place of the audio, which keeps the answer
        // small; the bytes themselves come from the "stueck" control call. A count of 2 means that
        // the same piece was sent twice.
        for (const auto& [schluessel, s] : a.stuecke)
            stuecke[schluessel] = {
                {"sha256", s.sha256}, {"laenge", s.daten.size()}, {"empfangen", s.empfangen}};
        aufnahmen[id] = {{"besitzer", a.besitzer},
                         {"anlage", a.anlage},
                         {"status", a.status},
                         {"stuecke", stuecke},
                         {"notizen", a.notizen ? *a.notizen : Json(nullptr)},
                         {"notizenEmpfangen", a.notizenEmpfangen},
                         {"fertig", a.fertig},
                         {"transkript", a.transkript ? *a.transkript : Json(nullptr)},
                         {"fragen", a.fragen},
                         {"geloescht", a.geloescht}};
    }
    // Lists the sessions still in the map: one that was confirmed and has fetched its token is
    // gone, a refused or expired one stays.
    Json sitzungen = Json::array();
    for (const auto& [_, s] : sitzungen_)
        sitzungen.push_back({{"device_code", s.deviceCode},
                             {"user_code", s.userCode},
                             {"nutzer", s.nutzer},
                             {"abfragen", s.abfragen}});
    Json regeln = Json::array();
    for (const auto& r : regeln_) regeln.push_back({{"pfad", r.pfadText}, {"getroffen", r.getroffen}});
    // "anfragen" is just the count here; the requests themselves have their own control call.
    return {{"aufnahmen", aufnahmen},
            {"geraetecodes", sitzungen},
            {"uebergaben", uebergaben_},
            {"regeln", regeln},
            {"anfragen", anfragen_.size()}};
}

void Dienst::beispieleAnlegen() {
    auto jetzt = Uhr::now();
    using namespace std::chrono;
    // Times are relative to the moment of the call and don't move afterwards: the first event
    // starts 20 minutes later. The second has no joinUrl or attendees, so both shapes occur. In
    // the nested braces, a list made up of name/value pairs becomes an object and other lists an
    // array.
    termine_["u1"] = {
        {"status", "ok"},
        {"termine",
         {{{"id", "t1"},
           {"title", "Wochenbesprechung"},
           {"start", datumText(jetzt + minutes(20))},
           {"end", datumText(jetzt + minutes(50))},
           {"allDay", false},
           {"joinUrl", "https://meet.example/woche"},
           {"attendees", {{{"name", "Anna Beispiel"}, {"email", "anna@beispiel.de"}}, {{"name", "Carla"}}}}},
          {{"id", "t2"},
           {"title", "Kundengespräch"},
           {"start", datumText(jetzt + hours(3))},
           {"end", datumText(jetzt + hours(4))},
           {"allDay", false}}}}};
    // A finished recording from 26 hours ago without any pieces. As "ready" isn't busy, resuming
    // it works and gives piece 0 for both tracks and a duration of 0.
    Aufnahme a;
    a.id = neueId("srv-");
    a.besitzer = "u1";
    a.anlage = {{"title", "Planung Q3"},
                {"startedAt", datumText(jetzt - hours(26))},
                {"source", "mac"},
                {"tracks", {"system", "mic"}},
                {"consentConfirmed", true}};
    a.status = "ready";
    a.reihenfolge = zaehler_;
    // Copied, not moved, so a.id can serve as the key in the same statement without any thought
    // about evaluation order.
    aufnahmen_[a.id] = a;
}

}  // namespace quendira::testdienst
