#pragma once

// The application model: the one object on the main thread that the windows, menus and
// notifications read, and the only one that reaches the kit.
//
// What it holds: observed fields, declared below with QUENDIRA_FELD (getter, setter `setzeX`,
// in-place `aendereX`); each assignment that changes a field emits `geaendert` with its name.
// Settings are read and stored through the key table in Vorgaben.h (`einstellung`,
// `einstellen`).
// Its subjects, each defined in its own file:
//   AppModell.cpp          creation, start-up, timers, refresh, settings and log
//   AppModellKonten.cpp    accounts and the device-code sign-in, profile, recent recordings,
//                          calendar, portal addresses
//   AppModellAufnahme.cpp  recording control (start, pause, stop, notes), auto-stop,
//                          on-device actions
//   AppModellLive.cpp      the running recording's live transcript and the questions about it
//   AppModellSpeicher.cpp  what of a recording has not reached the disk, and its retries
// What it works with: `Mitwirkende` (Mitwirkende.h) bundles the kit parts, the service client
// and the desktop's callbacks, so tests hand in fakes; the floating bar and the prompter are the
// bases in Aufnahmeleiste.h and MeetingHinweis.h, which the windows implement.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QCoro/QCoroTask>
#include <QObject>

#include "app/Befehlszeile.h"
#include "app/modell/Auftrag.h"
#include "app/modell/FensterId.h"
#include "app/modell/Konten.h"
#include "app/modell/Livezugang.h"
#include "app/modell/Mitwirkende.h"
#include "app/modell/Rekorderzugang.h"
#include "app/modell/Vorgaben.h"
#include "kit/Aufnahme.h"
#include "kit/SerielleSchlange.h"
#include "kit/Tresor.h"
#include "kit/dienst/Ich.h"
#include "kit/dienst/Schnittstelle.h"
#include "kit/dienst/Termin.h"
#include "kit/dienst/Uebertragung.h"
#include "kit/erfassung/Aufnahmewerte.h"
#include "kit/geraet/GeraetVerarbeitung.h"

namespace quendira {

enum class AufnahmeZustand { ruhe, laeuft, pausiert };

// A question asked during a recording; without `antwort` and `fehler` it waits for the service.
struct LiveFrage {
    std::string id;  // a fresh UUID
    std::string frage;
    std::int64_t beiMs = 0;
    std::optional<std::string> antwort;
    std::optional<std::string> fehler;
    bool operator==(const LiveFrage&) const = default;
};

// What a new recording's record is made from (`AppModell::aufnahmeAnlegen`).
struct Aufnahmewunsch {
    std::string id;
    std::string titel;  // as typed; a blank one gives the standard title
    std::chrono::system_clock::time_point beginn;
    std::optional<std::string> terminId;
    std::optional<std::string> konto;
    // The active account's routes, and whether the user's choice (or else the account's
    // default) is this computer, for routes that leave it open.
    std::optional<Ich::Wege> wege;
    bool hierGewuenscht = false;
    // Continuing a recording of the service: the earlier part and the service's answer.
    std::optional<ServerAufnahme> fortsetzen;
    std::optional<FortsetzenAntwort> weiter;
};

// The page the portal window shows. A new value always carries a fresh id, so that setting
// the same path again still makes the window load it.
struct PortalZiel {
    std::string pfad = "/";
    std::string id;
    static PortalZiel neu(std::string pfad);
    bool operator==(const PortalZiel&) const = default;
};

// The one model of the application. It lives on the main thread: every read, write and
// operation happens there, and its jobs continue there after each wait. Views read its fields
// and listen to `geaendert`, which names the field; they change it only through its setters
// and operations.
class AppModell : public QObject {
    Q_OBJECT

public:
    // The observed fields, as `geaendert` names them.
    enum class Feld {
        server,
        konten,
        aktivId,
        token,
        ich,
        abmeldenFrage,
        hinweis,
        geraetecode,
        anmeldeMeldung,
        meldeAn,
        zustand,
        titel,
        laufzeit,
        pegel,
        welle,
        aufnahmen,
        serverAufnahmen,
        stand,
        fehlermeldung,
        termine,
        leistenText,
        kalenderStatus,
        vorgemerkt,
        fortsetzenVon,
        fensterWunsch,
        stichpunkte,
        geraetAnzeige,
        modelleFehlen,
        liveStand,
        liveFragen,
        autostoppBis,
        autostoppMinuten,
        portalZiel,
        browserFehlt,
        speicherWarnung,
    };
    Q_ENUM(Feld)

