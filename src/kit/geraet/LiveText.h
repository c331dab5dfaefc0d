#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/geraet/LiveStand.h"

namespace quendira {

// The live transcript's rules on samples and text, without engine, clock or thread: levels of
// a window, the gain and 16-bit samples for the recogniser, which segments make a line, and how
// the published lines are assembled and echo-marked. LiveTranskript applies them.
namespace LiveText {

inline constexpr std::int64_t rate = 16000;  // samples per second of every live buffer

struct Pegel {
    float spitze = -120;  // loudest 0.1 s block, dBFS
    float mittel = -120;  // mean of the block levels above -50 dBFS; -120 when none is
};
inline constexpr float hoerbar = -50;  // dBFS; below it a block or an ending counts as silent

// Samples at 16 kHz in blocks of 0.1 s (the last one may be shorter); -120 is digital silence.
Pegel bloecke(std::span<const float> proben);

// Whether the samples as a whole stay below the audible level.
bool leise(std::span<const float> proben);

// Gain that lifts the mean block level to -22 dBFS, between 1 and 16; and the 16-bit samples.
float verstaerkung(float mittel);
std::vector<std::int16_t> pcm16(std::span<const float> werte, float g);

// A segment that is only a note of the recogniser ("[Musik]", "(lacht)", "*Stille*") makes no line.
bool hatWorte(const std::string& text);

// The lower-cased words of a text, split at everything that is neither a letter nor a number.
std::set<std::string> woerter(std::string_view text);

// A microphone line with at least two distinct words is an echo when 70 % of them were said
// on the system track within 3 s of it. Worked out afresh at every assembly.
void echoMarkieren(std::vector<LiveZeile>& zeilen);

// The published lines: committed ones in commit order, then every track's provisional ones,
// sorted stably by start and echo-marked. Leaves `fassung` to the caller.
void zeilen(LiveStand& stand, const std::vector<LiveZeile>& fest,
            std::span<const std::vector<LiveZeile>> vorlaeufigJeSpur);

// The lines a live question carries: every line that is no echo, provisional ones included.
std::vector<LiveZeile> ohneEcho(const std::vector<LiveZeile>& zeilen);

}  // namespace LiveText
}  // namespace quendira
