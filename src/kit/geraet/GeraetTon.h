#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kit/Daten.h"
#include "kit/erfassung/Ffmpeg.h"

namespace quendira {

// Audio as the recogniser and the speaker embeddings take it: 16 kHz mono, levelled to -20 LUFS
// with a peak limiter, quantised to 16 bits. The samples are held once, in the WAV: a float copy
// beside it would triple the memory of a long track (a 4-hour track is 0.46 GB as WAV).
struct ErkennungsTon {
    Daten wav;
    double lautheitVorher = -70;  // LUFS before levelling; -70 for too little audio

    std::size_t anzahl() const { return wav.size() > 44 ? (wav.size() - 44) / 2 : 0; }
    // Samples `ab` .. `ab` + `n` (as far as there are) as floats: exactly the WAV's values / 32768.
    std::vector<float> werte(std::size_t ab, std::size_t n) const;
    std::int64_t dauerMs() const { return static_cast<std::int64_t>(anzahl()) / 16; }
};

class GeraetTonFehler : public std::runtime_error {
public:
    enum class Fall { lesen, umwandeln };

    static GeraetTonFehler lesen(const std::string& text, std::int32_t status);
    static GeraetTonFehler umwandeln(const std::string& text);

    Fall fall() const { return fall_; }

private:
    GeraetTonFehler(Fall fall, const std::string& was) : std::runtime_error(was), fall_(fall) {}
    Fall fall_;
};

// The preparation of one track's chunks (plain m4a, in playing order) for recognition, in memory.
namespace GeraetTon {

constexpr double rate = 16000.0;

// Asked before each chunk (the runner's `abgebrochen`); true stops with LaufFehler::abgebrochen.
using Abbruch = std::function<bool()>;

// Each chunk is given up as soon as it is decoded, so that a long track's chunks and its samples
// are not held at once.
ErkennungsTon fuerErkennung(std::vector<Daten> stuecke, const Abbruch& abbruch = {});

// One chunk, decoded and trimmed to its valid frames, averaged to mono: (samples, rate).
std::pair<std::vector<float>, double> dekodieren(std::span<const std::uint8_t> stueck,
                                                 const std::string& name);

// One converter to 16 kHz mono that keeps its filter state from one chunk to the next.
class Wandler {
public:
    explicit Wandler(double quelle);
    ~Wandler();
    Wandler(const Wandler&) = delete;
    Wandler& operator=(const Wandler&) = delete;

    double quelle() const { return quelle_; }
    // `ende` flushes what the filter still holds.
    std::vector<float> wandeln(std::span<const float> proben, bool ende);

private:
    double quelle_;
    SwrZeiger swr_;
};

// Integrated loudness after ITU-R BS.1770 (one channel), in LUFS; -70 when too short or silent.
double lautheit(std::span<const float> proben, double rate);

// Gain to `ziel` LUFS, then a look-ahead limiter at `spitze` dBFS with instant attack and a
// 100 ms release. Leaves silence (at or below -70 LUFS) alone.
void angleichen(std::span<float> proben, double lufs, double ziel, double spitze);

// round(x * 32768), halves away from zero, clamped; not-a-number gives 32767.
std::int16_t quantisieren(float x);

Daten wav(std::span<const std::int16_t> proben);

}  // namespace GeraetTon
}  // namespace quendira