    // The built-in service address, used when neither "--server" nor the settings name one.
    static constexpr const char* eingebauterServer = "https://app.quendira.de/";

    // Creates the model and runs its creation steps; the start-up job and the timers run once
    // the main loop is free. `befehle` are the process arguments, copied before Qt saw them.
    AppModell(Mitwirkende teile, Befehlszeile befehle, QObject* eltern = nullptr);
    ~AppModell() override;

    // ---- observed fields -------------------------------------------------------------------
#define QUENDIRA_FELD(Typ, name, Name, immer)                  \
public:                                                        \
    const Typ& name() const {                                  \
        return name##_;                                        \
    }                                                          \
    void setze##Name(Typ wert) {                               \
        zuweisen<immer>(name##_, std::move(wert), Feld::name); \
    }                                                          \
    /* A change in place always notifies. */                   \
    template <typename Aenderung>                              \
    void aendere##Name(Aenderung&& aenderung) {                \
        aenderung(name##_);                                    \
        gemeldet(Feld::name);                                  \
    }                                                          \
                                                               \
private:                                                       \
    Typ name##_

    QUENDIRA_FELD(std::string, server, Server, false);
    QUENDIRA_FELD(std::vector<Konto>, konten, Konten, false);
    QUENDIRA_FELD(std::optional<std::string>, aktivId, AktivId, false);
    QUENDIRA_FELD(std::optional<std::string>, token, Token, false);
    QUENDIRA_FELD(std::optional<Ich>, ich, Ich, true);
    QUENDIRA_FELD(std::optional<Konto>, abmeldenFrage, AbmeldenFrage, false);
    QUENDIRA_FELD(std::optional<std::string>, hinweis, Hinweis, false);
    QUENDIRA_FELD(std::optional<Geraetecode>, geraetecode, Geraetecode, true);
    QUENDIRA_FELD(std::optional<std::string>, anmeldeMeldung, AnmeldeMeldung, false);
    QUENDIRA_FELD(bool, meldeAn, MeldeAn, false) = false;
    QUENDIRA_FELD(AufnahmeZustand, zustand, Zustand, false) = AufnahmeZustand::ruhe;
    QUENDIRA_FELD(std::string, titel, Titel, false);
    QUENDIRA_FELD(double, laufzeit, Laufzeit, false) = 0;
    QUENDIRA_FELD(Pegel, pegel, Pegel, true);
    QUENDIRA_FELD(std::vector<Pegel>, welle, Welle, true);
    QUENDIRA_FELD(std::vector<Aufnahme>, aufnahmen, Aufnahmen, true);
    QUENDIRA_FELD(std::vector<ServerAufnahme>, serverAufnahmen, ServerAufnahmen, false);
    QUENDIRA_FELD(UebertragungsStand, stand, Stand, true);
    QUENDIRA_FELD(std::optional<std::string>, fehlermeldung, Fehlermeldung, false);
    QUENDIRA_FELD(std::vector<Termin>, termine, Termine, false);
    QUENDIRA_FELD(std::optional<std::string>, leistenText, LeistenText, false);
    QUENDIRA_FELD(std::optional<std::string>, kalenderStatus, KalenderStatus, false);
    QUENDIRA_FELD(std::optional<Termin>, vorgemerkt, Vorgemerkt, false);
    QUENDIRA_FELD(std::optional<ServerAufnahme>, fortsetzenVon, FortsetzenVon, false);
    QUENDIRA_FELD(std::optional<FensterId>, fensterWunsch, FensterWunsch, false);
    QUENDIRA_FELD(std::vector<Stichpunkt>, stichpunkte, Stichpunkte, false);
    QUENDIRA_FELD(std::optional<GeraetAnzeige>, geraetAnzeige, GeraetAnzeige, false);
    QUENDIRA_FELD(std::int64_t, modelleFehlen, ModelleFehlen, false) = 0;
    QUENDIRA_FELD(std::optional<LiveStand>, liveStand, LiveStand, false);
    QUENDIRA_FELD(std::vector<LiveFrage>, liveFragen, LiveFragen, false);
    QUENDIRA_FELD(std::optional<std::chrono::system_clock::time_point>, autostoppBis, AutostoppBis, false);
    QUENDIRA_FELD(std::int64_t, autostoppMinuten, AutostoppMinuten, false) = 0;
    QUENDIRA_FELD(PortalZiel, portalZiel, PortalZiel, false);
    // The last address the desktop did not open in a browser, offered for copying; none once
    // the user has seen it.
    QUENDIRA_FELD(std::optional<std::string>, browserFehlt, BrowserFehlt, false);
    // The recording bar's few words while a recording's audio does not reach the disk
    // ("Datenträger voll"); the popover and a notification give the whole text.
    QUENDIRA_FELD(std::optional<std::string>, speicherWarnung, SpeicherWarnung, false);
#undef QUENDIRA_FELD

public:
    // What an address must be to go to the browser: a web address (http or https with a
    // host), or only an encrypted one (a meeting's join address).
    enum class BrowserRegel { web, nurHttps };
    // The one way to the desktop's browser for every window and menu: opens `adresse` when it
    // follows `regel`, else opens nothing and returns false. When the desktop opens nothing
    // (no browser set up), the address is logged without its query and offered for copying
    // (`browserFehlt`); a hand-over address is offered as the plain address of its page.
    bool imBrowser(const std::string& adresse, BrowserRegel regel = BrowserRegel::web);
    // The same rule on its own.
    static bool browserTauglich(const std::string& adresse, BrowserRegel regel);

public:
    // ---- derived values --------------------------------------------------------------------
    // The menu-bar picture's resource name for the state and the bar's appearance.
    std::string symbol() const;
    std::optional<Konto> aktiv() const;
    // `server` without blanks and tabs around it, when it is an absolute address; else the
    // built-in address.
    std::string anmeldeURL() const;
    bool laeuftAufnahme() const {
        return zustand_ != AufnahmeZustand::ruhe;
    }

