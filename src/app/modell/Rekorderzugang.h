#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "kit/Tresor.h"
#include "kit/erfassung/Aufnahmewerte.h"
#include "kit/erfassung/Speicherlage.h"

namespace quendira {

class Ablage;
class Tonsystem;

// What the model hands over to make the recorder of one recording.
struct RekorderAuftrag {
    std::string aufnahmeId;
    Tresor tresor;
    std::shared_ptr<Ablage> ablage;
    std::map<std::string, std::int64_t> abStueck;  // first chunk numbers of a continuation
    std::function<void()> beiStueck;               // after every stored chunk, on the recorder's queue
};

// The two-track recorder as the model drives it. The program wraps the kit's recorder on the
// sound server (`KitRekorder`, Rekorderzugang.cpp); tests hand in one whose levels, silence and failures they
// set.
class Rekorderzugang {
public:
    virtual ~Rekorderzugang() = default;

    virtual void starten() = 0;  // blocks; throws the recorder's error
    virtual void pausieren() = 0;
    virtual void fortsetzen() = 0;
    virtual AufnahmeErgebnis beenden() = 0;  // blocks until the open chunks are stored
    // After the stop: stores the chunks that wait in memory for the disk; blocks.
    virtual AufnahmeErgebnis nachholen() = 0;
    // What has not reached the disk; any thread, every 0.1 s.
    virtual Speicherstand speicher() = 0;

    virtual Pegel pegel() = 0;
    virtual StilleStand stille() = 0;
    virtual std::string stilleBericht() = 0;
    virtual void setzeAbnehmer(std::shared_ptr<TonAbnehmer> abnehmer) = 0;
    // The test run's device change: both sides are rebuilt at once, as after a change of the
    // default devices; returns at once.
    virtual void geraetewechselNachstellen() = 0;
};

// The kit's recorder on the given sound system (PulseAudio in the program).
std::unique_ptr<Rekorderzugang> kitRekorder(const RekorderAuftrag& auftrag,
                                            std::shared_ptr<Tonsystem> tonsystem);

}  // namespace quendira
