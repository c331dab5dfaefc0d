#pragma once

// The local test service's state and its answers. Dienst.cpp holds the shared helpers, the
// request path (rules, log, routing) and the accounts; DienstAnmeldung.cpp the sign-in (device
// code, token, confirmation page, handover, portal page); DienstAufnahmen.cpp the recordings
// (create, list, chunks, notes, finish, transcript, resume, live question) and the model
// download. The control endpoints below "/_test/" are in Steuerung.cpp, the program around it in
// main.cpp.

#include <httplib.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quendira::testdienst {

using Json = nlohmann::json;
using Uhr = std::chrono::system_clock;

std::string sha256(const std::string& daten);
std::string datumText(Uhr::time_point zeit);
std::string dekodiert(const std::string& text);
std::vector<std::string> segmente(const std::string& ziel);
bool zahlText(const std::string& text);
int verbindungVon(const httplib::Request& anfrage);
// The first segment of a redirect's target below which the service answers as without it.
inline constexpr const char* umgeleitet = "umgeleitet";
std::string weiterZiel(std::string muster, const std::string& ziel, const std::vector<std::string>& teile);
void verbindungBeenden(const httplib::Request& anfrage, const std::string& vorher);

// The byte count after which the rule that matched this thread's request cuts a download.
extern thread_local std::optional<std::size_t> abbruchNach;

struct Stueck {
    std::string daten;
    std::string sha256;
    int empfangen = 0;
};

struct Aufnahme {
    std::string id;
    std::string besitzer;
    Json anlage;  // the creation body as received
    std::string status = "uploading";
    std::map<std::string, Stueck> stuecke;  // "mic/3"
    std::optional<Json> notizen;
    int notizenEmpfangen = 0;
    std::vector<Json> fertig;  // every accepted finish body
    std::optional<Json> transkript;
    std::vector<Json> fragen;
    std::optional<Json> wortliste;
    std::optional<Json> fortsetzen;  // an answer set by the test
    bool geloescht = false;
    int reihenfolge = 0;
};

struct Geraetesitzung {
    std::string deviceCode;
    std::string userCode;
    std::string nutzer;
    enum class Zustand { offen, bestaetigt, abgelehnt } zustand = Zustand::offen;
    Uhr::time_point ablauf;
    std::deque<std::string> antworten;  // scripted poll answers, "token" or an error code
    bool automatisch = false;
    int abfragen = 0;
};

struct Regel {
    std::optional<std::string> methode;
    std::regex pfad;
    std::string pfadText;
    std::optional<int> status;
    std::optional<std::string> koerper;
    std::string inhaltsart = "application/json";
    std::map<std::string, std::string> kopf;
    int anzahl = -1;  // -1: no end
    int ueberspringen = 0;
    int verzoegerungMs = 0;
    bool abbrechen = false;
    bool trennen = false;            // close the connection without any answer
    std::optional<std::string> roh;  // these bytes in place of an HTTP answer, then close
    double anteil = 1.0;
    std::optional<std::size_t> abbrechenNachBytes;  // model downloads: stop after so many bytes
    // A redirect's target ("Location"), "{ziel}" replaced by the request's target and
    // "{aufnahme}" by the address of its recording ("/api/v1/aufnahmen/<id>"). A target below
    // "/umgeleitet/" is served as the path after it, and no such rule redirects it again.
    std::optional<std::string> weiter;
    int getroffen = 0;
};

struct Einstellungen {
    bool fortschritt = false;         // status reads move a recording on by one step
    bool geraetAutomatisch = false;   // a new sign-in confirms itself at its first poll
    std::string geraetNutzer = "u1";  // who a sign-in confirms as when nobody says
    double geraetAblauf = 600;
    double geraetAbstand = 5;
    bool bereicheIgnorieren = false;  // model downloads answer 200 to range requests
};

