#pragma once

#include <optional>
#include <vector>

namespace quendira {

// One speaker embedding: a voice as a vector of 32-bit floats, of unit length or all zeros.
using Einbettung = std::vector<float>;

// A time range of a track in seconds from its first sample.
struct Zeitbereich {
    double start = 0;
    double ende = 0;
    bool operator==(const Zeitbereich&) const = default;
};

// Turns time ranges of one track into speaker embeddings. The separation only needs these two
// questions answered, so it is written against this interface and tested with scripted vectors;
// the real answers come from quendira-stimmen (StimmenEinbetter).
class Einbetter {
public:
    virtual ~Einbetter() = default;

    // One embedding per range, in the order of the ranges.
    virtual std::vector<Einbettung> einbetten(const std::vector<Zeitbereich>& bereiche) = 0;

    // The embedding of 1.5 s of digital silence, asked for once and then kept.
    const Einbettung& stille();

    // Scales to unit length; a vector of zeros stays zeros.
    static void normieren(Einbettung& vektor);

private:
    std::optional<Einbettung> stilleV_;
};

}  // namespace quendira
