/*
 * Keeps float samples in one block, either interleaved or one channel after the other, and hands
 * out views and copies of them. `format_` decides which layout the methods assume. `frames_` is
 * the used part and never exceeds `kapazitaet_`, so a buffer can be shortened and lengthened again
 * without new memory.
 */
#include "kit/erfassung/TonPuffer.h"

#include <algorithm>
#include <cstring>

namespace quendira {

TonFormat spurFormat(std::uint32_t kanaele) {
    return TonFormat{48000.0, kanaele, false};
}

TonPuffer::TonPuffer(TonFormat format, std::uint32_t kapazitaet)
    : format_(format),
      kapazitaet_(kapazitaet),
      frames_(kapazitaet),
      daten_(std::size_t(kapazitaet) * format.kanaele, 0.0f) {}

// For callers that overwrite all of it; silence comes from the constructor, which sets each sample
// to 0.
TonPuffer TonPuffer::ungefuellt(TonFormat format, std::uint32_t kapazitaet) {
    TonPuffer p;
    p.format_ = format;
    p.kapazitaet_ = p.frames_ = kapazitaet;
    p.daten_.resize(std::size_t(kapazitaet) * format.kanaele);
    return p;
}

void TonPuffer::setzeFrames(std::uint32_t frames) {
    frames_ = std::min(frames, kapazitaet_);
}

std::vector<std::span<const float>> TonPuffer::bloecke() const {
    std::vector<std::span<const float>> ergebnis;
    if (format_.verschraenkt) {
        ergebnis.emplace_back(daten_.data(), std::size_t(frames_) * format_.kanaele);
    } else {
        for (std::uint32_t k = 0; k < format_.kanaele; ++k) ergebnis.emplace_back(kanal(k), frames_);
    }
    return ergebnis;
}

TonPuffer TonPuffer::ausschnitt(std::uint32_t ab, std::uint32_t anzahl) const {
    // Limits the start first, so that the difference below cannot wrap: from 100 frames, 50
    // starting at 80 give 20, and a start at 120 gives an empty buffer.
    ab = std::min(ab, frames_);
    anzahl = std::min(anzahl, frames_ - ab);
    TonPuffer teil = ungefuellt(format_, anzahl);
    if (anzahl == 0) return teil;
    if (format_.verschraenkt) {
        std::memcpy(teil.daten_.data(), daten_.data() + std::size_t(ab) * format_.kanaele,
                    std::size_t(anzahl) * format_.kanaele * sizeof(float));
    } else {
        for (std::uint32_t k = 0; k < format_.kanaele; ++k)
            std::memcpy(teil.kanal(k), kanal(k) + ab, std::size_t(anzahl) * sizeof(float));
    }
    return teil;
}

TonPuffer TonPuffer::ausVerschraenkt(TonFormat format, const float* daten, std::uint32_t frames) {
    // One interleaved channel is laid out exactly like one planar channel.
    format.verschraenkt = format.kanaele > 1;
    TonPuffer puffer = ungefuellt(format, frames);
    if (frames > 0)
        std::memcpy(puffer.daten_.data(), daten, std::size_t(frames) * format.kanaele * sizeof(float));
    return puffer;
}

}  // namespace quendira
