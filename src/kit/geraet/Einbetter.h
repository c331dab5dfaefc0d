#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "kit/geraet/GeraetTon.h"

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

class DauerProzess;
class Lauf;

// The helper answered with an embedding size that no speaker model has.
class EinbetterFehler : public std::runtime_error {
public:
    explicit EinbetterFehler(std::int32_t dim);
};

// The client of quendira-stimmen for one track: starts the helper through the track's runner (so
// that cancelling the runner ends it), hands it the whole track once, then asks for any number of
// ranges, 64 to a write. Dropping the last reference closes the helper. Used by one thread at a
// time; every call blocks until the helper has answered.
class StimmenEinbetter final : public Einbetter {
public:
    static constexpr std::int32_t kHoechstDim = 8192;

    // `ton`: the track as the recogniser got it. Errors of the runner pass unchanged; a helper
    // that ends while it is being fed gives LaufFehler::programm with its code and its last words.
    StimmenEinbetter(const ErkennungsTon& ton, const std::filesystem::path& modell, int threads, Lauf& lauf);
    ~StimmenEinbetter() override;

    std::vector<Einbettung> einbetten(const std::vector<Zeitbereich>& bereiche) override;
    std::int32_t dim() const { return dim_; }

private:
    void schreiben(const void* daten, std::size_t bytes);

    std::unique_ptr<DauerProzess> prozess_;
    std::int32_t dim_ = 0;
};

}  // namespace quendira
