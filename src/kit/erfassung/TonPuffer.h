#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace quendira {

// The shape of 32-bit float audio: rate, channels, and whether the channels are interleaved
// (as a sound server delivers them) or planar (one block per channel, as the tracks keep them).
struct TonFormat {
    double rate = 48000.0;
    std::uint32_t kanaele = 1;
    bool verschraenkt = false;

    bool operator==(const TonFormat&) const = default;
};

// The format of a track: 48 kHz float, planar, with the track's channel count.
TonFormat spurFormat(std::uint32_t kanaele);

// An allocator that leaves new floats as they are, where a buffer is filled right away: zeroing
// a block of audio first costs as much as copying it.
template <class T>
struct OhneVorbelegung : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = OhneVorbelegung<U>;
    };
    OhneVorbelegung() = default;
    template <class U>
    OhneVorbelegung(const OhneVorbelegung<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

// A buffer of 32-bit float audio with a capacity and a length in frames, like a sound card's
// buffer. Planar buffers keep channel c at c × capacity, so the length can shrink after a
// converter has filled less than the room it was given without moving any sample.
class TonPuffer {
public:
    TonPuffer() = default;
    TonPuffer(TonFormat format, std::uint32_t kapazitaet);  // length = capacity, all samples 0
    // Length = capacity, the samples undefined: for a buffer that its maker fills.
    static TonPuffer ungefuellt(TonFormat format, std::uint32_t kapazitaet);

    const TonFormat& format() const { return format_; }
    std::uint32_t frames() const { return frames_; }
    void setzeFrames(std::uint32_t frames);  // at most the capacity

    // Planar: the samples of one channel. Interleaved: channel 0 is the whole interleaved block.
    float* kanal(std::uint32_t k) { return daten_.data() + std::size_t(k) * kapazitaet_; }
    const float* kanal(std::uint32_t k) const { return daten_.data() + std::size_t(k) * kapazitaet_; }
    // Every valid sample of every channel (for measurements that do not care about order).
    std::vector<std::span<const float>> bloecke() const;

    // A new buffer of the same format with `anzahl` frames copied from frame `ab` on.
    TonPuffer ausschnitt(std::uint32_t ab, std::uint32_t anzahl) const;
    // A deep copy whose capacity is its length.
    TonPuffer kopie() const { return ausschnitt(0, frames_); }

    // A copy of interleaved samples as they arrive from a sound server (mono counts as planar).
    static TonPuffer ausVerschraenkt(TonFormat format, const float* daten, std::uint32_t frames);

private:
    TonFormat format_{};
    std::uint32_t kapazitaet_ = 0;
    std::uint32_t frames_ = 0;
    std::vector<float, OhneVorbelegung<float>> daten_;
};

}  // namespace quendira
