#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kit/erfassung/TonPuffer.h"

namespace quendira {

// One raw AAC access unit of 1024 frames, without container or transport header.
using Paket = std::vector<std::uint8_t>;

// Turns 48 kHz planar float audio of one track into AAC LC packets with FFmpeg's own encoder,
// 128 kbit/s for two channels and 64 kbit/s for one. One encoder per open chunk: the chunk's
// m4a needs the encoder's cookie (AudioSpecificConfig) and its priming, the frames the encoder
// puts in front of the audio. Not safe for concurrent use.
class AacKodierer {
public:
    // Throws RekorderFehler "AAC-Kodierer anlegen" or "AAC-Kodierer ohne Cookie" (status -1).
    explicit AacKodierer(const TonFormat& pcm);
    ~AacKodierer();

    AacKodierer(const AacKodierer&) = delete;
    AacKodierer& operator=(const AacKodierer&) = delete;

    // The packets that became ready for this piece of audio. With `ende` the encoder is drained:
    // the last partial frame is padded with silence and everything still inside comes out; the
    // encoder takes no audio after that. Never throws: a failure is logged and the packets
    // gathered so far are returned.
    std::vector<Paket> ziehen(const TonPuffer* puffer, bool ende);

    std::uint32_t kanaele() const { return kanaele_; }
    const std::vector<std::uint8_t>& cookie() const { return cookie_; }
    std::int64_t vorlauf() const { return vorlauf_; }
    std::int64_t bitrate() const;
    int ausgabeRate() const;

private:
    struct Inneres;
    std::unique_ptr<Inneres> innen_;
    std::uint32_t kanaele_ = 0;
    std::vector<std::uint8_t> cookie_;
    std::int64_t vorlauf_ = 0;
};

}  // namespace quendira
