#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/geraet/LiveStand.h"
#include "kit/geraet/Whisper.h"

namespace quendira {

// The live transcript of a running recording. These are its value-level steps, which work on
// plain values and take no lock: block levels of a window, line assembly and echo marking.
class LiveTranskript {
public:
    // The recogniser settings the model passes for a live transcript: whisper-cli as the helper
    // search finds it, the live and voice-activity models in the model folder, at most 4 threads.
    static WhisperEinstellung standardEinstellung();

    struct Pegel {
        float spitze = -120;  // loudest 0.1 s block, dBFS
        float mittel = -120;  // mean of the block levels above -50 dBFS; -120 when none is
    };
    // Samples at 16 kHz in blocks of 1600 (the last one may be shorter); -120 is digital silence.
    static Pegel bloecke(std::span<const float> proben);

    // The lower-cased words of a text, split at everything that is neither a letter nor a number.
    static std::set<std::string> woerter(std::string_view text);

    // A microphone line with at least two distinct words is an echo when 70 % of them were said
    // on the system track within 3 s of it. Worked out afresh at every assembly.
    static void echoMarkieren(std::vector<LiveZeile>& zeilen);

    // The published lines: committed ones in commit order, then every track's provisional ones,
    // sorted stably by start and echo-marked. Leaves `fassung` to the caller.
    static void zeilen(LiveStand& stand, const std::vector<LiveZeile>& fest,
                       std::span<const std::vector<LiveZeile>> vorlaeufigJeSpur);

    // The lines a live question carries: every line that is no echo, provisional ones included.
    static std::vector<LiveZeile> ohneEcho(const std::vector<LiveZeile>& zeilen);
};

}  // namespace quendira
