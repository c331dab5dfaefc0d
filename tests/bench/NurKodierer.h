#pragma once

// FFmpeg's bare AAC encoder as the tracks use it (LC, global header, 128 kbit/s for stereo and
// 64 kbit/s for mono), without anything of the recorder around it: what the recording
// benchmarks compare with.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kit/erfassung/TonPuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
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

// Encodes planar float audio (channel c at c × frames) and drops the packets.
inline void nurKodieren(const std::vector<float>& planar, std::uint32_t kanaele) {
    const std::size_t frames = planar.size() / kanaele;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    AVCodecContext* k = avcodec_alloc_context3(codec);
    k->sample_fmt = AV_SAMPLE_FMT_FLTP;
    k->sample_rate = 48000;
    av_channel_layout_default(&k->ch_layout, int(kanaele));
    k->bit_rate = kanaele == 2 ? 128000 : 64000;
    k->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    avcodec_open2(k, codec, nullptr);
    AVFrame* f = av_frame_alloc();
    f->format = AV_SAMPLE_FMT_FLTP;
    f->nb_samples = 1024;
    av_channel_layout_copy(&f->ch_layout, &k->ch_layout);
    av_frame_get_buffer(f, 0);
    AVPacket* p = av_packet_alloc();
    for (std::size_t a = 0; a + 1024 <= frames; a += 1024) {
        av_frame_make_writable(f);
        for (std::uint32_t c = 0; c < kanaele; ++c)
            std::copy_n(planar.data() + c * frames + a, 1024, reinterpret_cast<float*>(f->data[c]));
        avcodec_send_frame(k, f);
        while (avcodec_receive_packet(k, p) == 0) av_packet_unref(p);
    }
    avcodec_send_frame(k, nullptr);
    while (avcodec_receive_packet(k, p) == 0) av_packet_unref(p);
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&k);
}

}  // namespace quendira::bench
