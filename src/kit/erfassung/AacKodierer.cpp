/*
 * Turns planar float PCM at 48 kHz into raw AAC-LC packets with FFmpeg's own encoder. The
 * constructor opens the encoder and takes the cookie and the priming length from it; `ziehen` then
 * cuts buffers of any length into frames of 1024 samples and returns the packets that come out.
 * The partly filled frame, the running pts and the end flag carry over between calls, so buffers
 * must arrive in playback order. Setup failures throw, while encoding failures are logged and the
 * packets gathered so far are returned.
 */
#include "kit/erfassung/AacKodierer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include "kit/Protokoll.h"
#include "kit/erfassung/Ffmpeg.h"
#include "kit/erfassung/RekorderFehler.h"

namespace quendira {

namespace {

constexpr int paketFrames = 1024;

}  // namespace

struct AacKodierer::Inneres {
    CodecKontext kontext;
    FrameZeiger frame;
    PaketZeiger paket;
    int gefuellt = 0;  // frames already in `frame`
    // Counted in samples, because the time base is 1/48000: 0, 1024, 2048 and so on.
    std::int64_t pts = 0;
    bool beendet = false;

    // Hands the full (or, at the end, padded) frame to the encoder and collects what it gives.
    bool senden(const AVFrame* f, std::vector<Paket>& pakete) {
        int rc = avcodec_send_frame(kontext.get(), f);
        if (rc < 0) return melden(rc);
        return abholen(pakete);
    }

    // One frame may yield no packet yet, and draining may yield several. EAGAIN (wants more input)
    // and EOF (fully drained) are therefore the normal ends of the loop.
    bool abholen(std::vector<Paket>& pakete) {
        for (;;) {
            int rc = avcodec_receive_packet(kontext.get(), paket.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return melden(rc);
            // The bytes are copied out first, because the unref releases the packet's buffer.
            pakete.emplace_back(paket->data, paket->data + paket->size);
            av_packet_unref(paket.get());
        }
    }

    // The encoder may still hold a reference to the samples sent last. This must run before the
    // first write into a new frame, or those samples could be overwritten; it may also change the
    // data pointers.
    bool neuerFrame() {
        int rc = av_frame_make_writable(frame.get());
        if (rc < 0) return melden(rc);
        gefuellt = 0;
        return true;
    }

    static bool melden(int rc) {
        Protokoll::schreibe("AAC-Kodierung fehlgeschlagen: " + ffmpegFehler(rc));
        return false;
    }
};

AacKodierer::AacKodierer(const TonFormat& pcm) : innen_(std::make_unique<Inneres>()) {
    // FFmpeg's encoder reports statistics on standard error when it closes; our log says enough.
    static std::once_flag leise;
    // The log level applies to the whole process, so one call covers every encoder.
    std::call_once(leise, [] { av_log_set_level(AV_LOG_ERROR); });
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec || pcm.kanaele == 0 || pcm.kanaele > 8 || pcm.verschraenkt || pcm.rate != 48000.0)
        throw RekorderFehler("AAC-Kodierer anlegen", -1);
    innen_->kontext.reset(avcodec_alloc_context3(codec));
    AVCodecContext* k = innen_->kontext.get();
    if (!k) throw RekorderFehler("AAC-Kodierer anlegen", -1);
    k->sample_fmt = AV_SAMPLE_FMT_FLTP;
    k->sample_rate = 48000;
    av_channel_layout_default(&k->ch_layout, int(pcm.kanaele));
    k->bit_rate = pcm.kanaele == 2 ? 128000 : 64000;
    k->profile = FF_PROFILE_AAC_LOW;
    k->time_base = AVRational{1, 48000};
    // The global header is what puts the AudioSpecificConfig into extradata: the m4a's cookie.
    k->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The encoder sets its frame size only on opening; the filling and the pts steps in `ziehen`
    // rely on exactly 1024.
    if (avcodec_open2(k, codec, nullptr) < 0 || k->frame_size != paketFrames)
        throw RekorderFehler("AAC-Kodierer anlegen", -1);
    if (!k->extradata || k->extradata_size <= 0) throw RekorderFehler("AAC-Kodierer ohne Cookie", -1);

    innen_->frame.reset(av_frame_alloc());
    innen_->paket.reset(av_packet_alloc());
    AVFrame* f = innen_->frame.get();
    if (!f || !innen_->paket) throw RekorderFehler("AAC-Kodierer anlegen", -1);
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = 48000;
    f->nb_samples = paketFrames;
    // The buffer's size follows from format, sample count and channel layout, so these are set
    // before it is allocated.
    if (av_channel_layout_copy(&f->ch_layout, &k->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0)
        throw RekorderFehler("AAC-Kodierer anlegen", -1);

    kanaele_ = pcm.kanaele;
    cookie_.assign(k->extradata, k->extradata + k->extradata_size);
    vorlauf_ = k->initial_padding;
}

AacKodierer::~AacKodierer() = default;

std::int64_t AacKodierer::bitrate() const {
    return innen_->kontext->bit_rate;
}

int AacKodierer::ausgabeRate() const {
    return innen_->kontext->sample_rate;
}

// With 1500 frames, 1024 are sent and 476 wait for the next call; if `ende` is set, 548 zeros fill
// up the frame. `puffer` may be null, to finish without new audio.
std::vector<Paket> AacKodierer::ziehen(const TonPuffer* puffer, bool ende) {
    std::vector<Paket> pakete;
    Inneres& in = *innen_;
    if (in.beendet) return pakete;
    AVFrame* f = in.frame.get();
    if (puffer && puffer->frames() > 0) {
        if (puffer->format().kanaele != kanaele_ || puffer->format().verschraenkt) {
            Protokoll::schreibe("AAC-Kodierung fehlgeschlagen: Puffer im falschen Format");
            return pakete;
        }
        std::uint32_t ab = 0;
        while (ab < puffer->frames()) {
            if (in.gefuellt == 0 && !in.neuerFrame()) return pakete;
            const std::uint32_t k = std::min<std::uint32_t>(paketFrames - in.gefuellt, puffer->frames() - ab);
            for (std::uint32_t c = 0; c < kanaele_; ++c)
                std::memcpy(reinterpret_cast<float*>(f->data[c]) + in.gefuellt, puffer->kanal(c) + ab,
                            k * sizeof(float));
            in.gefuellt += int(k);
            ab += k;
            if (in.gefuellt == paketFrames) {
                f->pts = in.pts;
                in.pts += paketFrames;
                const bool gut = in.senden(f, pakete);
                // Zero even after a failure, so that the next samples start a new frame through
                // `neuerFrame`.
                in.gefuellt = 0;
                if (!gut) return pakete;
            }
        }
    }
    if (ende) {
        // Set before the last sends, so even a failed finish makes later calls return nothing.
        in.beendet = true;
        if (in.gefuellt > 0) {
            for (std::uint32_t c = 0; c < kanaele_; ++c)
                std::fill_n(reinterpret_cast<float*>(f->data[c]) + in.gefuellt, paketFrames - in.gefuellt,
                            0.0f);
            f->pts = in.pts;
            in.pts += paketFrames;
            if (!in.senden(f, pakete)) return pakete;
        }
        // The null frame switches the encoder to draining, which releases the packets it still
        // holds back.
        in.senden(nullptr, pakete);
    }
    return pakete;
}

}  // namespace quendira
