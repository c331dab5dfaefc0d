/*
 * Takes a recording from its creation to the finished upload, and serves the list, live questions
 * and model downloads. An Aufnahme in aufnahmen_ carries the shared state: anlegen stores the
 * announced tracks, stueck fills in the audio pieces, and fertig accepts the end once the pieces
 * it counts are there. The status set by fertig and transkript decides whether fortsetzen may
 * reopen the upload. Nothing is really transcribed or summarized here; the methods set the status
 * and keep what came in, for the tests to read.
 */
#include "Dienst.h"

#include <httplib.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace quendira::testdienst {

void Dienst::anlegen(const httplib::Request& anfrage, httplib::Response& antwort, const std::string& nutzer) {
    auto k = Json::parse(anfrage.body, nullptr, false);
    // Consent has to be sent as true; a missing field counts as false and refuses the recording.
    if (!k.is_object() || !k.contains("title") || !k["title"].is_string() || !k.contains("startedAt") ||
        !k["startedAt"].is_string() || !k.contains("tracks") || !k["tracks"].is_array() ||
        k.value("consentConfirmed", false) != true)
        return fehler(antwort, 400, "Ungültige Aufnahme");
    // The route is optional, but a given one must be in the tenant's allowed list. A user without
    // a tenant can't name any route, and a value that isn't a string is looked up as an empty one.
    if (k.contains("transcriptionRoute")) {
        std::string weg =
            k["transcriptionRoute"].is_string() ? k["transcriptionRoute"].get<std::string>() : "";
        bool erlaubt = false;
        if (const Json* m = mandantVon(nutzer))
            for (const auto& e : m->value("/wege/transkription/erlaubt"_json_pointer, Json::array()))
                if (e == weg) erlaubt = true;
        if (!erlaubt) return fehler(antwort, 400, "Weg nicht erlaubt: " + weg, {{"code", "wegNichtErlaubt"}});
    }
    Aufnahme a;
    a.id = neueId("srv-");
    a.besitzer = nutzer;
    a.anlage = k;
    a.reihenfolge = zaehler_;
    // Copied because a is moved from in the next line, while the answer still needs the id.
    std::string id = a.id;
    aufnahmen_[id] = std::move(a);
    json(antwort, 201, {{"id", id}, {"status", "uploading"}});
}

void Dienst::liste(httplib::Response& antwort, const std::string& nutzer) {
    std::vector<const Aufnahme*> eigene;
    for (const auto& [_, a] : aufnahmen_)
        if (a.besitzer == nutzer && !a.geloescht) eigene.push_back(&a);
    // Highest reihenfolge first, so the order follows that number and not startedAt.
    std::sort(eigene.begin(), eigene.end(), [](auto* x, auto* y) { return x->reihenfolge > y->reihenfolge; });
    Json eintraege = Json::array();
    for (const auto* a : eigene) eintraege.push_back(listenEintrag(*a));
    // Entries seeded through the control endpoint follow unsorted and unchecked, so a test can put
    // odd ones in front of the program.
    if (auto it = listenEintraege_.find(nutzer); it != listenEintraege_.end())
        for (const auto& e : it->second) eintraege.push_back(e);
    json(antwort, 200, {{"aufnahmen", eintraege}});
}

void Dienst::stueck(const httplib::Request& anfrage, httplib::Response& antwort, Aufnahme& a,
                    const std::string& spur, const std::string& seq, const std::string& nutzer) {
    // Comes before the other checks: a tenant whose audio stays on the device gets 403 even for a
    // piece that is otherwise valid.
    if (const Json* m = mandantVon(nutzer); m && m->value("/wege/nurGeraet"_json_pointer, false))
        return fehler(antwort, 403, "Diese Firma nimmt keinen Ton an", {{"code", "nurGeraetKeinTon"}});
    bool bekannt = false;
    for (const auto& s : a.anlage.value("tracks", Json::array()))
        if (s == spur) bekannt = true;
    if (!bekannt) return fehler(antwort, 400, "Unbekannte Spur: " + spur);
    // A leading zero is refused because the number becomes part of a text key: "mic/03" would sit
    // beside "mic/3", and fertig looks for the latter. "0" itself is fine.
    if (!zahlText(seq) || (seq.size() > 1 && seq[0] == '0'))
        return fehler(antwort, 400, "Ungültige Stücknummer: " + seq);
    std::string pruefsumme = sha256(anfrage.body);
    // The header must equal the computed text exactly. The error returns the expected sum, so a
    // failing test shows both sides.
    if (anfrage.get_header_value("X-Sha256") != pruefsumme)
        return fehler(antwort, 400, "Prüfsumme passt nicht",
                      {{"code", "pruefsumme"}, {"erwartet", pruefsumme}});
    std::string schluessel = spur + "/" + seq;
    auto it = a.stuecke.find(schluessel);
    // Sending a piece again is allowed, so a client may retry after a lost answer: the same
    // content just raises the counter, while other content under the same key gets 409 and the
    // first version stays.
    if (it != a.stuecke.end()) {
        if (it->second.sha256 != pruefsumme)
            return fehler(antwort, 409, "Stück " + schluessel + " hat anderen Inhalt");
        ++it->second.empfangen;
        return json(antwort, 200, {{"ok", true}});
    }
    a.stuecke[schluessel] = {anfrage.body, pruefsumme, 1};
    json(antwort, 200, {{"ok", true}});
}

