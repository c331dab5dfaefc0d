/*
 * Plays the sign-in side of the service for tests: a device flow, in which the program fetches a
 * code pair and polls while a person or a test decides, and a browser handover with a one-time
 * token. The device flow meets in sitzungen_, keyed by device code: geraetecode adds an entry, the
 * confirmation page changes its state, and tokenAbfrage turns a confirmed one into a token and
 * removes it. The handover trades an entry of einmal_ for a cookie, which portalseite reads back
 * to show who is signed in.
 */
#include "Dienst.h"

#include <httplib.h>

#include <chrono>
#include <random>
#include <string>

namespace quendira::testdienst {

void Dienst::geraetecode(const httplib::Request& anfrage, httplib::Response& antwort) {
    // Parsing without exceptions yields a discarded value for broken input, which is_object()
    // turns down along with arrays and plain values.
    auto koerper = Json::parse(anfrage.body, nullptr, false);
    if (!koerper.is_object() || koerper.value("client_id", "") != "quendira-mac")
        return json(antwort, 400, {{"error", "invalid_client"}, {"error_description", "Unbekannter Client"}});
    Geraetesitzung s;
    s.deviceCode = neueId("geraet-");
    static constexpr char zeichen[] = "BCDFGHJKLMNPQRSTVWXZ";
    std::string code;
    for (int i = 0; i < 8; ++i) {
        if (i == 4) code.push_back('-');
        // The bounds 0 to 19 cover the 20 letters and leave out the array's closing zero byte. A
        // code looks like BCDF-GHJK; the dash is part of it when codes are compared.
        code.push_back(zeichen[std::uniform_int_distribution<>(0, 19)(zufall_)]);
    }
    s.userCode = code;
    s.nutzer = einstellungen_.geraetNutzer;
    s.automatisch = einstellungen_.geraetAutomatisch;
    // Planned answers belong to this one session: the queue is copied and emptied, so the next
    // sign-in starts without them.
    s.antworten = geplanteAntworten_;
    geplanteAntworten_.clear();
    // The setting counts seconds, as expires_in does: 600 becomes 600000 ms.
    s.ablauf =
        Uhr::now() + std::chrono::milliseconds(static_cast<long long>(einstellungen_.geraetAblauf * 1000));
    // Built before the move below, which may leave the strings in s empty.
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
    // Planned answers go before state and expiry, one per poll. With "slow_down" and "token"
    // queued, the first poll gets that error and the second a token. The session stays in the map
    // here, unlike after a real confirmation.
    if (!s.antworten.empty()) {
        std::string naechste = s.antworten.front();
        s.antworten.pop_front();
        if (naechste == "token")
            return json(antwort, 200, {{"access_token", tokenFuer(s.nutzer)}, {"token_type", "Bearer"}});
        return json(antwort, 400, {{"error", naechste}});
    }
    // Tested before expiry, so a refused session keeps answering access_denied after its time is
    // up. A confirmed one that is polled too late gets expired_token.
    if (s.zustand == Geraetesitzung::Zustand::abgelehnt)
        return json(antwort, 400, {{"error", "access_denied"}});
    if (Uhr::now() > s.ablauf) return json(antwort, 400, {{"error", "expired_token"}});
    // Confirms on the first poll that gets past the planned answers and the expiry, so nobody has
    // to open the page.
    if (s.zustand == Geraetesitzung::Zustand::offen && s.automatisch)
        s.zustand = Geraetesitzung::Zustand::bestaetigt;
    if (s.zustand == Geraetesitzung::Zustand::bestaetigt) {
        const std::string token = tokenFuer(s.nutzer);  // before the erase: s lives in the map
        // A confirmed device code yields its token once; polling again ends in invalid_grant.
        sitzungen_.erase(it);
        return json(antwort, 200, {{"access_token", token}, {"token_type", "Bearer"}});
    }
    json(antwort, 400, {{"error", "authorization_pending"}});
}

// Searches all sessions, since the map is keyed by device code. The pointer leads into sitzungen_
// and holds until that entry is erased; null means that no session has this code.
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
            // An empty or unknown choice keeps the user that geraetecode preset.
            if (!nutzer.empty() && nutzer_.count(nutzer)) s->nutzer = nutzer;
            bool ablehnen = anfrage.get_param_value("aktion") == "ablehnen";
            // Any action other than "ablehnen" confirms. A later post overwrites the decision as
            // long as the session exists.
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

// Works for text and for attribute values in double quotes; a single quote passes through
// unchanged.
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
    // at() throws for an unknown id, so the caller has to pass a user that exists in nutzer_.
    const Json& n = nutzer_.at(nutzer);
    Json user = {{"id", nutzer}};
    if (n.contains("name")) user["name"] = n["name"];
    if (n.contains("email")) user["email"] = n["email"];
    Json tenant = {{"id", n.value("mandant", "")}};
    // Without a tenant record the answer still has a tenant object, holding just the id noted at
    // the user.
    if (const Json* m = mandantVon(nutzer)) tenant = *m;
    json(antwort, 200, {{"user", user}, {"tenant", tenant}});
}

