#include "kit/erfassung/Tonsammler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kit/Protokoll.h"

namespace quendira {

Tonsammler::Tonsammler(TonFormat format, Tonsystem::Lieferung lieferung, std::string spurName)
    : spurName_(std::move(spurName)),
      format_(format),
      lieferung_(std::move(lieferung)),
      block_(std::max<std::uint32_t>(1, std::uint32_t(format.rate * blockSekunden))) {
    format_.verschraenkt = format_.kanaele > 1;
}

void Tonsammler::anhaengen(const float* verschraenkt, std::uint32_t frames, double ankunft) {
    if (frames == 0) return;
    if (frames_ > 0 && frames_ + frames > 2 * block_) blockFertig();
    position_ += frames;
    if (!null_) fruehestens_ = std::min(fruehestens_, ankunft - double(position_) / format_.rate);
    if (frames_ == 0 && frames >= block_) {
        liefern(TonPuffer::ausVerschraenkt(format_, verschraenkt, frames), position_);
        return;
    }
    if (frames_ == 0) puffer_ = TonPuffer::ungefuellt(format_, 2 * block_);
    std::memcpy(puffer_.kanal(0) + std::size_t(frames_) * format_.kanaele, verschraenkt,
                std::size_t(frames) * format_.kanaele * sizeof(float));
    frames_ += frames;
    if (frames_ >= block_) blockFertig();
}

void Tonsammler::loch(std::uint64_t frames) {
    blockFertig();  // what came before keeps its own time
    position_ += frames;
}

void Tonsammler::zeitpunkt(std::uint64_t position, double zeit) {
    const Anker neu{position, zeit - double(position) / format_.rate};
    if (!null_) {
        null_ = std::min(neu.null, fruehestens_);
    } else if (const double bisher = kommend_.empty() ? *null_ : kommend_.back().null;
               neu.null <= bisher + wackelSekunden) {
        // A measurement can come late, never early: an earlier one is the better account. While
        // the stream starts nothing is handed over yet, and it holds from the first frame on
        // (no jump can be confirmed before the start is through, so `bisher` is `null_` then).
        vorschlag_.reset();
        if (neu.null < bisher && !angelaufen())
            null_ = neu.null;
        else if (neu.null < bisher)
            kommend_.push_back(neu);
    } else if (!vorschlag_) {
        vorschlag_ = neu;
        vorschlagZahl_ = 1;
    } else {
        vorschlag_->null = std::min(vorschlag_->null, neu.null);
        if (++vorschlagZahl_ >= bestaetigungen) {
            Protokoll::schreibe(fmt::format("Tonserver: {} nach {:.3f} s um {:.0f} ms später", spurName_,
                                            double(vorschlag_->ab) / format_.rate,
                                            (vorschlag_->null - bisher) * 1000.0));
            kommend_.push_back(*vorschlag_);
            vorschlag_.reset();
        }
    }
    aussagen_ = std::min(aussagen_ + 1, bestaetigungen);
    freigeben();
}

void Tonsammler::abgeben(double jetzt) {
    blockFertig();
    // A stream that ends before the server said anything: its audio ends about now. A jump
    // that nothing confirmed any more is not taken.
    if (!null_) zeitpunkt(position_, jetzt);
    aussagen_ = bestaetigungen;
    vorschlag_.reset();
    freigeben();
}

void Tonsammler::freigeben() {
    std::vector<Block> wartend = std::move(wartend_);
    wartend_.clear();
    for (Block& b : wartend) liefern(std::move(b.puffer), b.ende);
}

void Tonsammler::blockFertig() {
    if (frames_ == 0) return;
    puffer_.setzeFrames(frames_);
    frames_ = 0;
    liefern(std::move(puffer_), position_);
    puffer_ = TonPuffer();
}

void Tonsammler::liefern(TonPuffer puffer, std::uint64_t ende) {
    // In order: behind a block that waits, every later one waits too.
    if (!angelaufen() || !wartend_.empty() || (vorschlag_ && vorschlag_->ab <= ende)) {
        wartend_.push_back({std::move(puffer), ende});
        return;
    }
    while (!kommend_.empty() && kommend_.front().ab <= ende) {
        null_ = kommend_.front().null;
        kommend_.pop_front();
    }
    lieferung_(std::move(puffer), *null_ + double(ende) / format_.rate);
}

}  // namespace quendira