void Dienst::notizen(const httplib::Request& anfrage, httplib::Response& antwort, Aufnahme& a) {
    auto k = Json::parse(anfrage.body, nullptr, false);
    if (!k.is_object() || !k.contains("notizen") || !k["notizen"].is_array())
        return fehler(antwort, 400, "Ungültige Notizen");
    // Each call replaces the notes as a whole; the counter shows how often they came.
    a.notizen = k["notizen"];
    ++a.notizenEmpfangen;
    json(antwort, 200, {{"ok", true}});
}

void Dienst::fertig(const httplib::Request& anfrage, httplib::Response& antwort, Aufnahme& a) {
    auto k = Json::parse(anfrage.body, nullptr, false);
    if (!k.is_object() || !k.contains("chunks") || !k["chunks"].is_object() || !k.contains("durationMs"))
        return fehler(antwort, 400, "Ungültige Fertigmeldung");
    // Collects the gaps per track. With {"mic": 3} and the pieces mic/0 and mic/2 stored, the
    // answer is 400 with {"mic": [1]}. Pieces beyond the count aren't reported, and a count of 0
    // asks for nothing.
    Json fehlend = Json::object();
    for (const auto& [spur, anzahl] : k["chunks"].items()) {
        // The upper limit also bounds the loop below, which does one lookup per announced piece.
        if (!anzahl.is_number_integer() || anzahl.get<long long>() < 0 || anzahl.get<long long>() > 100000)
            return fehler(antwort, 400, "Ungültige Stückzahl für " + spur);
        for (long long i = 0; i < anzahl.get<long long>(); ++i)
            if (!a.stuecke.count(spur + "/" + std::to_string(i))) fehlend[spur].push_back(i);
    }
    if (!fehlend.empty()) return json(antwort, 400, {{"fehler", "Stücke fehlen"}, {"fehlend", fehlend}});
    // Each accepted message is kept, since a resumed recording is finished again; fortsetzen reads
    // the last one.
    a.fertig.push_back(k);
    std::string weg = a.anlage.value("transcriptionRoute", "");
    // The device does the transcription if the recording was created with "geraet" and this
    // message names no other route. The status is then transcribing until transkript is called;
    // otherwise it is queued. A transcript that came earlier leads straight to summarizing.
    bool hier = weg == "geraet" && !k.contains("transcriptionRoute") && !a.transkript;
    if (a.transkript)
        a.status = "summarizing";
    else
        a.status = hier ? "transcribing" : "queued";
    json(antwort, 202, {{"status", a.status}});
}

void Dienst::transkript(const httplib::Request& anfrage, httplib::Response& antwort, Aufnahme& a) {
    auto k = Json::parse(anfrage.body, nullptr, false);
    if (!k.is_object() || !k.contains("abschnitte") || !k["abschnitte"].is_array())
        return fehler(antwort, 400, "Ungültiges Transkript");
    // The first transcript wins; a second one gets 409 and changes nothing.
    if (a.transkript) return fehler(antwort, 409, "Transkript schon angenommen");
    a.transkript = k;
    a.status = "summarizing";
    json(antwort, 202, {{"status", a.status}});
}

void Dienst::fortsetzen(httplib::Response& antwort, Aufnahme& a) {
    // An answer planned by a test goes out as it is, ahead of the status check, and leaves the
    // status alone.
    if (a.fortsetzen) return json(antwort, 200, *a.fortsetzen);
    if (a.status == "queued" || a.status == "transcribing" || a.status == "summarizing")
        return json(antwort, 409,
                    {{"code", "inBearbeitung"}, {"fehler", "Aufnahme wird gerade verarbeitet"}});
    // Tracks without pieces start at 0, so each announced track appears in the answer.
    Json naechstes = Json::object();
    for (const auto& s : a.anlage.value("tracks", Json::array())) naechstes[s.get<std::string>()] = 0;
    for (const auto& [schluessel, _] : a.stuecke) {
        auto strich = schluessel.find('/');
        std::string spur = schluessel.substr(0, strich);
        long long nummer = std::stoll(schluessel.substr(strich + 1));
        // Keeps the highest number plus one, whatever order the keys come in; as text, mic/10
        // sorts before mic/2. Pieces 0, 1 and 4 give 5: gaps aren't filled here but show up in
        // fertig.
        if (naechstes.value(spur, 0LL) <= nummer) naechstes[spur] = nummer + 1;
    }
    long long dauer = 0;
    Json luecken = Json::array();
    // Duration and gaps come from the last finish message; a recording that was never finished
    // reports 0 and an empty list.
    if (!a.fertig.empty()) {
        dauer = a.fertig.back().value("durationMs", 0LL);
        luecken = a.fertig.back().value("luecken", Json::array());
    }
    a.status = "uploading";
    json(antwort, 200, {{"durationMs", dauer}, {"naechstesStueck", naechstes}, {"luecken", luecken}});
}

