#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <nlohmann/json.hpp>

namespace quendira::test {

// The local test service as a child process on a free loopback port of its own, for one test.
// It comes with the users "u1" (company "m1", token "token-u1", both routes, live questions on)
// and "u2" (company "m2", token "token-u2", on-device only, live questions off).
// Control calls go to its "/_test/" endpoints; see tests/dienst/main.cpp for their bodies.
class Testdienst {
public:
    explicit Testdienst(std::vector<std::string> argumente = {});
    ~Testdienst();
    Testdienst(const Testdienst&) = delete;
    Testdienst& operator=(const Testdienst&) = delete;

    int port() const { return port_; }
    std::string basis() const;  // "http://127.0.0.1:<port>/"

    // POST (or the given method) to "/_test/<pfad>"; throws on a status other than 200.
    nlohmann::json steuern(const std::string& pfad, const nlohmann::json& koerper = nlohmann::json::object(),
                           const std::string& methode = "POST") const;

    nlohmann::json zustand() const;   // recordings with chunks, finishes, notes, sign-ins, hand-overs
    nlohmann::json anfragen() const;  // every request received so far, in order
    // One header of a request from anfragen(), nothing when the client did not send it.
    static std::optional<std::string> kopf(const nlohmann::json& anfrage, const std::string& name);
    nlohmann::json aufnahme(const std::string& serverId) const { return zustand()["aufnahmen"][serverId]; }

    // A fault rule: {"pfad": regex, "methode", "status", "koerper", "anzahl", "ueberspringen",
    // "verzoegerungMs", "abbrechen", "anteil", "abbrechenNachBytes", "trennen" (close the
    // connection after reading the request, without an answer), "roh" (send these bytes in
    // place of an HTTP answer, then close), "weiter" (with "status": a redirect to this target,
    // "{ziel}" standing for the request's target and "{aufnahme}" for its recording's address;
    // basis() + "umgeleitet{ziel}" is the same call once more, on this service or another)}.
    // fehlerLoeschen() ends them all, as a mended front end would.
    void fehler(const nlohmann::json& regel) const { steuern("fehler", regel); }
    void fehlerLoeschen() const { steuern("fehler", {}, "DELETE"); }
    void einstellen(const nlohmann::json& einstellungen) const { steuern("einstellungen", einstellungen); }

    std::string neuesToken(const std::string& nutzer = "u1") const;
    void widerrufen(const std::string& token) const { steuern("token", {{"widerrufen", token}}); }
    // Confirms (or refuses) the newest open sign-in, or the one with that user code.
    void bestaetigen(const std::string& nutzer = "u1", const std::string& userCode = {},
                     bool ablehnen = false) const;
    void modell(const std::string& datei, const std::string& daten) const;
    std::string stueck(const std::string& serverId,
                       const std::string& schluessel) const;  // the bytes received

    void beenden();  // stops the process; the destructor does it otherwise

private:
    std::string roh(const std::string& methode, const std::string& pfad, const std::string& koerper,
                    const std::string& art) const;

    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace quendira::test
