#pragma once

// Use:
//   Uebertragung u(ablage, tresor);
//   u.setzeKonten(konten, aktiv);     // one Schnittstelle per account; again on every change
//   u.starten();                      // the loop on its own thread
//   u.anstossen();                    // after a new chunk or a finished recording: no pause
//   u.stand();                        // for the interface

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/Ablage.h"
#include "kit/Aufnahme.h"
#include "kit/Tresor.h"
#include "kit/dienst/Schnittstelle.h"

namespace quendira {

// What the interface shows of the upload. Every holder has its own copy.
struct UebertragungsStand {
    std::int64_t ausstehend = 0;               // chunk files still to upload, after the last pass
    std::optional<std::string> letzterFehler;  // absent after a pass that blocked no account
    std::optional<std::chrono::system_clock::time_point> naechsterVersuch;  // after a failed pass
    bool angemeldet = true;  // the active account has a client, its token holds
    // Per local recording id, the answer to its last finish report: 202 accepted, 400 chunks missing.
    std::map<std::string, int> fertigCodes;
};

// The pause between two passes. The loop calls `warte` with its own lock held and its own
// condition variable; `ende` turns true when a nudge or a change of accounts ends the pause,
// and the pause must then end at once. Tests put in one that records the pauses instead.
class UebertragungsPause {
public:
    virtual ~UebertragungsPause() = default;
    virtual void warte(std::unique_lock<std::mutex>& sperre, std::condition_variable& wecker,
                       std::chrono::duration<double> dauer, const std::function<bool()>& ende) = 0;
};

// The one upload queue of the program. In passes over the store's records it brings every
// recording to the service of its account: creates it there, uploads its sealed chunks one by
// one, sends the notes, reports the end, uploads a transcript made on this computer or reports
// the hand-over to a server route, and follows the service's processing status. Failed passes
// back off 1, 2, 4 ... 60 s; good ones pause 5 s; a nudge ends any pause at once.
//
// Public operations run one at a time under one mutex that is never held across a network call;
// what a recording has reached lives only in its record and its files, and every decision after
// a call is taken on the record read afresh, because the recorder, the model and the on-device
// queue change the same records meanwhile.
// Uebertragung.cpp holds the loop and its passes, UebertragungAufnahme.cpp what one recording
// goes through with the service, its chunk upload with the helpers that prepare the next chunk
// (`Vorholer`) and confirm the uploaded ones in batches (`Bestaetiger`).
class Uebertragung {
public:
    struct Uhr {
        std::function<std::chrono::system_clock::time_point()> jetzt;  // for `naechsterVersuch`
        std::shared_ptr<UebertragungsPause> pause;                     // default: the real pause
        // Tests: called after each step of the repair of a chunk that no longer opens (1 gap
        // noted, 2 original kept aside, 3 stand-in's hash noted, 4 stand-in in place), so that
        // a test process can die there as a crash would.
        std::function<void(int)> ersatzSchritt;
    };

    Uebertragung(Ablage& ablage, Tresor tresor, Uhr uhr = {});
    ~Uebertragung();  // ends the loop (a pass under way finishes its current call first) and joins

    Uebertragung(const Uebertragung&) = delete;
    Uebertragung& operator=(const Uebertragung&) = delete;

    UebertragungsStand stand() const;

    // Account key (server address, "|", user id) to client; a running pass takes the new clients
    // for every record still ahead of it. Wakes the loop like `anstossen`.
    void setzeKonten(std::map<std::string, Schnittstelle> konten, std::optional<std::string> aktiv);

    void starten();    // starts the loop once; later calls do nothing
    void anstossen();  // ends the pause at once and forgets the failed passes

    // Polls the processing status of the newest ten reported recordings until "ready" or
    // "failed". Errors change nothing and are not reported.
    void statusAktualisieren();

    // One pass over all records, as the loop runs it; false when an error of a failing kind
    // occurred. Passes never overlap.
    bool durchlauf();

    // Whether the queue still has work on a record.
    static bool offen(const Aufnahme& aufnahme);

private:
    void laufen(std::stop_token halt);
    void imPortalGeloescht(const std::string& id);
    void geloeschteAufraeumen();
    bool dienstFehler(const Aufnahme& a, const std::string& konto, const SchnittstellenFehler& f);
    void bearbeite(const Aufnahme& aufnahme, const Schnittstelle& api);
    std::optional<std::string> serverAnlegen(const Aufnahme& aufnahme, const Schnittstelle& api);
    void notizenSenden(const Aufnahme& a, const std::string& sid, const Schnittstelle& api);
    void fehlendVermerken(const std::string& id, const FertigAntwort& antwort);
    void geraetNachFertig(const Aufnahme& aufnahme, const std::string& sid, const Schnittstelle& api);
    void anServerAbgeben(const Aufnahme& a, const std::string& sid, const Schnittstelle& api);

    enum class Hochladen { weiter, keinTon, halt, schluessel };
    Hochladen stueckeHochladen(const std::string& id, const std::string& sid, const Schnittstelle& api);
    struct Unlesbar {
        StueckId stueck;
        std::string grund;
    };
    bool unlesbareErsetzen(const std::string& id, const std::vector<Unlesbar>& stuecke, bool gelesen);
    bool schluesselPasstWieder(const std::string& id, const StueckId& erstes);
    bool bestaetigtGeloescht(const Aufnahme& aufnahme);
    std::optional<Schnittstelle> kundeFuer(const Aufnahme& aufnahme) const;
    std::string kontoVon(const Aufnahme& aufnahme) const;
    std::int64_t pauseNachFehlschlag() const;  // seconds, with the count before this pass

    Ablage& ablage_;
    const Tresor tresor_;
    std::function<std::chrono::system_clock::time_point()> jetzt_;
    std::shared_ptr<UebertragungsPause> pause_;
    std::function<void(int)> ersatzSchritt_;

    mutable std::mutex mutex_;
    std::condition_variable wecker_;
    bool geweckt_ = false;
    int fehlversuche_ = 0;
    UebertragungsStand stand_;
    std::map<std::string, Schnittstelle> konten_;
    std::optional<std::string> aktiv_;

    std::mutex durchlaufSperre_;
    std::atomic<bool> halt_{false};  // the destructor runs: no further chunk or record
    std::jthread schleife_;
};

}  // namespace quendira