void Dienst::liveFrage(const httplib::Request& anfrage, httplib::Response& antwort, Aufnahme& a,
                       const std::string& nutzer) {
    const Json* m = mandantVon(nutzer);
    if (!m || !m->value("/live/fragen"_json_pointer, false))
        return fehler(antwort, 403, "Fragen sind abgeschaltet");
    auto k = Json::parse(anfrage.body, nullptr, false);
    if (!k.is_object() || !k.contains("frage") || !k["frage"].is_string())
        return fehler(antwort, 400, "Ungültige Frage");
    a.fragen.push_back(k);
    // The reply is built from the input alone, so tests can predict it. It counts UTF-8 bytes, not
    // characters: "Läuft?" has 7. Lines that are missing or not an array count as 0.
    std::size_t zeilen = k.contains("zeilen") && k["zeilen"].is_array() ? k["zeilen"].size() : 0;
    json(antwort, 200,
         {{"antwort", "Antwort auf eine Frage mit " + std::to_string(k["frage"].get<std::string>().size()) +
                          " Byte über " + std::to_string(zeilen) + " Zeilen."}});
}

void Dienst::modell(const httplib::Request& anfrage, httplib::Response& antwort, const std::string& datei) {
    auto it = modelle_.find(datei);
    if (it == modelle_.end()) return fehler(antwort, 404, "Modell unbekannt: " + datei);
    const std::string& daten = it->second;
    // The ranges are answered here, so that a test can have them ignored or refused; the
    // library would otherwise cut the answer a second time.
    const_cast<httplib::Request&>(anfrage).ranges.clear();
    std::size_t ab = 0;
    std::string bereich = anfrage.get_header_value("Range");
    bool teil = false;
    if (!bereich.empty() && !einstellungen_.bereicheIgnorieren) {
        std::smatch treffer;
        // Just the open form is understood, as used for resuming. For 1000 bytes, "bytes=400-"
        // gives 206 with "bytes 400-999/1000" and the last 600 bytes; "bytes=1000-" gives 416,
        // because nothing is left to send.
        if (!std::regex_match(bereich, treffer, std::regex(R"(bytes=(\d+)-)")))
            return fehler(antwort, 400, "Bereich nicht unterstützt");
        ab = std::stoull(treffer[1].str());
        if (ab >= daten.size()) {
            antwort.status = 416;
            antwort.set_header("Content-Range", "bytes */" + std::to_string(daten.size()));
            return;
        }
        teil = true;
    }
    antwort.status = teil ? 206 : 200;
    if (teil)
        antwort.set_header("Content-Range", "bytes " + std::to_string(ab) + "-" +
                                                std::to_string(daten.size() - 1) + "/" +
                                                std::to_string(daten.size()));
    std::string stueck = daten.substr(ab);
    // Piece and limit are captured by value, because the library calls the provider after this
    // method has returned.
    auto grenze = abbruchNach;
    // Chunked, because httplib applies a request's Range once more to a sized content provider
    // (and to every body), which would cut the already cut piece a second time.
    antwort.set_chunked_content_provider("application/octet-stream",
                                         [stueck, grenze](std::size_t versatz, httplib::DataSink& senke) {
                                             if (versatz >= stueck.size()) {
                                                 senke.done();
                                                 return true;
                                             }
                                             // Sends at most 64 KiB per call; versatz counts from
                                             // the start of the cut piece, not of the model file.
                                             std::size_t ende = std::min(versatz + (64 << 10), stueck.size());
                                             if (grenze) {
                                                 // Returning false drops the connection before the
                                                 // closing chunk, so the client sees a broken
                                                 // download. A limit of 100000 lets 65536 and then
                                                 // 34464 bytes through, and the third call fails. A
                                                 // piece no longer than the limit ends normally
                                                 // above.
                                                 if (versatz >= *grenze) return false;
                                                 ende = std::min(ende, *grenze);
                                             }
                                             senke.write(stueck.data() + versatz, ende - versatz);
                                             return true;
                                         });
}

}  // namespace quendira::testdienst
