#pragma once

#include <cstdint>

#include "kit/erfassung/Tonquelle.h"

namespace quendira {

// Gathers the small pieces in which a sound server may deliver (a low-latency player on the
// same output makes PulseAudio deliver every 5 ms, whatever fragment size the stream asked for)
// into blocks of about 100 ms, so the recorder's queue wakes once per block and not once per
// delivery. A block is handed over with the time of its last piece, so its end stays on the
// clock the intake checks; a pause in the deliveries or a hole hands over what came before it
// first, so a gap lands where it happened. Runs on the sound server's thread only.
class Tonsammler {
public:
    static constexpr double blockSekunden = 0.1;
    static constexpr double stauSekunden = 0.1;  // longer between two pieces counts as a pause

    // `format` is the interleaved format of the pieces (mono counts as planar).
    Tonsammler(TonFormat format, Tonsystem::Lieferung lieferung);

    void anhaengen(const float* verschraenkt, std::uint32_t frames, double zeit);
    void abgeben();  // hands over what is gathered (before a hole, at the stream's end)

    std::uint32_t blockFrames() const { return block_; }

private:
    TonFormat format_;
    Tonsystem::Lieferung lieferung_;
    std::uint32_t block_;
    TonPuffer puffer_;
    std::uint32_t frames_ = 0;
    double zeit_ = 0.0;
};

}  // namespace quendira
