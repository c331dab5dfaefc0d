/*
 * Wraps one libswresample context for one pair of formats. The constructor settles which of three
 * states the object stays in: no converter needed, converter ready, or a stored error. Each call
 * of wandle follows that state, and a ready converter takes only buffers in exactly the source
 * format.
 */
#include "kit/erfassung/Anpasser.h"

#include <fmt/format.h>

#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "kit/Protokoll.h"
#include "kit/erfassung/Ffmpeg.h"

namespace quendira {

namespace {

std::string beschreibung(const TonFormat& f) {
    return fmt::format("{} Hz {} Kanäle{}", static_cast<long long>(f.rate), f.kanaele,
                       f.verschraenkt ? " verschränkt" : "");
}

}  // namespace

Anpasser::Anpasser(TonFormat von, TonFormat nach) : von_(von), nach_(nach) {
    // Leaves both wandler_ and fehler_ empty, which wandle reads as pass the buffer through.
    if (von.rate == nach.rate && von.kanaele == nach.kanaele && !von.verschraenkt) return;
    if (nach.verschraenkt) {
        fehler_ = "Zielformat verschränkt";
        return;
    }
    SwrContext* roh = nullptr;
    AVChannelLayout ein{}, aus{};
    av_channel_layout_default(&ein, int(von.kanaele));
    av_channel_layout_default(&aus, int(nach.kanaele));
    // Stays -1 when the range check rules the formats out before FFmpeg is asked; the message
    // below depends on it.
    int rc = -1;
    if (von.rate >= 1 && von.rate <= 768000 && von.kanaele > 0 && nach.kanaele > 0) {
        rc = swr_alloc_set_opts2(&roh, &aus, AV_SAMPLE_FMT_FLTP, int(nach.rate), &ein,
                                 von.verschraenkt ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP, int(von.rate), 0,
                                 nullptr);
    }
    // Owned before swr_init, so a failed init still frees the context.
    SwrZeiger wandler(roh);
    if (rc >= 0) rc = swr_init(wandler.get());
    av_channel_layout_uninit(&ein);
    av_channel_layout_uninit(&aus);
    if (rc < 0) {
        fehler_ = rc == -1 ? std::string("ungültiges Format") : ffmpegFehler(rc);
        return;
    }
    wandler_ = std::move(wandler);
    Protokoll::schreibe("Wandlung " + beschreibung(von) + " nach " + beschreibung(nach));
}

Anpasser::~Anpasser() = default;

std::optional<TonPuffer> Anpasser::wandle(TonPuffer ein) {
    if (fehler_) return std::nullopt;
    if (!wandler_) return ein;
    if (!(ein.format() == von_)) {
        Protokoll::schreibe("Wandlung fehlgeschlagen: Puffer nicht im Quellformat");
        return std::nullopt;
    }
    // The 1024 spare frames cover rounding and what the resampler held back earlier: 441 frames at
    // 44100 Hz give 480 + 1024 = 1504 at 48000 Hz.
    const auto kapazitaet = static_cast<std::uint32_t>(double(ein.frames()) * nach_.rate / von_.rate) + 1024;
    TonPuffer aus = TonPuffer::ungefuellt(nach_, kapazitaet);  // the converter fills what counts
    std::vector<const std::uint8_t*> quellen;
    // Interleaved audio is one block for all channels, planar audio needs a pointer per channel.
    if (von_.verschraenkt) {
        quellen.push_back(reinterpret_cast<const std::uint8_t*>(ein.kanal(0)));
    } else {
        for (std::uint32_t k = 0; k < von_.kanaele; ++k)
            quellen.push_back(reinterpret_cast<const std::uint8_t*>(ein.kanal(k)));
    }
    std::vector<std::uint8_t*> ziele;
    for (std::uint32_t k = 0; k < nach_.kanaele; ++k)
        ziele.push_back(reinterpret_cast<std::uint8_t*>(aus.kanal(k)));
    const int n =
        swr_convert(wandler_.get(), ziele.data(), int(kapazitaet), quellen.data(), int(ein.frames()));
    if (n < 0) {
        Protokoll::schreibe("Wandlung fehlgeschlagen: " + ffmpegFehler(n));
        return std::nullopt;
    }
    aus.setzeFrames(std::uint32_t(n));
    return aus;
}

}  // namespace quendira
