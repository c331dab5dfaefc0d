/*
 * Answers HTTP requests from state held in memory, with scripted faults able to step in before the
 * normal answer. A request's target is cut into decoded segments, logged and matched against the
 * rules; a rule may delay it, break the connection or answer in place of the service, and
 * otherwise dienen picks the handler by method and segments. Requests below "_test" skip log and
 * rules and go to steuern. mutex_ guards the shared state: it is held for logging and rule choice,
 * released during a delay, and taken again for dienen, so code reached from dienen must not lock
 * it again.
 */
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

// One value per worker thread. Threads are reused for later requests, so bearbeiten sets or clears
// it before each normal dispatch; otherwise a limit could leak into the next request.
thread_local std::optional<std::size_t> abbruchNach;

// Fills the placeholders of a redirect target. With the segments api, v1, aufnahmen, r1, fertig,
// "{aufnahme}" becomes "/api/v1/aufnahmen/r1"; with fewer than four segments it holds just those
// there are.
std::string weiterZiel(std::string muster, const std::string& ziel, const std::vector<std::string>& teile) {
    std::string aufnahme;
    for (std::size_t i = 0; i < teile.size() && i < 4; ++i) aufnahme += "/" + teile[i];
    for (const auto& [platz, wert] :
         {std::pair<std::string, std::string>{"{ziel}", ziel}, {"{aufnahme}", aufnahme}}) {
        // The search resumes behind the inserted value, so a value that contains its own
        // placeholder cannot make this loop run forever.
        for (auto pos = muster.find(platz); pos != std::string::npos;
             pos = muster.find(platz, pos + wert.size()))
            muster.replace(pos, platz.size(), wert);
    }
    return muster;
}

// Lower-case hex, high half of each byte first: the byte 0xAF gives "af", so the 32 bytes of the
// digest become 64 characters.
std::string sha256(const std::string& daten) {
    unsigned char wert[EVP_MAX_MD_SIZE];
    unsigned int laenge = 0;
    EVP_Digest(daten.data(), daten.size(), wert, &laenge, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < laenge; ++i) {
        text.push_back(hex[wert[i] >> 4]);
        text.push_back(hex[wert[i] & 15]);
    }
    return text;
}

// UTC text with milliseconds, the epoch being "1970-01-01T00:00:00.000Z". Rounding down, not
// towards zero, keeps the time of day non-negative for moments before 1970 too.
std::string datumText(Uhr::time_point zeit) {
    auto ms = std::chrono::floor<std::chrono::milliseconds>(zeit);
    auto tag = std::chrono::floor<std::chrono::days>(ms);
    std::chrono::year_month_day d{tag};
    std::chrono::hh_mm_ss<std::chrono::milliseconds> u{ms - tag};
    char puffer[40];
    std::snprintf(puffer, sizeof puffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                  static_cast<int>(u.hours().count()), static_cast<int>(u.minutes().count()),
                  static_cast<int>(u.seconds().count()), static_cast<int>(u.subseconds().count()));
    return puffer;
}

// Decodes percent escapes and leaves everything else as it is: "%41" becomes "A", while a lone "%"
// as in "100%" stays, and "+" is not turned into a space.
std::string dekodiert(const std::string& text) {
    std::string ergebnis;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits are checked first, so stoi below always finds a valid hex number and cannot
        // throw.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            ergebnis.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            ergebnis.push_back(text[i]);
        }
    }
    return ergebnis;
}

// Drops the query and empty segments, then decodes each piece by itself: "/api//a%2Fb?x=1" gives
// "api" and "a/b". The root path gives an empty list, so callers must check before they read the
// first segment.
std::vector<std::string> segmente(const std::string& ziel) {
    std::string pfad = ziel.substr(0, ziel.find('?'));
    std::vector<std::string> teile;
    std::size_t pos = 0;
    while (pos <= pfad.size()) {
        std::size_t ende = pfad.find('/', pos);
        if (ende == std::string::npos) ende = pfad.size();
        if (ende > pos) teile.push_back(dekodiert(pfad.substr(pos, ende - pos)));
        pos = ende + 1;
    }
    return teile;
}