void Dienst::uebergabe(const httplib::Request& anfrage, httplib::Response& antwort) {
    std::string t = anfrage.get_param_value("t");
    std::string ziel = anfrage.get_param_value("ziel");
    auto it = einmal_.find(t);
    Json eintrag = {{"t", t}, {"ziel", ziel}, {"gueltig", it != einmal_.end()}};
    // Refused handovers are logged too, with gueltig false and no nutzer, so a test can see the
    // attempt.
    if (it == einmal_.end()) {
        uebergaben_.push_back(eintrag);
        antwort.status = 403;
        antwort.set_content("<!doctype html><meta charset=\"utf-8\"><p>Übergabe abgelehnt.</p>",
                            "text/html; charset=utf-8");
        return;
    }
    // The user is copied out before the erase, which ends the iterator and makes the token work
    // once. The log keeps the target as received, before the correction below.
    eintrag["nutzer"] = it->second;
    einmal_.erase(it);
    uebergaben_.push_back(eintrag);
    // An empty target, one without a leading slash, and //host or /\host become "/", as browsers
    // read the last two as another host; /liste stays as it is.
    if (ziel.empty() || ziel[0] != '/' || (ziel.size() > 1 && (ziel[1] == '/' || ziel[1] == '\\')))
        ziel = "/";
    antwort.set_header("Set-Cookie", "portal=" + eintrag["nutzer"].get<std::string>() + "; Path=/; HttpOnly");
    antwort.set_redirect(ziel, 302);
}

void Dienst::portalseite(const httplib::Request& anfrage, httplib::Response& antwort) {
    std::string cookie = anfrage.get_header_value("Cookie");
    std::string nutzer;
    auto pos = cookie.find("portal=");
    // In "a=1; portal=u1; b=2" pos is 5 and the semicolon is at 14, so 14 - 5 - 7 = 2 characters
    // are taken: u1. Without a semicolon the length gets huge and substr stops at the end of the
    // text.
    if (pos != std::string::npos) nutzer = cookie.substr(pos + 7, cookie.find(';', pos) - pos - 7);
    // The count() test keeps operator[] from adding an empty user for an unknown cookie value.
    std::string name =
        nutzer_.count(nutzer) ? nutzer_[nutzer].value("name", nutzer) : std::string("nicht angemeldet");
    std::string seite =
        "<!doctype html><html lang=\"de\"><meta charset=\"utf-8\"><title>Quendira Portal</title>"
        "<body data-portal-pfad=\"" +
        httpText(anfrage.path) + "\" data-nutzer=\"" + httpText(nutzer) + "\"><h1>Quendira Portal</h1><p>" +
        httpText(name) + "</p><p>Seite " + httpText(anfrage.path) + "</p></body></html>";
    antwort.set_content(seite, "text/html; charset=utf-8");
}

}  // namespace quendira::testdienst
