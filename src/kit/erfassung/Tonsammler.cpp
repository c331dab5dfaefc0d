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

void Tonsammler::anhaengen(const float* verschraenkt, std::uint32_t frames, double ankunft) {
    if (frames == 0) return;
    // Measured against the longer of the two pieces: a server that wraps around its ring buffer
    // hands over a few frames right after a long piece, sooner than a long piece could be
    // captured but later than those few frames last.
    const bool gewartet =
        laufFrames_ > 0 && ankunft - ankunft_ < 0.5 * double(std::max(frames, letzteFrames_)) / format_.rate;
    if (laufFrames_ > 0 && !gewartet) laufSchliessen();
    // While a backlog is held, the filled block's time is not known yet: it goes with the next run.
    if (frames_ > 0 && laufFrames_ == 0 && gehalten_.empty() && ankunft - zeitTeil_ > stauSekunden)
        teilAbgeben();
    // Room for two blocks: a piece is never split, so every block ends where its time says.
    if (frames_ > 0 && frames_ + frames > 2 * block_) blockFertig();
    if (laufFrames_ == 0) laufAnfang_ = ankunft;
    laufFrames_ += frames;
    letzteFrames_ = frames;
    ankunft_ = ankunft;
    if (frames_ == 0 && frames >= block_) {
        voll_.push_back({TonPuffer::ausVerschraenkt(format_, verschraenkt, frames), laufFrames_});
        return;
    }
    if (frames_ == 0) puffer_ = TonPuffer(format_, 2 * block_);
    std::memcpy(puffer_.kanal(0) + std::size_t(frames_) * format_.kanaele, verschraenkt,
                std::size_t(frames) * format_.kanaele * sizeof(float));
    frames_ += frames;
    if (frames_ >= block_) blockFertig();
}

void Tonsammler::abgeben() {
    if (laufFrames_ > 0) laufSchliessen();
    if (!gehalten_.empty()) gehaltenAbgeben(gehaltenBis_);
    teilAbgeben();
}

bool Tonsammler::rueckstand() const {
    const double zeitFrames = (ankunft_ - laufAnfang_) * format_.rate;
    return double(laufFrames_) > zeitFrames + double(block_) + double(letzteFrames_);
}

void Tonsammler::laufSchliessen() {
    if (!gehalten_.empty())
        gehaltenAbgeben(std::min(gehaltenBis_, ankunft_ - double(laufFrames_) / format_.rate));
    zeitTeil_ = ankunft_;  // a block still being filled ends with the run's last piece
    if (rueckstand()) {
        for (Voll& v : voll_) gehalten_.push_back({std::move(v.puffer), laufFrames_ - v.bis});
        gehaltenBis_ = ankunft_;
    } else {
        for (Voll& v : voll_)
            lieferung_(std::move(v.puffer), ankunft_ - double(laufFrames_ - v.bis) / format_.rate);
    }
    voll_.clear();
    laufFrames_ = 0;
}

void Tonsammler::gehaltenAbgeben(double ende) {
    for (Gehalten& g : gehalten_) lieferung_(std::move(g.puffer), ende - double(g.danach) / format_.rate);
    gehalten_.clear();
}

void Tonsammler::blockFertig() {
    puffer_.setzeFrames(frames_);
    frames_ = 0;
    if (laufFrames_ > 0) {
        voll_.push_back({std::move(puffer_), laufFrames_});
    } else {
        if (!gehalten_.empty()) gehaltenAbgeben(gehaltenBis_);
        lieferung_(std::move(puffer_), zeitTeil_);
    }
    puffer_ = TonPuffer();
}

void Tonsammler::teilAbgeben() {
    if (frames_ == 0) return;
    if (!gehalten_.empty()) gehaltenAbgeben(gehaltenBis_);
    puffer_.setzeFrames(frames_);
    frames_ = 0;
    lieferung_(std::move(puffer_), zeitTeil_);
    puffer_ = TonPuffer();
}

}  // namespace quendira
