#pragma once

// Use:
//   auto live = std::make_shared<LiveTranskript>(LiveTranskript::standardEinstellung(), wortliste, laden);
//   live->starten();                        // models, word list, then the 0.4 s tick
//   rekorder.setzeAbnehmer(live);           // the recorder feeds it through `ton`
//   live->stand(); live->text();            // the published lines, from any thread
//   live->aussetzen(true / false);
//   live->beenden();                        // never blocks; drop it afterwards

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/SerielleSchlange.h"
#include "kit/erfassung/Aufnahmewerte.h"
#include "kit/geraet/GeraetTon.h"
#include "kit/geraet/LiveStand.h"
#include "kit/geraet/LiveText.h"
#include "kit/geraet/Modelle.h"
#include "kit/geraet/Whisper.h"

namespace quendira {

// The live transcript of a running recording: per track a rolling buffer of 16 kHz mono samples,
// fed by the recorder; every 0.4 s a tick on the queue "quendira.live" runs whisper-cli over at
// most one due track and turns its segments into committed and provisional lines, by the rules
// of LiveText.
// The timer and every task are owned by the engine's queue, which goes first when it is released,
// so no task outlives it; the job threads of the word list and the download hold only their slot.
// LiveTranskript.cpp holds the engine, LiveTranskriptVorbereitung.cpp the model download and the
// word list.
class LiveTranskript : public TonAbnehmer {
public:
    static constexpr std::int64_t rate = LiveText::rate;

    struct Wortliste {
        std::vector<std::string> eintraege;
        std::string sprache;
    };
    // Both are called on a job thread of their own. The word list never fails (nothing instead);
    // the download reports (loaded, total) from any thread and throws an error fit for the user.
    using WortlisteHolen = std::function<std::optional<Wortliste>()>;
    using Fortschritt = std::function<void(std::int64_t geladen, std::int64_t gesamt)>;
    using ModelleLaden = std::function<void(const Fortschritt&)>;

    // What a test replaces: the host clock in seconds, the timer (without it the caller ticks
    // with `ticken`), the converter of a track's mono buffer at its own rate to 16 kHz, the
    // missing live models, the data root for the work folders, the word list's time limit.
    struct Teile {
        std::function<double()> uhr;
        bool takt = true;
        std::function<std::vector<float>(Spur, std::span<const float> mono, double rate)> wandeln;
        std::function<std::vector<Modell>()> fehlendeModelle;
        std::optional<std::filesystem::path> wurzel;
        std::chrono::milliseconds wortlisteFrist{10000};
    };

    LiveTranskript(WhisperEinstellung einstellung, WortlisteHolen wortliste, ModelleLaden modelleLaden);
    LiveTranskript(WhisperEinstellung einstellung, WortlisteHolen wortliste, ModelleLaden modelleLaden,
                   Teile teile);
    ~LiveTranskript() override;

    void starten();
    void ton(Spur spur, const TonPuffer& puffer, std::int64_t abFrame) override;

    bool aussetzen() const;
    void aussetzen(bool wert);

    LiveStand stand() const;
    std::int64_t fassung() const;
    std::vector<LiveZeile> text() const;

    // Never blocks on a run or a wait: the runner is cancelled and the waits are released.
    void beenden();

    // For tests without timer: one tick on the queue, waited for; and waiting for the queue.
    void ticken();
    bool warten(std::chrono::milliseconds hoechstens = std::chrono::milliseconds(30000));

    // The recogniser settings the model passes for a live transcript: whisper-cli as the helper
    // search finds it, the live and voice-activity models in the model folder, at most 4 threads.
    static WhisperEinstellung standardEinstellung();

private:
    struct SpurZustand {
        std::vector<float> werte;
        std::int64_t basis = 0;
        double endeWand = 0;
        std::int64_t letzterLauf = 0;
        std::vector<LiveZeile> vorlaeufig;
        std::int64_t angezeigtBis = 0;
        std::uint64_t neuanfang = 0;  // raised when a long gap restarts the buffer
    };
    struct Gemeinsam {
        std::array<SpurZustand, 2> spuren;
        std::vector<LiveZeile> fest;
        LiveStand stand;
        bool aussetzen = false;
        bool beendet = false;
        std::int64_t naechsteId = 0;
        std::optional<std::string> fehler;  // kept so that a resumption shows it again
    };

    double jetzt() const;
    void veroeffentlichen(const std::function<void(LiveStand&)>& aenderung);  // under the lock
    void neuAufbauen();                                                       // under the lock
    std::vector<float> wandeln(Spur spur, const TonPuffer& puffer);
    void vorbereiten();
    std::vector<Modell> fehlendeLiveModelle() const;
    bool modelleHolen();  // false when the engine ended or the download failed
    void tick();
    void takten();
    void wortlisteHolen();
    void erkennen(Spur spur);
    void stillUeberspringen(Spur spur, std::int64_t fensterEnde, std::uint64_t neuanfang);
    void verzoegerungMessen(SpurZustand& s, const std::vector<LiveZeile>& fest,
                            const std::vector<LiveZeile>& vorlaeufig, std::int64_t fensterEnde,
                            double endeWand);  // under the lock
    std::shared_ptr<Lauf> aktuellerLauf() const;
    void schliessen();
    void promptAus(const std::vector<std::string>& eintraege);

    // The hand-over slot of one job thread. The thread keeps it alive, not the engine.
    struct Auftrag {
        std::mutex m;
        std::condition_variable cv;
        bool fertig = false;
        bool los = false;  // the engine ended: stop waiting
        std::optional<Wortliste> liste;
        std::optional<std::string> fehler;
        std::int64_t geladen = 0;
        std::int64_t gesamt = 0;
        bool neuerStand = false;
    };
    // The download job's thread: reports progress and the end (with the error, if any) to its slot.
    static void herunterladen(const std::shared_ptr<Auftrag>& auftrag, const ModelleLaden& laden);
    // Publishes the download's progress until the job is done; false when the engine ended first.
    bool ladenAbwarten(Auftrag& auftrag);
    std::shared_ptr<Auftrag> auftrag_;  // the job the queue waits for, under `sperre_`

    WhisperEinstellung einstellung_;
    WortlisteHolen wortliste_;
    ModelleLaden modelleLaden_;
    Teile teile_;

    mutable std::mutex sperre_;
    Gemeinsam g_;
    std::shared_ptr<Lauf> lauf_;
    std::optional<SerielleSchlange::Vormerkung> takt_;

    // The recorder's queue only.
    struct SpurWandler {
        double von = 0;
        std::unique_ptr<GeraetTon::Wandler> k;
    };
    std::array<SpurWandler, 2> wandler_;

    // The work queue only.
    std::string prompt_;
    std::optional<int> promptTokens_;
    std::optional<std::vector<std::string>> offeneEintraege_;  // a prompt still to build
    std::string sprache_ = "de";
    int wortlisteVersuche_ = 0;
    double wortlisteZuletzt_ = 0;
    bool bereit_ = false;

    std::unique_ptr<SerielleSchlange> arbeit_;  // last: its thread goes first
};

}  // namespace quendira
