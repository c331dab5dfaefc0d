#pragma once

// Use:
//   Rekorder r(id, tresor, ablage, abStueck, beiStueck, tonsystem);  // PulseTonsystem in the program
//   r.setzeAbnehmer(live);                  // optional, any time: the live transcript's feed
//   r.starten();                            // off the recorder's queue; throws RekorderFehler
//   r.pegel(); r.stille();                  // while it runs, from any thread
//   r.pausieren(); r.fortsetzen();
//   r.speicher();                           // any time: what has not reached the disk
//   AufnahmeErgebnis e = r.beenden();       // chunks, hashes and gaps for the record
//   e = r.nachholen();                      // after the stop, while chunks wait in memory

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "kit/Ablage.h"
#include "kit/Tresor.h"
#include "kit/erfassung/Aufnahmewerte.h"
#include "kit/erfassung/StueckSchreiber.h"
#include "kit/erfassung/Tonquelle.h"

namespace quendira {

// Records one recording as two tracks, the system sound and the microphone, each cut into
// sealed 30-second chunks by its own writer. Every state change, buffer, device event and rebuild
// runs on the recorder's serial queue "quendira.rekorder"; the sound server's threads only copy
// buffers onto it. A changed default device or a failed stream rebuilds that side alone, 0.3 s
// after the last such event, and retries every second while building fails.
class Rekorder {
public:
    static constexpr double rate = 48000.0;
    static constexpr double stueckSekunden = 30.0;
    static constexpr float stilleUnterDb = -50.0f;

    using Uhr = std::function<double()>;  // host time in seconds; tests bring their own

    Rekorder(std::string aufnahmeId, Tresor tresor, Ablage& ablage,
             std::map<std::string, std::int64_t> abStueck, StueckSchreiber::BeiStueck beiStueck,
             std::shared_ptr<Tonsystem> tonsystem, Uhr uhr = nullptr);
    // Tears down whatever runs: after a failed start the streams, listeners, timers and the
    // writers' journals; a recorder dropped while running is stopped first, so nothing is lost.
    ~Rekorder();

    Rekorder(const Rekorder&) = delete;
    Rekorder& operator=(const Rekorder&) = delete;

    // Builds the microphone side, then the system side, then the device listeners; throws the
    // first RekorderFehler. Never call it from the recorder's queue.
    void starten();
    void pausieren();   // returns at once; idempotent
    void fortsetzen();  // returns at once; idempotent
    // Closes the open chunks (retrying those whose storing failed) and reports; blocks.
    AufnahmeErgebnis beenden();
    // After the stop: stores the chunks that the disk refused so far and that wait in memory;
    // the stop's result with the hashes of those stored meanwhile. Blocks.
    AufnahmeErgebnis nachholen();
    // Whether chunks, journals and notes reach the disk; any thread.
    Speicherstand speicher() const;

    Pegel pegel() const;  // any thread
    StilleStand stille() const;
    std::string stilleBericht() const;
    void setzeAbnehmer(std::shared_ptr<TonAbnehmer> abnehmer);  // any thread, also while recording

    // For the scripted test run: rebuilds both sides at once with the reason
    // "Test: Gerätewechsel nachgestellt", without the debounce.
    void geraetewechselNachstellen();

    // Waits until everything posted to the queue so far has run (tests).
    bool leeren(std::chrono::milliseconds hoechstens);

private:
    struct Inneres;
    std::unique_ptr<SerielleSchlange> q_;
    std::shared_ptr<Inneres> innen_;
    std::shared_ptr<Speicherlage> lage_;
};

}  // namespace quendira