    // ---- plain fields other components read ------------------------------------------------
    const Befehlszeile& befehle() const {
        return befehle_;
    }
    const std::vector<Aufnahme>& lokalAlle() const {
        return lokalAlle_;
    }
    const std::shared_ptr<Ablage>& ablage() const {
        return teile_.ablage;
    }
    const std::optional<Tresor>& tresor() const {
        return tresor_;
    }
    const std::shared_ptr<Hochladeschlange>& uebertragung() const {
        return uebertragung_;
    }
    const std::shared_ptr<Geraeteschlange>& geraet() const {
        return geraet_;
    }
    // The running recording's recorder, absent when none runs (the test run's device change).
    const std::shared_ptr<Rekorderzugang>& rekorder() const {
        return rekorder_;
    }
    // The running recording's live transcript, absent without one (and after the stop).
    Livezugang* live() const {
        return live_.get();
    }
    std::int64_t liveAbMs() const {
        return liveAbMs_;
    }
    Uhr& uhr() const {
        return *teile_.uhr;
    }
    Aufnahmeleiste& leiste();
    MeetingHinweis* meetingHinweis() const {
        return meetingHinweis_.get();
    }
    std::int64_t taktZaehler() const {
        return taktZaehler_;
    }

    // A sleep on the model's clock for its jobs and for the jobs of the test run; it ends,
    // throwing, when the model goes. Keep it in a named variable and await that.
    Schlaf schlafen(Uhr::Dauer dauer) {
        return Schlaf(wache_.zustand(), *teile_.uhr, dauer);
    }

    // ---- settings, log, data root -----------------------------------------------------------
    // The user's settings by the key table in Vorgaben.h (`einstellung::…`).
    template <typename E>
    auto einstellung(const E& e) const {
        return teile_.vorgaben->lies(e);
    }
    template <typename E, typename T>
    void einstellen(const E& e, const T& wert) {
        teile_.vorgaben->setze(e, wert);
    }
    // One line in the program's log (the collaborators' log when they bring one).
    void protokoll(const std::string& text) const;
    // The data root: "konten.json", the rescue's journals, "protokoll.log".
    const std::filesystem::path& wurzel() const {
        return teile_.wurzel;
    }