// Accepts one to nine digits, so the largest value, 999999999, still fits a 32-bit int. Signs and
// blanks are refused, leading zeros are not.
bool zahlText(const std::string& text) {
    return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

// The socket of the connection that a request came on. The library keeps it to itself, so it is
// found among the open descriptors by its two ports; only faults that must bypass HTTP need it.
int verbindungVon(const httplib::Request& anfrage) {
    std::error_code fehler;
    for (const auto& eintrag : std::filesystem::directory_iterator("/proc/self/fd", fehler)) {
        int fd = -1;
        try {
            fd = std::stoi(eintrag.path().filename().string());
        } catch (const std::exception&) {
            // A name that is no number cannot be a descriptor.
            continue;
        }
        sockaddr_in hier{}, dort{};
        socklen_t laenge = sizeof hier;
        // Fails for descriptors that are not sockets, and passes over sockets that are not IPv4,
        // so only IPv4 connections can be found.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&hier), &laenge) != 0 || hier.sin_family != AF_INET)
            continue;
        laenge = sizeof dort;
        // A listening socket has no peer and drops out here.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&dort), &laenge) != 0) continue;
        if (ntohs(hier.sin_port) == anfrage.local_port && ntohs(dort.sin_port) == anfrage.remote_port)
            return fd;
    }
    return -1;
}

// Ends the connection under the library's feet; it notices at its next write and closes its
// descriptor itself, so the number is never closed twice.
void verbindungBeenden(const httplib::Request& anfrage, const std::string& vorher) {
    int fd = verbindungVon(anfrage);
    if (fd < 0) return;
    // MSG_NOSIGNAL keeps a client that has already gone from ending the whole process with
    // SIGPIPE.
    if (!vorher.empty()) send(fd, vorher.data(), vorher.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_RDWR);
}

Dienst::Dienst(bool entwicklung) : entwicklung_(entwicklung) {
    // Has to come first, because it puts einstellungen_ back to the defaults and would undo the
    // development settings below.
    zuruecksetzen();
    if (entwicklung_) {
        einstellungen_.fortschritt = true;
        einstellungen_.geraetAutomatisch = false;
        beispieleAnlegen();
    }
}

// Back to two tenants with one user each: m1 allows both transcription ways, m2 only the one on
// the device. The counter restarts too, so generated ids and tokens begin again at 1. The maps are
// emptied before the setters fill them.
void Dienst::zuruecksetzen() {
    nutzer_.clear();
    mandanten_.clear();
    tokens_.clear();
    sitzungen_.clear();
    aufnahmen_.clear();
    listenEintraege_.clear();
    termine_.clear();
    einmal_.clear();
    uebergaben_.clear();
    anfragen_.clear();
    regeln_.clear();
    einstellungen_ = Einstellungen{};
    zaehler_ = 0;
    mandantSetzen({{"id", "m1"},
                   {"name", "Beispiel GmbH"},
                   {"wege",
                    {{"transkription", {{"erlaubt", {"standard", "geraet"}}, {"standard", "standard"}}},
                     {"nutzerWaehlt", true},
                     {"nurGeraet", false}}},
                   {"live", {{"transkript", true}, {"fragen", true}}}});
    mandantSetzen({{"id", "m2"},
                   {"name", "Nur-Gerät AG"},
                   {"wege",
                    {{"transkription", {{"erlaubt", {"geraet"}}, {"standard", "geraet"}}},
                     {"nutzerWaehlt", false},
                     {"nurGeraet", true}}},
                   {"live", {{"transkript", true}, {"fragen", false}}}});
    nutzerSetzen({{"id", "u1"},
                  {"name", "Anna Beispiel"},
                  {"email", "anna@beispiel.de"},
                  {"mandant", "m1"},
                  {"token", "token-u1"}});
    nutzerSetzen({{"id", "u2"},
                  {"name", "Bert Muster"},
                  {"email", "bert@muster.de"},
                  {"mandant", "m2"},
                  {"token", "token-u2"}});
}

// Everything goes through here: the path is split into segments before decoding, so an
// encoded "/" inside a value stays inside its segment.
httplib::Server::HandlerResponse Dienst::bearbeiten(const httplib::Request& anfrage,
                                                    httplib::Response& antwort) {
    auto teile = segmente(anfrage.target);
    // Only the segments lose the prefix; anfrage.target keeps it, which is how regelFuer still
    // recognises a redirected request.
    if (!teile.empty() && teile[0] == umgeleitet) teile.erase(teile.begin());
    bool steuerung = !teile.empty() && teile[0] == "_test";
    std::unique_lock sperre(mutex_);
    if (!steuerung) protokollieren(anfrage, teile);
    const Regel* regel = steuerung ? nullptr : regelFuer(anfrage);
    int verzoegerung = regel ? regel->verzoegerungMs : 0;
    Regel kopie;
    // Taken under the lock, since another request may change or remove the rule once it is
    // released. After that the pointer only tells whether a rule matched, and everything is read
    // from the copy.
    if (regel) kopie = *regel;
    sperre.unlock();

    // Sleeps without the lock, so a delayed request does not hold up the others.
    if (verzoegerung > 0) std::this_thread::sleep_for(std::chrono::milliseconds(verzoegerung));
    if (regel) {
        // The outcomes are tried from the harshest down: cut the connection, break off the body,
        // scripted answer. A rule with none of them, say only a delay, goes on to the normal
        // service.
        if (kopie.trennen || kopie.roh) {
            verbindungBeenden(anfrage, kopie.roh.value_or(""));
            return httplib::Server::HandlerResponse::Handled;
        }
        if (kopie.abbrechen) {
            antwort.status = kopie.status.value_or(200);
            // Announces a body of 1 MiB (1 << 20 bytes) and fails at the first call for data, so
            // the client sees an answer that breaks off.
            antwort.set_content_provider(1 << 20, "application/octet-stream",
                                         [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return httplib::Server::HandlerResponse::Handled;
        }
        if (kopie.status) {
            antwort.status = *kopie.status;
            if (anfrage.has_header("Range")) {
                // Chunked, so that httplib does not cut the scripted body by the request's range.
                antwort.set_chunked_content_provider(
                    kopie.inhaltsart,
                    [koerper = kopie.koerper.value_or("")](std::size_t, httplib::DataSink& senke) {
                        senke.write(koerper.data(), koerper.size());
                        senke.done();
                        return true;
                    });
            } else {
                antwort.set_content(kopie.koerper.value_or(""), kopie.inhaltsart.c_str());
            }
            for (const auto& [name, wert] : kopie.kopf) antwort.set_header(name.c_str(), wert);
            if (kopie.weiter)
                antwort.set_header("Location", weiterZiel(*kopie.weiter, anfrage.target, teile));
            return httplib::Server::HandlerResponse::Handled;
        }
        // Also clears an old value when this rule has no limit.
        abbruchNach = kopie.abbrechenNachBytes;
    } else {
        abbruchNach.reset();
    }

    if (steuerung) {
        // Called without the lock, unlike dienen.
        steuern(anfrage, antwort, teile);
    } else {
        std::lock_guard wache(mutex_);
        dienen(anfrage, antwort, teile);
    }
    return httplib::Server::HandlerResponse::Handled;
}

void Dienst::json(httplib::Response& antwort, int status, const Json& koerper) {
    antwort.status = status;
    antwort.set_content(koerper.dump(), "application/json");
}

void Dienst::fehler(httplib::Response& antwort, int status, const std::string& text, const Json& mehr) {
    Json koerper = {{"fehler", text}};
    // Extra fields join the message at the top level and would replace "fehler" if they carry that
    // key. The default argument is null, not an object, and adds nothing.
    if (mehr.is_object()) koerper.update(mehr);
    json(antwort, status, koerper);
}

void Dienst::protokollieren(const httplib::Request& anfrage, const std::vector<std::string>& teile) {
    Json eintrag = {{"methode", anfrage.method},
                    {"ziel", anfrage.target},
                    {"pfad", teile},
                    {"laenge", anfrage.body.size()}};
    for (const char* name : {"Authorization", "Content-Type", "X-Sha256", "Range", "Expect", "User-Agent"})
        if (anfrage.has_header(name)) eintrag["kopf"][name] = anfrage.get_header_value(name);
    // Bodies of 1 MiB or more are logged by length alone. The parse reports failure through
    // is_discarded instead of throwing, so binary or empty bodies simply get no "json" entry.
    if (anfrage.body.size() < (1 << 20)) {
        auto koerper = Json::parse(anfrage.body, nullptr, false);
        if (!koerper.is_discarded()) eintrag["json"] = koerper;
    }
    anfragen_.push_back(std::move(eintrag));
}

// The first rule in order that fits wins, and its counters change here, so the caller must hold
// mutex_. With ueberspringen 1 and anzahl 2, the first fitting request passes by, the second and
// third are hit, and later ones are left alone. The pointer is into regeln_.
const Regel* Dienst::regelFuer(const httplib::Request& anfrage) {
    std::string pfad = anfrage.target.substr(0, anfrage.target.find('?'));
    const bool schonUmgeleitet = pfad.rfind("/" + std::string(umgeleitet) + "/", 0) == 0;
    for (auto& regel : regeln_) {
        if (regel.anzahl == 0) continue;
        // Keeps a broad path pattern from redirecting its own target again and again.
        if (regel.weiter && schonUmgeleitet) continue;
        if (regel.methode && *regel.methode != anfrage.method) continue;
        if (!std::regex_search(pfad, regel.pfad)) continue;
        // Drawn before the skip count, so a request that loses the draw uses up neither
        // ueberspringen nor anzahl.
        if (regel.anteil < 1.0 && std::uniform_real_distribution<>(0, 1)(zufall_) >= regel.anteil) continue;
        if (regel.ueberspringen > 0) {
            --regel.ueberspringen;
            continue;
        }
        // A negative count is left untouched and so never runs out.
        if (regel.anzahl > 0) --regel.anzahl;
        ++regel.getroffen;
        return &regel;
    }
    return nullptr;
}

// Adds or replaces a user; a missing "id" throws. The token is optional, and without one no
// sign-in entry is made.
void Dienst::nutzerSetzen(const Json& nutzer) {
    std::string id = nutzer.at("id").get<std::string>();
    nutzer_[id] = nutzer;
    if (nutzer.contains("token")) tokens_[nutzer["token"].get<std::string>()] = id;
}

// Null when the user is unknown or names no known tenant. The pointer leads into mandanten_, so
// use it only while the lock is held.
const Json* Dienst::mandantVon(const std::string& nutzer) const {
    auto n = nutzer_.find(nutzer);
    if (n == nutzer_.end()) return nullptr;
    auto m = mandanten_.find(n->second.value("mandant", ""));
    return m == mandanten_.end() ? nullptr : &m->second;
}

// Needs the exact prefix "Bearer ", seven characters, and a token listed in tokens_; anything else
// counts as not signed in.
std::optional<std::string> Dienst::angemeldet(const httplib::Request& anfrage) const {
    std::string kopf = anfrage.get_header_value("Authorization");
    if (kopf.rfind("Bearer ", 0) != 0) return std::nullopt;
    auto it = tokens_.find(kopf.substr(7));
    if (it == tokens_.end()) return std::nullopt;
    return it->second;
}

// Shares its counter with neueId, so the number differs from call to call and a user can hold
// several tokens, such as "token-u1-4" beside the fixed "token-u1".
std::string Dienst::tokenFuer(const std::string& nutzer) {
    std::string token = "token-" + nutzer + "-" + std::to_string(++zaehler_);
    tokens_[token] = nutzer;
    return token;
}

Json Dienst::listenEintrag(const Aufnahme& a) const {
    Json e = {{"id", a.id},
              {"title", a.anlage.value("title", "")},
              {"status", a.status},
              {"startedAt", a.anlage.value("startedAt", "")},
              {"source", a.anlage.value("source", "mac")},
              {"ownerId", a.besitzer}};
    return e;
}

// One step along the processing chain; "ready", "uploading" and unknown states come back
// unchanged.
std::string Dienst::naechsterStatus(const std::string& status) {
    if (status == "queued") return "transcribing";
    if (status == "transcribing") return "summarizing";
    if (status == "summarizing") return "ready";
    return status;
}

// Routes by order: sign-in, model and portal paths come before the token check, everything after
// it needs a user. The caller holds mutex_.
void Dienst::dienen(const httplib::Request& anfrage, httplib::Response& antwort,
                    const std::vector<std::string>& t) {
    const std::string& m = anfrage.method;
    // Matches the whole path, segment by segment, with "*" standing for exactly one segment of any
    // content.
    auto ist = [&](std::initializer_list<const char*> muster) {
        if (t.size() != muster.size()) return false;
        std::size_t i = 0;
        for (const char* teil : muster) {
            if (std::string(teil) != "*" && t[i] != teil) return false;
            ++i;
        }
        return true;
    };

    if (ist({"api", "auth", "device", "code"}) && m == "POST") return geraetecode(anfrage, antwort);
    if (ist({"api", "auth", "device", "token"}) && m == "POST") return tokenAbfrage(anfrage, antwort);
    if (ist({"geraet"})) return bestaetigungsseite(anfrage, antwort);
    if (ist({"api", "v1", "modelle", "*"}) && m == "GET") return modell(anfrage, antwort, t[3]);
    if (ist({"api", "v1", "web-uebergabe"}) && m == "GET") return uebergabe(anfrage, antwort);
    // Takes whatever lies outside "api", the bare root included, so the token check below concerns
    // API paths only.
    if (t.empty() || t[0] != "api") return portalseite(anfrage, antwort);

    auto nutzer = angemeldet(anfrage);
    if (!nutzer) return fehler(antwort, 401, "Token ungültig");

    if (ist({"api", "v1", "ich"}) && m == "GET") return ich(antwort, *nutzer);
    if (ist({"api", "auth", "one-time-token", "generate"}) && m == "GET") {
        std::string token = neueId("ott-");
        einmal_[token] = *nutzer;
        return json(antwort, 200, {{"token", token}});
    }
    if (ist({"api", "v1", "termine"}) && m == "GET") {
        auto it = termine_.find(*nutzer);
        Json koerper = it != termine_.end() ? it->second : Json{{"status", "ok"}, {"termine", Json::array()}};
        return json(antwort, 200, koerper);
    }
    if (ist({"api", "v1", "aufnahmen"}) && m == "POST") return anlegen(anfrage, antwort, *nutzer);
    if (ist({"api", "v1", "aufnahmen"}) && m == "GET") return liste(antwort, *nutzer);

    if (t.size() >= 4 && t[0] == "api" && t[1] == "v1" && t[2] == "aufnahmen") {
        auto it = aufnahmen_.find(t[3]);
        // A deleted recording or one of another user gets the same 404 as an unknown one.
        if (it == aufnahmen_.end() || it->second.geloescht || it->second.besitzer != *nutzer)
            return fehler(antwort, 404, "Aufnahme unbekannt");
        Aufnahme& a = it->second;
        if (t.size() == 4 && m == "GET") {
            // The answer is built before the state moves on, so a recording in "queued" is
            // reported as "queued" once and as "transcribing" at the next read.
            Json koerper = {{"status", a.status}};
            if (einstellungen_.fortschritt) a.status = naechsterStatus(a.status);
            return json(antwort, 200, koerper);
        }
        if (t.size() == 7 && t[4] == "stuecke" && m == "PUT")
            return stueck(anfrage, antwort, a, t[5], t[6], *nutzer);
        if (t.size() == 5 && t[4] == "notizen" && m == "PUT") return notizen(anfrage, antwort, a);
        if (t.size() == 5 && t[4] == "fertig" && m == "POST") return fertig(anfrage, antwort, a);
        if (t.size() == 5 && t[4] == "transkript" && m == "POST") return transkript(anfrage, antwort, a);
        if (t.size() == 5 && t[4] == "fortsetzen" && m == "POST") return fortsetzen(antwort, a);
        if (t.size() == 5 && t[4] == "live-frage" && m == "POST")
            return liveFrage(anfrage, antwort, a, *nutzer);
        if (t.size() == 5 && t[4] == "wortliste" && m == "GET") {
            Json koerper =
                a.wortliste.value_or(Json{{"eintraege", {"Quendira", "Beispiel GmbH"}}, {"sprache", "de"}});
            return json(antwort, 200, koerper);
        }
    }
    // Also reached by a known path with a method that no branch above accepts.
    fehler(antwort, 404, "Unbekannter Pfad");
}

}  // namespace quendira::testdienst
