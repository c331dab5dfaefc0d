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

namespace {

thread_local std::optional<std::size_t> abbruchNach;

}  // namespace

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

std::string dekodiert(const std::string& text) {
    std::string ergebnis;
    for (std::size_t i = 0; i < text.size(); ++i) {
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
            continue;
        }
        sockaddr_in hier{}, dort{};
        socklen_t laenge = sizeof hier;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&hier), &laenge) != 0 || hier.sin_family != AF_INET)
            continue;
        laenge = sizeof dort;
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
    if (!vorher.empty()) send(fd, vorher.data(), vorher.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_RDWR);
}

Dienst::Dienst(bool entwicklung) : entwicklung_(entwicklung) {
    zuruecksetzen();
    if (entwicklung_) {
        einstellungen_.fortschritt = true;
        einstellungen_.geraetAutomatisch = false;
        beispieleAnlegen();
    }
}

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
    bool steuerung = !teile.empty() && teile[0] == "_test";
    std::unique_lock sperre(mutex_);
    if (!steuerung) protokollieren(anfrage, teile);
    const Regel* regel = steuerung ? nullptr : regelFuer(anfrage);
    int verzoegerung = regel ? regel->verzoegerungMs : 0;
    Regel kopie;
    if (regel) kopie = *regel;
    sperre.unlock();

    if (verzoegerung > 0) std::this_thread::sleep_for(std::chrono::milliseconds(verzoegerung));
    if (regel) {
        if (kopie.trennen || kopie.roh) {
            verbindungBeenden(anfrage, kopie.roh.value_or(""));
            return httplib::Server::HandlerResponse::Handled;
        }
        if (kopie.abbrechen) {
            antwort.status = kopie.status.value_or(200);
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
            return httplib::Server::HandlerResponse::Handled;
        }
        abbruchNach = kopie.abbrechenNachBytes;
    } else {
        abbruchNach.reset();
    }

    if (steuerung) {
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
    if (anfrage.body.size() < (1 << 20)) {
        auto koerper = Json::parse(anfrage.body, nullptr, false);
        if (!koerper.is_discarded()) eintrag["json"] = koerper;
    }
    anfragen_.push_back(std::move(eintrag));
}

const Regel* Dienst::regelFuer(const httplib::Request& anfrage) {
    std::string pfad = anfrage.target.substr(0, anfrage.target.find('?'));
    for (auto& regel : regeln_) {
        if (regel.anzahl == 0) continue;
        if (regel.methode && *regel.methode != anfrage.method) continue;
        if (!std::regex_search(pfad, regel.pfad)) continue;
        if (regel.anteil < 1.0 && std::uniform_real_distribution<>(0, 1)(zufall_) >= regel.anteil) continue;
        if (regel.ueberspringen > 0) {
            --regel.ueberspringen;
            continue;
        }
        if (regel.anzahl > 0) --regel.anzahl;
        ++regel.getroffen;
        return &regel;
    }
    return nullptr;
}

void Dienst::nutzerSetzen(const Json& nutzer) {
    std::string id = nutzer.at("id").get<std::string>();
    nutzer_[id] = nutzer;
    if (nutzer.contains("token")) tokens_[nutzer["token"].get<std::string>()] = id;
}

const Json* Dienst::mandantVon(const std::string& nutzer) const {
    auto n = nutzer_.find(nutzer);
    if (n == nutzer_.end()) return nullptr;
    auto m = mandanten_.find(n->second.value("mandant", ""));
    return m == mandanten_.end() ? nullptr : &m->second;
}

std::optional<std::string> Dienst::angemeldet(const httplib::Request& anfrage) const {
    std::string kopf = anfrage.get_header_value("Authorization");
    if (kopf.rfind("Bearer ", 0) != 0) return std::nullopt;
    auto it = tokens_.find(kopf.substr(7));
    if (it == tokens_.end()) return std::nullopt;
    return it->second;
}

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

std::string Dienst::naechsterStatus(const std::string& status) {
    if (status == "queued") return "transcribing";
    if (status == "transcribing") return "summarizing";
    if (status == "summarizing") return "ready";
    return status;
}