    // ---- recording request ------------------------------------------------------------------
    void aufnahmeAnfragen();

    // ---- refresh -----------------------------------------------------------------------------
    QCoro::Task<> aktualisieren();

    // ---- accounts, sign-in, lists, calendar, portal (AppModellKonten.cpp) ---------------------
    // One row of the recent-recordings list.
    struct Eintrag {
        std::string id;  // local record id, or the service's id for a row from the service list
        std::string titel;
        std::chrono::system_clock::time_point beginn;
        std::string status;
        std::optional<std::string> serverId;
        bool operator==(const Eintrag&) const = default;
    };

    void anmelden(bool browserOeffnen);
    void anmeldenAbbrechen();
    void wechseln(const std::string& zu);
    void abmeldenAnfragen(const Konto& konto);
    void abmelden(const Konto& konto);
    std::int64_t offeneAufnahmen(const Konto& konto) const;
    std::int64_t wartenAufAnmeldung() const;
    QCoro::Task<> kontenAuffrischen();
    QCoro::Task<> ichLaden();
    void zeigeHinweis(const std::string& text);
    QCoro::Task<> listeLaden();
    std::vector<Eintrag> eintraege() const;
    std::optional<ServerAufnahme> fortsetzbar(const Eintrag& eintrag) const;
    QCoro::Task<> termineLaden();
    void termineAuffrischen();
    std::vector<Termin> naechsteTermine() const;
    std::optional<Termin> laufenderTermin() const;
    void meetingAufnehmen();
    void terminAufnehmen(const std::string& terminId);
    void leistenTextAuffrischen();
    // The text beside the menu-bar icon for that moment: the next event within the hour.
    std::optional<std::string> leistenTermin(std::chrono::system_clock::time_point jetzt) const;
    void notizOeffnen(const Eintrag& eintrag);
    // The portal at `pfad` (a path of the portal, "/" its start page), or the accounts window
    // while no account is signed in.
    void portalOderAnmelden(const std::string& pfad);
    // The portal page of one recording of the service.
    void aufnahmeImPortal(const std::string& serverId);
    QCoro::Task<std::string> portalAdresse(std::string pfad);
    // Takes over a token of the older single-account form (keychain "token <server>").
    QCoro::Task<std::optional<Konto>> altenTokenUebernehmen(std::string server);

    // ---- recording control, auto-stop, on-device actions (AppModellAufnahme.cpp), live
    // transcript and questions (AppModellLive.cpp) ----------------------------------------------
    // Returns a message for the user when the recording does not start.
    QCoro::Task<std::optional<std::string>> starten(std::string titel, bool einwilligung,
                                                    std::optional<Termin> termin,
                                                    std::optional<bool> aufDemGeraet,
                                                    std::optional<ServerAufnahme> fortsetzen);
    void pause();
    void fortsetzen();
    QCoro::Task<> beenden();
    // Before the program ends: the question for the user (German) while audio of a recording
    // lies only in memory because the disk refuses it, saying how much would be lost; none when
    // quitting loses nothing. `endeOhneFrage` logs that loss for an end that cannot ask (`wie`:
    // "Abmeldung", "Beenden").
    std::optional<std::string> beendenFrage() const;
    void endeOhneFrage(const std::string& wie);
    void notieren(const std::string& text);
    void takt();
    void liveFrageStellen(const std::string& frage);
    bool geraetStandard() const;
    bool geraetWaehlbar() const;
    // Why on-device work cannot run on this computer (its processor); then it is neither offered
    // nor continued.
    std::optional<std::string> geraetHindernis() const;
    std::vector<Aufnahme> unterbrochen() const;
    void geraetAbbrechen();
    void geraetFortsetzen(const Aufnahme& aufnahme);
    void geraetAnServer(const Aufnahme& aufnahme);
    void modelleLaden();
    // Whether one of the four on-device actions is still under way, its closing refresh included:
    // until then the records may not show what the action did.
    bool geraetAuftragLaeuft() const {
        return *geraetAuftraege_ > 0;
    }
    // The answers to an open auto-stop question; both do nothing without one.
    void autostoppWeiter(const std::string& grund);
    void autostoppBeenden();

