#pragma once

// libavcodec's AAC encoder with the tracks' settings (LC, global header, 128 kbit/s for stereo
// and 64 kbit/s for mono), without anything of the recorder around it: what the recording
// benchmarks compare with.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "kit/erfassung/TonPuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

namespace quendira::bench {

// Interleaved buffers as one planar block (channel c at c × frames), as the bare encoder takes it.
inline std::vector<float> planar(const std::vector<TonPuffer>& puffer, std::uint32_t kanaele) {
    std::size_t frames = 0;
    for (const TonPuffer& p : puffer) frames += p.frames();
    std::vector<float> block(frames * kanaele);
    std::size_t ab = 0;
    for (const TonPuffer& p : puffer) {
        for (std::uint32_t i = 0; i < p.frames(); ++i)
            for (std::uint32_t c = 0; c < kanaele; ++c)
                block[c * frames + ab + i] = p.kanal(0)[i * kanaele + c];
        ab += p.frames();
    }
    return block;
}

// One encoder over planar float audio (channel c at c × frames), dropping the packets.
class BlosserKodierer {
public:
    BlosserKodierer(const std::vector<float>& planar, std::uint32_t kanaele)
        : planar_(planar), kanaele_(kanaele), frames_(planar.size() / kanaele) {
        av_log_set_level(AV_LOG_ERROR);  // as the program: no statistics on closing
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        k_ = avcodec_alloc_context3(codec);
        k_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        k_->sample_rate = 48000;
        av_channel_layout_default(&k_->ch_layout, int(kanaele));
        k_->bit_rate = kanaele == 2 ? 128000 : 64000;
        k_->profile = FF_PROFILE_AAC_LOW;
        k_->time_base = AVRational{1, 48000};
        k_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        avcodec_open2(k_, codec, nullptr);
        f_ = av_frame_alloc();
        f_->format = AV_SAMPLE_FMT_FLTP;
        f_->nb_samples = 1024;
        av_channel_layout_copy(&f_->ch_layout, &k_->ch_layout);
        av_frame_get_buffer(f_, 0);
        p_ = av_packet_alloc();
    }
    ~BlosserKodierer() {
        avcodec_send_frame(k_, nullptr);
        while (avcodec_receive_packet(k_, p_) == 0) av_packet_unref(p_);
        av_packet_free(&p_);
        av_frame_free(&f_);
        avcodec_free_context(&k_);
    }
    BlosserKodierer(const BlosserKodierer&) = delete;
    BlosserKodierer& operator=(const BlosserKodierer&) = delete;

    // Encodes the whole frames of 1024 up to `bis` frames of the audio.
    void bis(std::size_t bis) {
        for (; a_ + 1024 <= std::min(bis, frames_); a_ += 1024) {
            av_frame_make_writable(f_);
            for (std::uint32_t c = 0; c < kanaele_; ++c)
                std::copy_n(planar_.data() + c * frames_ + a_, 1024, reinterpret_cast<float*>(f_->data[c]));
            avcodec_send_frame(k_, f_);
            while (avcodec_receive_packet(k_, p_) == 0) av_packet_unref(p_);
        }
    }
    std::size_t frames() const { return frames_; }

private:
    const std::vector<float>& planar_;
    std::uint32_t kanaele_;
    std::size_t frames_;
    std::size_t a_ = 0;
    AVCodecContext* k_ = nullptr;
    AVFrame* f_ = nullptr;
    AVPacket* p_ = nullptr;
};

// Encodes planar float audio (channel c at c × frames) in one go and drops the packets.
inline void nurKodieren(const std::vector<float>& planar, std::uint32_t kanaele) {
    BlosserKodierer k(planar, kanaele);
    k.bis(k.frames());
}

// Both tracks encoded the way a recording must encode them: the audio of every 100 ms when it
// has come, the thread asleep in between. On a machine that clocks a core down while it sleeps
// (or a virtual one that shares it), the same encoding then costs more CPU than in one go.
inline void nurKodierenImTakt(const std::vector<float>& stereo, const std::vector<float>& mono) {
    BlosserKodierer s(stereo, 2), m(mono, 1);
    const auto beginn = std::chrono::steady_clock::now();
    for (std::size_t bis = 4800; bis < s.frames() + 4800; bis += 4800) {
        std::this_thread::sleep_until(beginn + std::chrono::microseconds(bis * 1000000 / 48000));
        s.bis(bis);
        m.bis(bis);
    }
}

}  // namespace quendira::bench
