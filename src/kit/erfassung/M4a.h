#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/erfassung/AacKodierer.h"
#include "kit/erfassung/TonPuffer.h"

namespace quendira {

// A chunk's m4a, written and read entirely in memory: one AAC track at 48 kHz whose cookie
// sits in the esds box, whose packets lie in one mdat, and whose edit list says how many
// priming frames to drop at the front and how many frames are real, so that a decoder yields
// exactly the recorded frames. FFmpeg's muxer can write neither an empty track with a cookie
// nor an exact remainder, hence our own. M4a.cpp writes and decodes, M4aLesen.cpp reads.
namespace M4a {

inline constexpr std::uint32_t zeitbasis = 48000;
inline constexpr std::int64_t paketFrames = 1024;

// Frames counted from the packets: what the edit list expresses.
struct Pakettabelle {
    std::int64_t gueltig = 0;  // valid frames
    std::int64_t vorlauf = 0;  // priming frames dropped at the front
    std::int64_t rest = 0;     // filler frames dropped at the end

    bool operator==(const Pakettabelle&) const = default;
};

// From n packets of 1024 frames, the encoder's priming and the frames really recorded.
Pakettabelle tabelle(std::size_t pakete, std::int64_t vorlauf, std::int64_t gueltig);

// The growing file image. Writing past the end leaves zero bytes in the gap; a smaller size
// cuts the image.
class Speicher {
public:
    void schreibe(std::size_t position, std::span<const std::uint8_t> bytes);
    std::size_t lies(std::size_t position, std::span<std::uint8_t> ziel) const;
    void setzeGroesse(std::size_t n) { d.resize(n, 0); }
    std::size_t groesse() const { return d.size(); }

    std::vector<std::uint8_t> d;
};

// The complete m4a. Throws RekorderFehler with the step that failed (for instance
// "m4a Pakettabelle setzen" when priming or remainder do not fit their fields).
std::vector<std::uint8_t> zusammensetzen(std::uint32_t kanaele, const std::vector<std::uint8_t>& cookie,
                                         const std::vector<Paket>& pakete, std::int64_t gueltig,
                                         std::int64_t vorlauf);

// What a file holds, read from its boxes.
struct Inhalt {
    std::uint32_t kanaele = 0;  // from the cookie when it names them, else the sample description
    std::uint32_t rate = 0;
    std::vector<std::uint8_t> cookie;
    std::vector<Paket> pakete;
    std::int64_t vorlauf = 0;  // from the edit list; 0 without one
    std::int64_t gueltig = 0;  // from the edit list; all frames after the priming without one
};

// A file that is not such an m4a.
class M4aFehler : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Inhalt lesen(std::span<const std::uint8_t> datei);  // throws M4aFehler

// Decodes the first AAC track to planar float at its own rate, trimmed to the edit list at
// both ends: exactly `gueltig` frames when the packets hold them. Throws M4aFehler.
TonPuffer dekodieren(std::span<const std::uint8_t> datei);
TonPuffer dekodieren(const Inhalt& inhalt);

}  // namespace M4a
}  // namespace quendira