class Dienst {
public:
    explicit Dienst(bool entwicklung);
    void zuruecksetzen();
    httplib::Server::HandlerResponse bearbeiten(const httplib::Request& anfrage, httplib::Response& antwort);
    std::mutex& mutex() { return mutex_; }
    std::map<std::string, std::string>& modelle() { return modelle_; }
    void basisSetzen(std::string basis) { basis_ = std::move(basis); }

private:
    // --- helpers ---------------------------------------------------------------------------
    static void json(httplib::Response& antwort, int status, const Json& koerper);
    static void fehler(httplib::Response& antwort, int status, const std::string& text,
                       const Json& mehr = {});
    void protokollieren(const httplib::Request& anfrage, const std::vector<std::string>& teile);
    const Regel* regelFuer(const httplib::Request& anfrage);
    std::string neueId(const std::string& vorsilbe) { return vorsilbe + std::to_string(++zaehler_); }
    void mandantSetzen(const Json& mandant) { mandanten_[mandant.at("id").get<std::string>()] = mandant; }
    void nutzerSetzen(const Json& nutzer);
    const Json* mandantVon(const std::string& nutzer) const;
    std::optional<std::string> angemeldet(const httplib::Request& anfrage) const;
    std::string tokenFuer(const std::string& nutzer);
    Json listenEintrag(const Aufnahme& a) const;
    static std::string naechsterStatus(const std::string& status);

    // --- the service ---------------------------------------------------------------------
    void dienen(const httplib::Request& anfrage, httplib::Response& antwort,
                const std::vector<std::string>& t);
    void geraetecode(const httplib::Request& anfrage, httplib::Response& antwort);
    void tokenAbfrage(const httplib::Request& anfrage, httplib::Response& antwort);
    Geraetesitzung* sitzungMitCode(const std::string& userCode);
    void bestaetigungsseite(const httplib::Request& anfrage, httplib::Response& antwort);
    static std::string httpText(const std::string& text);
    void ich(httplib::Response& antwort, const std::string& nutzer);
    void uebergabe(const httplib::Request& anfrage, httplib::Response& antwort);
    void portalseite(const httplib::Request& anfrage, httplib::Response& antwort);
    void anlegen(const httplib::Request& anfrage, httplib::Response& antwort, const std::string& nutzer);
    void liste(httplib::Response& antwort, const std::string& nutzer);
    void stueck(const httplib::Request& anfrage, httplib::Response& antwort, Aufnahme& a,
                const std::string& spur, const std::string& seq, const std::string& nutzer);
    void notizen(const httplib::Request& anfrage, httplib::Response& antwort, Aufnahme& a);
    void fertig(const httplib::Request& anfrage, httplib::Response& antwort, Aufnahme& a);
    void transkript(const httplib::Request& anfrage, httplib::Response& antwort, Aufnahme& a);
    void fortsetzen(httplib::Response& antwort, Aufnahme& a);
    void liveFrage(const httplib::Request& anfrage, httplib::Response& antwort, Aufnahme& a,
                   const std::string& nutzer);
    void modell(const httplib::Request& anfrage, httplib::Response& antwort, const std::string& datei);

    // --- control ----------------------------------------------------------------------------
    void steuern(const httplib::Request& anfrage, httplib::Response& antwort,
                 const std::vector<std::string>& t);
    Regel regelAus(const Json& k);
    Json zustand() const;
    void beispieleAnlegen();

    bool entwicklung_;
    std::string basis_;
    std::mutex mutex_;
    std::mt19937 zufall_{std::random_device{}()};
    int zaehler_ = 0;
    Einstellungen einstellungen_;
    std::deque<std::string> geplanteAntworten_;
    std::map<std::string, Json> nutzer_;
    std::map<std::string, Json> mandanten_;
    std::map<std::string, std::string> tokens_;
    std::map<std::string, Geraetesitzung> sitzungen_;
    std::map<std::string, Aufnahme> aufnahmen_;
    std::map<std::string, Json> listenEintraege_;
    std::map<std::string, Json> termine_;
    std::map<std::string, std::string> einmal_;
    std::vector<Json> uebergaben_;
    std::vector<Json> anfragen_;
    std::deque<Regel> regeln_;
    std::map<std::string, std::string> modelle_;
};

}  // namespace quendira::testdienst
