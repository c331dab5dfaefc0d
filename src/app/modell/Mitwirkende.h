#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoro/QCoroTask>

#include "kit/Tresor.h"
#include "kit/dienst/Ich.h"
#include "kit/dienst/Schnittstelle.h"
#include "kit/dienst/Termin.h"
#include "kit/geraet/GeraetVerarbeitung.h"

namespace quendira {

class Ablage;
class AppModell;
class Aufnahmeleiste;
class MeetingHinweis;
class Schluesselbund;
class Uhr;
class Vorgaben;
struct Aufnahme;
struct UebertragungsStand;

using KontenKarte = std::map<std::string, Schnittstelle>;  // account id -> client

// What the model asks of the upload queue. The kit's queue is adapted to it in the program
// (`UebertragungsSchlange`, Programm.cpp);
// tests put in one that records what it was given.
class Hochladeschlange {
public:
    virtual ~Hochladeschlange() = default;
    virtual void starten() = 0;
    virtual void anstossen() = 0;
    virtual void setzeKonten(KontenKarte konten, std::optional<std::string> aktiv) = 0;
    virtual UebertragungsStand stand() = 0;
    virtual void statusAktualisieren() = 0;
};

// What the model asks of the on-device queue; the program adapts the kit's actor to it
// (`GeraeteArbeit`, Programm.cpp).
class Geraeteschlange {
public:
    virtual ~Geraeteschlange() = default;
    virtual void starten() = 0;
    virtual void anstossen() = 0;
    virtual void setzeKonten(KontenKarte konten, std::optional<std::string> aktiv) = 0;
    virtual std::optional<GeraetAnzeige> anzeige() = 0;
    virtual void abbrechen() = 0;
    virtual void fortsetzen(const std::string& aufnahmeId) = 0;
    virtual void anServerGeben(const std::string& aufnahmeId, const std::string& weg) = 0;
    virtual void modelleLaden() = 0;
    // Why this computer cannot do on-device work (GeraetVerarbeitung::hindernis); absent when it can.
    virtual std::optional<std::string> hindernis() { return std::nullopt; }
};

// The service calls the model makes itself, for one base address and token. The program
// uses the kit's REST client (`SchnittstellenDienst`, SchnittstellenDienst.h); tests may answer
// by hand.
class Dienstzugang {
public:
    virtual ~Dienstzugang() = default;
    virtual Geraetecode geraetecodeHolen() = 0;
    virtual TokenAntwort tokenAbfragen(const std::string& deviceCode) = 0;
    virtual Ich ich() = 0;
    virtual std::string einmalToken() = 0;
    virtual TerminAntwort termine() = 0;
    virtual std::vector<ServerAufnahme> aufnahmen(std::size_t limit) = 0;
    virtual Wortliste wortliste(const std::string& serverId) = 0;
    virtual FortsetzenAntwort fortsetzen(const std::string& serverId) = 0;
    // The answer to a question about the live lines; the lines' times count from `abMs` on.
    virtual std::string liveFrage(const std::string& serverId, const std::string& frage,
                                  const std::vector<LiveZeile>& zeilen, std::int64_t abMs) = 0;
};

// The speech models on disk (`ModellOrdner`, Programm.cpp).
class ModellKatalog {
public:
    virtual ~ModellKatalog() = default;
    virtual std::int64_t fehlendBytes() = 0;  // speech models of the on-device route not yet there
};

class Rekorderzugang;  // recording control brings its own recorder interface
class Livezugang;      // and its live transcript interface
struct RekorderAuftrag;
struct LiveAuftrag;

// Everything the model works with beyond its own fields, so that tests can hand in fakes and
// real parts on temporary folders. The program fills it in `programmTeile()` (Programm.cpp).
struct Mitwirkende {
    std::filesystem::path wurzel;  // data root: "konten.json", the rescue's journals
    std::shared_ptr<Ablage> ablage;
    std::shared_ptr<Schluesselbund> schluesselbund;
    std::shared_ptr<Vorgaben> vorgaben;
    std::shared_ptr<Uhr> uhr;
    std::shared_ptr<ModellKatalog> modelle;

    // The buffer key from the keychain (made when there is none); throws when that fails.
    std::function<Tresor()> tresorLaden;
    // Turns the chunks left open by the last run into stored chunks; returns their number.
    std::function<std::int64_t(const Tresor&, Ablage&)> retten;
    std::function<std::shared_ptr<Hochladeschlange>(std::shared_ptr<Ablage>, const Tresor&)> hochladen;
    // `fertig` is called by the queue after each transcript it stored, on its own thread.
    std::function<std::shared_ptr<Geraeteschlange>(std::shared_ptr<Ablage>, const Tresor&,
                                                   std::function<void()> fertig)>
        geraet;
    std::function<std::shared_ptr<Dienstzugang>(const std::string& basis,
                                                const std::optional<std::string>& token)>
        dienst;
    std::function<std::unique_ptr<Rekorderzugang>(const RekorderAuftrag&)> rekorder;
    std::function<std::unique_ptr<Livezugang>(const LiveAuftrag&)> live;

    std::function<void(std::string_view)> protokoll;
    // Hands the address to the desktop's browser; calls `misslungen` (maybe later, on the main
    // thread) with the reason when the desktop opened nothing.
    std::function<void(const std::string& adresse, std::function<void(const std::string& grund)> misslungen)>
        browserOeffnen;
    // The notification prompter and the floating bar hold the model without owning it.
    // Ends the portal's web session (cookies and site storage) when an account is signed out or
    // another becomes active; the portal's next page signs in again through the hand-over.
    std::function<void()> portalSitzungBeenden;
    std::function<std::unique_ptr<MeetingHinweis>(AppModell&)> hinweisgeber;
    std::function<std::unique_ptr<Aufnahmeleiste>(AppModell&)> leiste;
    // The scripted test run, awaited as the start-up's last step when asked for.
    std::function<QCoro::Task<>(AppModell&)> testlauf;
    // Dark menu bar? Asked on every read of the menu-bar picture.
    std::function<bool()> dunkel;
};

}  // namespace quendira
