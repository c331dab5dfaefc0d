#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kit/Aufnahme.h"
#include "kit/erfassung/Spur.h"
#include "kit/erfassung/TonPuffer.h"

namespace quendira {

// The two current levels, each 0 to 1, read by the interface every 0.1 s.
struct Pegel {
    float system = 0.0f;
    float mic = 0.0f;

    bool operator==(const Pegel&) const = default;
};

// The silence report that the auto-stop reads: seconds of recorded track time since the last
// audible buffer, and the audible seconds so far of both tracks added.
struct StilleStand {
    double sekunden = 0.0;
    double tonSumme = 0.0;
};

// What a stop reports.
struct AufnahmeErgebnis {
    std::int64_t dauerMs = 0;
    std::map<std::string, std::int64_t> stuecke;  // per track: the next chunk number, skipped ones included
    std::map<std::string, std::string> hashes;    // chunk key -> SHA-256 hex of each chunk stored
    std::vector<Luecke> luecken;                  // in the order found
};

// Receives every converted buffer of a running recording (48 kHz float, planar, 2 channels for
// the system track, 1 for the microphone) with the track position of its first frame. Called on
// the recorder's queue, never during a pause; it must return at once and must not throw.
// The live transcript (geraet/LiveTranskript) is the program's one.
class TonAbnehmer {
public:
    virtual ~TonAbnehmer() = default;
    virtual void ton(Spur spur, const TonPuffer& puffer, std::int64_t abFrame) = 0;
};

}  // namespace quendira
