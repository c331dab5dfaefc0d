#include "kit/erfassung/Tonsammler.h"

#include <algorithm>
#include <cstring>

namespace quendira {

Tonsammler::Tonsammler(TonFormat format, Tonsystem::Lieferung lieferung)
    : format_(format),
      lieferung_(std::move(lieferung)),
      block_(std::max<std::uint32_t>(1, std::uint32_t(format.rate * blockSekunden))) {
    format_.verschraenkt = format_.kanaele > 1;
}

void Tonsammler::anhaengen(const float* verschraenkt, std::uint32_t frames, double zeit) {
    if (frames == 0) return;
    // Room for two blocks: a piece is never split, so every block ends where its time says.
    if (frames_ > 0 && (zeit - zeit_ > stauSekunden || frames_ + frames > 2 * block_)) abgeben();
    if (frames_ == 0 && frames >= block_) {
        lieferung_(TonPuffer::ausVerschraenkt(format_, verschraenkt, frames), zeit);
        return;
    }
    if (frames_ == 0) puffer_ = TonPuffer(format_, 2 * block_);
    std::memcpy(puffer_.kanal(0) + std::size_t(frames_) * format_.kanaele, verschraenkt,
                std::size_t(frames) * format_.kanaele * sizeof(float));
    frames_ += frames;
    zeit_ = zeit;
    if (frames_ >= block_) abgeben();
}

void Tonsammler::abgeben() {
    if (frames_ == 0) return;
    puffer_.setzeFrames(frames_);
    frames_ = 0;
    lieferung_(std::move(puffer_), zeit_);
    puffer_ = TonPuffer();
}

}  // namespace quendira