void Dienst::dienen(const httplib::Request& anfrage, httplib::Response& antwort,
                    const std::vector<std::string>& t) {
    const std::string& m = anfrage.method;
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
        if (it == aufnahmen_.end() || it->second.geloescht || it->second.besitzer != *nutzer)
            return fehler(antwort, 404, "Aufnahme unbekannt");
        Aufnahme& a = it->second;
        if (t.size() == 4 && m == "GET") {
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
    fehler(antwort, 404, "Unbekannter Pfad");
}

void Dienst::geraetecode(const httplib::Request& anfrage, httplib::Response& antwort) {
    auto koerper = Json::parse(anfrage.body, nullptr, false);
    if (!koerper.is_object() || koerper.value("client_id", "") != "quendira-mac")
        return json(antwort, 400, {{"error", "invalid_client"}, {"error_description", "Unbekannter Client"}});
    Geraetesitzung s;
    s.deviceCode = neueId("geraet-");
    static constexpr char zeichen[] = "BCDFGHJKLMNPQRSTVWXZ";
    std::string code;
    for (int i = 0; i < 8; ++i) {
        if (i == 4) code.push_back('-');
        code.push_back(zeichen[std::uniform_int_distribution<>(0, 19)(zufall_)]);
    }
    s.userCode = code;
    s.nutzer = einstellungen_.geraetNutzer;
    s.automatisch = einstellungen_.geraetAutomatisch;
    s.antworten = geplanteAntworten_;
    geplanteAntworten_.clear();
    s.ablauf =
        Uhr::now() + std::chrono::milliseconds(static_cast<long long>(einstellungen_.geraetAblauf * 1000));
    Json ergebnis = {{"device_code", s.deviceCode},
                     {"user_code", s.userCode},
                     {"verification_uri", basis_ + "geraet"},
                     {"expires_in", einstellungen_.geraetAblauf},
                     {"interval", einstellungen_.geraetAbstand}};
    sitzungen_[s.deviceCode] = std::move(s);
    json(antwort, 200, ergebnis);
}

void Dienst::tokenAbfrage(const httplib::Request& anfrage, httplib::Response& antwort) {
    auto koerper = Json::parse(anfrage.body, nullptr, false);
    if (!koerper.is_object() || koerper.value("client_id", "") != "quendira-mac" ||
        koerper.value("grant_type", "") != "urn:ietf:params:oauth:grant-type:device_code")
        return json(antwort, 400, {{"error", "invalid_request"}});
    auto it = sitzungen_.find(koerper.value("device_code", ""));
    if (it == sitzungen_.end()) return json(antwort, 400, {{"error", "invalid_grant"}});
    Geraetesitzung& s = it->second;
    ++s.abfragen;
    if (!s.antworten.empty()) {
        std::string naechste = s.antworten.front();
        s.antworten.pop_front();
        if (naechste == "token")
            return json(antwort, 200, {{"access_token", tokenFuer(s.nutzer)}, {"token_type", "Bearer"}});
        return json(antwort, 400, {{"error", naechste}});
    }
    if (s.zustand == Geraetesitzung::Zustand::abgelehnt)
        return json(antwort, 400, {{"error", "access_denied"}});
    if (Uhr::now() > s.ablauf) return json(antwort, 400, {{"error", "expired_token"}});
    if (s.zustand == Geraetesitzung::Zustand::offen && s.automatisch)
        s.zustand = Geraetesitzung::Zustand::bestaetigt;
    if (s.zustand == Geraetesitzung::Zustand::bestaetigt) {
        const std::string token = tokenFuer(s.nutzer);  // before the erase: s lives in the map
        sitzungen_.erase(it);
        return json(antwort, 200, {{"access_token", token}, {"token_type", "Bearer"}});
    }
    json(antwort, 400, {{"error", "authorization_pending"}});
}

Geraetesitzung* Dienst::sitzungMitCode(const std::string& userCode) {
    for (auto& [_, s] : sitzungen_)
        if (s.userCode == userCode) return &s;
    return nullptr;
}

// The confirmation page the program opens in the browser; a form confirms or refuses.
void Dienst::bestaetigungsseite(const httplib::Request& anfrage, httplib::Response& antwort) {
    std::string code = anfrage.get_param_value("user_code");
    std::string meldung;
    if (anfrage.method == "POST") {
        Geraetesitzung* s = sitzungMitCode(code);
        if (!s) {
            meldung = "Unbekannter Code.";
        } else {
            std::string nutzer = anfrage.get_param_value("nutzer");
            if (!nutzer.empty() && nutzer_.count(nutzer)) s->nutzer = nutzer;
            bool ablehnen = anfrage.get_param_value("aktion") == "ablehnen";
            s->zustand = ablehnen ? Geraetesitzung::Zustand::abgelehnt : Geraetesitzung::Zustand::bestaetigt;
            meldung =
                ablehnen ? "Anmeldung abgelehnt." : "Anmeldung bestätigt. Sie können zur App zurückkehren.";
        }
    }
    std::string auswahl;
    for (const auto& [id, n] : nutzer_)
        auswahl += "<option value=\"" + id + "\">" + httpText(n.value("name", id)) + "</option>";
    std::string seite =
        "<!doctype html><html lang=\"de\"><meta charset=\"utf-8\"><title>Gerät anmelden</title>"
        "<body><h1>Gerät anmelden</h1><p>" +
        meldung +
        "</p>"
        "<form method=\"post\" action=\"/geraet\"><label>Code <input name=\"user_code\" value=\"" +
        httpText(code) + "\"></label> <select name=\"nutzer\">" + auswahl +
        "</select> <button name=\"aktion\" value=\"bestaetigen\">Bestätigen</button> "
        "<button name=\"aktion\" value=\"ablehnen\">Ablehnen</button></form></body></html>";
    antwort.set_content(seite, "text/html; charset=utf-8");
}

std::string Dienst::httpText(const std::string& text) {
    std::string ergebnis;
    for (char c : text) {
        switch (c) {
            case '<':
                ergebnis += "&lt;";
                break;
            case '>':
                ergebnis += "&gt;";
                break;
            case '&':
                ergebnis += "&amp;";
                break;
            case '"':
                ergebnis += "&quot;";
                break;
            default:
                ergebnis.push_back(c);
        }
    }
    return ergebnis;
}

void Dienst::ich(httplib::Response& antwort, const std::string& nutzer) {
    const Json& n = nutzer_.at(nutzer);
    Json user = {{"id", nutzer}};
    if (n.contains("name")) user["name"] = n["name"];
    if (n.contains("email")) user["email"] = n["email"];
    Json tenant = {{"id", n.value("mandant", "")}};
    if (const Json* m = mandantVon(nutzer)) tenant = *m;
    json(antwort, 200, {{"user", user}, {"tenant", tenant}});
}

void Dienst::uebergabe(const httplib::Request& anfrage, httplib::Response& antwort) {
    std::string t = anfrage.get_param_value("t");
    std::string ziel = anfrage.get_param_value("ziel");
    auto it = einmal_.find(t);
    Json eintrag = {{"t", t}, {"ziel", ziel}, {"gueltig", it != einmal_.end()}};
    if (it == einmal_.end()) {
        uebergaben_.push_back(eintrag);
        antwort.status = 403;
        antwort.set_content("<!doctype html><meta charset=\"utf-8\"><p>Übergabe abgelehnt.</p>",
                            "text/html; charset=utf-8");
        return;
    }
    eintrag["nutzer"] = it->second;
    einmal_.erase(it);
    uebergaben_.push_back(eintrag);
    if (ziel.empty() || ziel[0] != '/' || (ziel.size() > 1 && (ziel[1] == '/' || ziel[1] == '\\')))
        ziel = "/";
    antwort.set_header("Set-Cookie", "portal=" + eintrag["nutzer"].get<std::string>() + "; Path=/; HttpOnly");
    antwort.set_redirect(ziel, 302);
}

void Dienst::portalseite(const httplib::Request& anfrage, httplib::Response& antwort) {
    std::string cookie = anfrage.get_header_value("Cookie");
    std::string nutzer;
    auto pos = cookie.find("portal=");
    if (pos != std::string::npos) nutzer = cookie.substr(pos + 7, cookie.find(';', pos) - pos - 7);
    std::string name =
        nutzer_.count(nutzer) ? nutzer_[nutzer].value("name", nutzer) : std::string("nicht angemeldet");
    std::string seite =
        "<!doctype html><html lang=\"de\"><meta charset=\"utf-8\"><title>Quendira Portal</title>"
        "<body data-portal-pfad=\"" +
        httpText(anfrage.path) + "\" data-nutzer=\"" + httpText(nutzer) + "\"><h1>Quendira Portal</h1><p>" +
        httpText(name) + "</p><p>Seite " + httpText(anfrage.path) + "</p></body></html>";
    antwort.set_content(seite, "text/html; charset=utf-8");
}

void Dienst::anlegen(const httplib::Request& anfrage, httplib::Response& antwort, const std::string& nutzer) {
    auto k = Json::parse(anfrage.body, nullptr, false);
    if (!k.is_object() || !k.contains("title") || !k["title"].is_string() || !k.contains("startedAt") ||
        !k["startedAt"].is_string() || !k.contains("tracks") || !k["tracks"].is_array() ||
        k.value("consentConfirmed", false) != true)
        return fehler(antwort, 400, "Ungültige Aufnahme");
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
    std::string id = a.id;
    aufnahmen_[id] = std::move(a);
    json(antwort, 201, {{"id", id}, {"status", "uploading"}});
}

void Dienst::liste(httplib::Response& antwort, const std::string& nutzer) {
    std::vector<const Aufnahme*> eigene;
    for (const auto& [_, a] : aufnahmen_)
        if (a.besitzer == nutzer && !a.geloescht) eigene.push_back(&a);
    std::sort(eigene.begin(), eigene.end(), [](auto* x, auto* y) { return x->reihenfolge > y->reihenfolge; });
    Json eintraege = Json::array();
    for (const auto* a : eigene) eintraege.push_back(listenEintrag(*a));
    if (auto it = listenEintraege_.find(nutzer); it != listenEintraege_.end())
        for (const auto& e : it->second) eintraege.push_back(e);
    json(antwort, 200, {{"aufnahmen", eintraege}});
}

void Dienst::stueck(const httplib::Request& anfrage, httplib::Response& antwort, Aufnahme& a,
                    const std::string& spur, const std::string& seq, const std::string& nutzer) {
    if (const Json* m = mandantVon(nutzer); m && m->value("/wege/nurGeraet"_json_pointer, false))
        return fehler(antwort, 403, "Diese Firma nimmt keinen Ton an", {{"code", "nurGeraetKeinTon"}});
    bool bekannt = false;
    for (const auto& s : a.anlage.value("tracks", Json::array()))
        if (s == spur) bekannt = true;
    if (!bekannt) return fehler(antwort, 400, "Unbekannte Spur: " + spur);
    if (!zahlText(seq) || (seq.size() > 1 && seq[0] == '0'))
        return fehler(antwort, 400, "Ungültige Stücknummer: " + seq);
    std::string pruefsumme = sha256(anfrage.body);
    if (anfrage.get_header_value("X-Sha256") != pruefsumme)
        return fehler(antwort, 400, "Prüfsumme passt nicht",
                      {{"code", "pruefsumme"}, {"erwartet", pruefsumme}});
    std::string schluessel = spur + "/" + seq;
    auto it = a.stuecke.find(schluessel);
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
    a.notizen = k["notizen"];
    ++a.notizenEmpfangen;
    json(antwort, 200, {{"ok", true}});
}

void Dienst::fertig(const httplib::Request& anfrage, httplib::Response& antwort, Aufnahme& a) {
    auto k = Json::parse(anfrage.body, nullptr, false);
    if (!k.is_object() || !k.contains("chunks") || !k["chunks"].is_object() || !k.contains("durationMs"))
        return fehler(antwort, 400, "Ungültige Fertigmeldung");
    Json fehlend = Json::object();
    for (const auto& [spur, anzahl] : k["chunks"].items()) {
        if (!anzahl.is_number_integer() || anzahl.get<long long>() < 0 || anzahl.get<long long>() > 100000)
            return fehler(antwort, 400, "Ungültige Stückzahl für " + spur);
        for (long long i = 0; i < anzahl.get<long long>(); ++i)
            if (!a.stuecke.count(spur + "/" + std::to_string(i))) fehlend[spur].push_back(i);
    }
    if (!fehlend.empty()) return json(antwort, 400, {{"fehler", "Stücke fehlen"}, {"fehlend", fehlend}});
    a.fertig.push_back(k);
    std::string weg = a.anlage.value("transcriptionRoute", "");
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
    if (a.transkript) return fehler(antwort, 409, "Transkript schon angenommen");
    a.transkript = k;
    a.status = "summarizing";
    json(antwort, 202, {{"status", a.status}});
}

void Dienst::fortsetzen(httplib::Response& antwort, Aufnahme& a) {
    if (a.fortsetzen) return json(antwort, 200, *a.fortsetzen);
    if (a.status == "queued" || a.status == "transcribing" || a.status == "summarizing")
        return json(antwort, 409,
                    {{"code", "inBearbeitung"}, {"fehler", "Aufnahme wird gerade verarbeitet"}});
    Json naechstes = Json::object();
    for (const auto& s : a.anlage.value("tracks", Json::array())) naechstes[s.get<std::string>()] = 0;
    for (const auto& [schluessel, _] : a.stuecke) {
        auto strich = schluessel.find('/');
        std::string spur = schluessel.substr(0, strich);
        long long nummer = std::stoll(schluessel.substr(strich + 1));
        if (naechstes.value(spur, 0LL) <= nummer) naechstes[spur] = nummer + 1;
    }
    long long dauer = 0;
    Json luecken = Json::array();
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
    auto grenze = abbruchNach;
    // Chunked, because httplib applies a request's Range once more to a sized content provider
    // (and to every body), which would cut the already cut piece a second time.
    antwort.set_chunked_content_provider("application/octet-stream",
                                         [stueck, grenze](std::size_t versatz, httplib::DataSink& senke) {
                                             if (versatz >= stueck.size()) {
                                                 senke.done();
                                                 return true;
                                             }
                                             std::size_t ende = std::min(versatz + (64 << 10), stueck.size());
                                             if (grenze) {
                                                 if (versatz >= *grenze) return false;
                                                 ende = std::min(ende, *grenze);
                                             }
                                             senke.write(stueck.data() + versatz, ende - versatz);
                                             return true;
                                         });
}

}  // namespace quendira::testdienst
