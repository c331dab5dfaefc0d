/*
 * Encodes the requested length of silence second by second, drains the encoder and wraps the
 * packets into an m4a.
 */
#include "kit/erfassung/Ersatzstueck.h"

#include <algorithm>
#include <vector>

#include "kit/erfassung/AacKodierer.h"
#include "kit/erfassung/M4a.h"
#include "kit/erfassung/TonPuffer.h"

namespace quendira {

namespace {

constexpr std::uint32_t kProGang = 48000;  // one second of silence per call of the encoder

}  // namespace

Daten ersatzStueck(Spur spur, std::int64_t frames) {
    const TonFormat format = spurFormat(kanaele(spur));
    AacKodierer kodierer(format);
    TonPuffer stille(format, kProGang);
    std::vector<Paket> pakete;
    auto dazu = [&](std::vector<Paket> neu) {
        for (Paket& p : neu) pakete.push_back(std::move(p));
    };
    // 100000 frames go in as 48000, 48000 and 4000; zero or fewer skip the loop.
    for (std::int64_t rest = frames; rest > 0; rest -= stille.frames()) {
        stille.setzeFrames(static_cast<std::uint32_t>(std::min<std::int64_t>(rest, kProGang)));
        dazu(kodierer.ziehen(&stille, false));
    }
    // Must come last, as the encoder takes no audio after draining.
    dazu(kodierer.ziehen(nullptr, true));
    // The true length is passed along because whole packets also cover priming and padding.
    return M4a::zusammensetzen(kodierer.kanaele(), kodierer.cookie(), pakete, frames, kodierer.vorlauf());
}

}  // namespace quendira