    // The record a start stores before the recorder runs: cleaned title, on-device route, and
    // for a continuation the chunk numbers to go on from and the pause as a gap on each track.
    static Aufnahme aufnahmeAnlegen(const Aufnahmewunsch& wunsch);

    // ---- texts -------------------------------------------------------------------------------
    // "Aufnahme " and the date in the current locale's numeric date and short time.
    static std::string standardTitel(std::chrono::system_clock::time_point zeit);

signals:
    void geaendert(AppModell::Feld feld);
    // A setting changed, after the model's own reaction to it; for what the program keeps
    // outside the model (the hot key).
    void eingestellt(const QString& schluessel);

private:
    friend class AppModellPruefer;

    // Fields without an equality of their own (`immer`) notify on every assignment.
    template <bool immer, typename T>
    void zuweisen(T& ziel, T wert, Feld feld) {
        bool anders = true;
        if constexpr (!immer) anders = !(ziel == wert);
        ziel = std::move(wert);
        if (anders) emit geaendert(feld);
        nachZuweisung(feld, anders);
    }
    void gemeldet(Feld feld) {
        emit geaendert(feld);
        nachZuweisung(feld, true);
    }
    void nachZuweisung(Feld feld, bool anders);
    void einstellungGeaendert(const QString& schluessel);

    void erschaffen();
    std::string sprache() const;
    QCoro::Task<> hochfahren();
    void langsamerTakt();
    QCoro::Task<> zwanzigSekunden();
    QCoro::Task<> geraetFortschritt();
    QCoro::Task<std::optional<GeraetAnzeige>> geraetAnzeigeHolen();
    QCoro::Task<> nachAktivierung();
    std::optional<Konto> ausAlterZuordnung(const std::string& token, const std::string& beschreibung);
    void aktivSetzen(std::optional<std::string> id);
    void portalSitzungBeenden();
    void eintragen(const Konto& konto, bool aktivieren);
    void kontenSichern();
    // Whether the keychain truly holds no token item for the account; false when the keychain
    // fails or holds the item locked.
    bool tokenFehlt(const Konto& konto) const;
    KontenKarte kontenKarte() const;
    // The device-code sign-in job; `fassung` is the value of `anmeldeFassung_` it started with.
    // It ends through `anmeldungVorbei`, however it ends.
    QCoro::Task<> anmeldung(std::uint64_t fassung, bool browserOeffnen);
    void anmeldungVorbei();
    // One call of the sign-in on a worker: its value, or nothing when it failed (reported as
    // the sign-in's failure) or when a newer sign-in or a cancel came meanwhile.
    template <typename T>
    QCoro::Task<std::optional<T>> anmeldeSchritt(std::uint64_t fassung, std::function<T()> arbeit);
    // The active account's server when it is an address, else `anmeldeURL`.
    std::string basisFuer(const std::optional<Konto>& konto) const;
    std::shared_ptr<Dienstzugang> dienstFuer(const std::optional<Konto>& konto,
                                             const std::optional<std::string>& token) const;

