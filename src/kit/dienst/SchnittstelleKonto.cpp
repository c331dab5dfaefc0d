/*
 * Signs a device in by code and asks the service about the signed-in account. The sign-in starts
 * by fetching a pair of codes; the device code then travels through the caller into each token
 * query, repeated while the result says to wait or slow down. Both sign-in requests switch the
 * token off, as there is none to send yet.
 */
#include <algorithm>
#include <chrono>

#include "kit/JsonLesen.h"
#include "kit/JsonStreng.h"
#include "kit/dienst/Schnittstelle.h"

namespace quendira {

Geraetecode Schnittstelle::geraetecodeHolen() const {
    Anfrage anfrage;
    anfrage.methode = "POST";
    anfrage.pfad = {"api", "auth", "device", "code"};
    anfrage.json = nlohmann::json{{"client_id", std::string(clientId)}};
    anfrage.mitToken = false;
    Antwort antwort = this->anfrage(anfrage);
    if (antwort.status != 200) throw abgelehnt(antwort);

    // The lifetime is relative to the arrival of the answer, so the clock is read before the body
    // is parsed.
    auto gelesen = std::chrono::system_clock::now();
    auto objekt = JsonLesen::objekt(antwort.koerper);
    auto deviceCode = JsonLesen::text(objekt, "device_code");
    auto userCode = JsonLesen::text(objekt, "user_code");
    // Built with `http`, not `falscheAntwort`: with code 200 `voruebergehend` is false, so this
    // does not count as worth another try.
    if (!deviceCode || !userCode) throw SchnittstellenFehler::http(200, "Antwort ohne Gerätecode");

    Geraetecode code;
    code.deviceCode = *deviceCode;
    code.userCode = *userCode;
    code.bestaetigungsadresse = adresse({"geraet"});
    // The user code comes from the service and is percent-encoded so that no character in it can
    // end or split the query value.
    code.bestaetigungMitCode = code.bestaetigungsadresse + "?user_code=" + prozentKodiert(*userCode);
    // This field keeps the lifetime as sent, or 600 without one; only the deadline uses the
    // clamped value.
    code.gueltigSekunden = JsonLesen::zahl(objekt, "expires_in").value_or(600.0);
    // Clamped so that no lifetime the service names can overflow the clock.
    double sekunden = std::clamp(code.gueltigSekunden, -1e9, 1e9);
    code.gueltigBis = gelesen + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::duration<double>(sekunden));
    // A missing interval gives 5 s, while 0 or a negative one gives 1 s, so polling never runs
    // without a pause.
    code.abstand = std::max(JsonLesen::zahl(objekt, "interval").value_or(5.0), 1.0);
    return code;
}

// Waiting is an ordinary result here, not an exception. The error word is therefore read at any
// status, since the OAuth device flow reports a pending sign-in with status 400. An unknown word,
// or a 200 with neither token nor error, ends in the exception.
TokenAntwort Schnittstelle::tokenAbfragen(const std::string& deviceCode) const {
    Anfrage anfrage;
    anfrage.methode = "POST";
    anfrage.pfad = {"api", "auth", "device", "token"};
    anfrage.json = nlohmann::json{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                  {"device_code", deviceCode},
                                  {"client_id", std::string(clientId)}};
    anfrage.mitToken = false;
    Antwort antwort = this->anfrage(anfrage);

    auto objekt = JsonLesen::objekt(antwort.koerper);
    if (antwort.status == 200)
        if (auto token = JsonLesen::text(objekt, "access_token")) return {TokenAntwort::Art::token, *token};
    if (auto fehler = JsonLesen::text(objekt, "error")) {
        if (*fehler == "authorization_pending") return {TokenAntwort::Art::warten, {}};
        if (*fehler == "slow_down") return {TokenAntwort::Art::langsamer, {}};
        if (*fehler == "expired_token") return {TokenAntwort::Art::abgelaufen, {}};
        if (*fehler == "access_denied") return {TokenAntwort::Art::abgelehnt, {}};
    }
    throw abgelehnt(antwort);
}

Ich Schnittstelle::ich() const {
    Anfrage anfrage;
    anfrage.pfad = {"api", "v1", "ich"};
    Antwort antwort = this->anfrage(anfrage);
    if (antwort.status != 200) throw abgelehnt(antwort);
    const auto json = JsonStreng::parsen(antwort.koerper, "Konto");
    return Ich::ausJson(json);
}

// A 200 without a readable token throws like a refusal, so a returned string is one the service
// sent.
std::string Schnittstelle::einmalToken() const {
    Anfrage anfrage;
    anfrage.pfad = {"api", "auth", "one-time-token", "generate"};
    Antwort antwort = this->anfrage(anfrage);
    if (antwort.status == 200)
        if (auto token = JsonLesen::text(JsonLesen::objekt(antwort.koerper), "token")) return *token;
    throw abgelehnt(antwort);
}

}  // namespace quendira