    // Recording control (AppModellAufnahme.cpp).
    double laufzeitJetzt() const;
    // The steps of `starten`.
    QCoro::Task<std::variant<FortsetzenAntwort, std::string>> fortsetzenErfragen(std::string id);
    void startProtokollieren(const Aufnahme& aufnahme);
    QCoro::Task<std::variant<std::shared_ptr<Rekorderzugang>, std::string>> rekorderStarten(
        Aufnahme aufnahme);
    void laufendSetzen(const Aufnahme& aufnahme, std::int64_t abMs, const std::optional<Termin>& termin);
    QCoro::Task<std::optional<std::string>> startFehlgeschlagen(Aufnahme aufnahme, std::string fehler);
    QCoro::Task<> notizSichern(std::string id, Stichpunkt notiz);
    // What reaches the disk (AppModellSpeicher.cpp): the recording's state told to the user,
    // the stop's result written into the record, and the chunks that wait in memory after it.
    QCoro::Task<std::optional<std::string>> datensatzAnlegen(Aufnahme aufnahme);  // the error text
    Speicherstand speicherGesamt() const;  // the running recording's and those that wait
    QCoro::Task<> markeAbschliessen(std::string id);
    void speicherPruefen(const Speicherstand& stand);
    QCoro::Task<> ergebnisEintragen(std::string id, AufnahmeErgebnis ergebnis, Speicherstand stand);
    QCoro::Task<> nachholen();
    void nachholenPlanen(const std::string& id, std::shared_ptr<Rekorderzugang> rekorder);
    // `fortschrittSuchen`: the step starts work whose progress may come only after the refresh.
    QCoro::Task<> geraetAuftrag(std::function<void(Geraeteschlange&)> schritt,
                                bool fortschrittSuchen = false);
    void geraetTaktStarten();
    void autostoppPruefen();
    // Live transcript (AppModellLive.cpp).
    void liveStarten(Rekorderzugang& rekorder, const std::string& aufnahmeId, std::int64_t abMs);
    void liveTakt();
    void liveBeenden();
    QCoro::Task<> liveFrageSenden(std::string id, std::string aufnahmeId, std::string frage,
                                  std::vector<LiveZeile> zeilen, std::int64_t abMs,
                                  std::shared_ptr<Dienstzugang> dienst);

    // Awaitables bound to this model's guard. Keep them in a named variable and await that:
    // GCC 12 destroys some temporaries of a co_await expression twice.
    template <typename T>
    Nebenbei<T> nebenbei(std::function<T()> arbeit) {
        return Nebenbei<T>(wache_.zustand(), std::move(arbeit));
    }

    Mitwirkende teile_;
    Befehlszeile befehle_;
    std::unique_ptr<Aufnahmeleiste> leiste_;
    std::unique_ptr<MeetingHinweis> meetingHinweis_;
    std::shared_ptr<Livezugang> live_;
    std::int64_t liveFassung_ = -1;
    std::int64_t liveAbMs_ = 0;
    double autostoppVerbraucht_ = 0;
    double autostoppTonVorher_ = 0;
    std::vector<Aufnahme> lokalAlle_;
    std::optional<std::string> aktuelleId_;
    std::shared_ptr<Rekorderzugang> rekorder_;
    // Stopped recordings whose chunks wait in memory for the disk, by record id.
    std::map<std::string, std::shared_ptr<Rekorderzugang>> wartend_;
    std::unique_ptr<Uhr::Wecker> nachholTakt_;
    bool holtNach_ = false;
    Speicherstand speicherGemeldet_;
    bool startetGerade_ = false;  // a start is between its checks and its end
    std::chrono::system_clock::time_point beginn_;
    std::optional<std::chrono::system_clock::time_point> pausiertSeit_;
    double pausiertGesamt_ = 0;
    double dauerVorher_ = 0;
    std::unique_ptr<Uhr::Wecker> schnellTakt_;
    std::unique_ptr<Uhr::Wecker> langsamTakt_;
    std::int64_t taktZaehler_ = 0;
    std::optional<Tresor> tresor_;
    std::shared_ptr<Hochladeschlange> uebertragung_;
    std::shared_ptr<Geraeteschlange> geraet_;
    std::shared_ptr<int> geraetAuftraege_ = std::make_shared<int>(0);  // shared: a job may outlive the model
    std::unique_ptr<Uhr::Wecker> geraetTakt_;
    std::chrono::system_clock::time_point termineGeholt_;
    std::uint64_t anmeldeFassung_ = 0;           // counts sign-ins and cancels; an older job sees it moved
    std::optional<std::string> anmeldeAdresse_;  // the running sign-in's page, sent to the browser
    std::vector<std::unique_ptr<Uhr::Wecker>> dauerTakte_;  // the 20 s, 30 s and 300 s timers
    // Hands the client maps to the queues one after another, in the order they were made.
    std::unique_ptr<SerielleSchlange> verteiler_ = std::make_unique<SerielleSchlange>("quendira.konten");
    Wache wache_;  // last member: ends the jobs before anything they could reach goes
};

}  // namespace quendira
