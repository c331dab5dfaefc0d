#pragma once

#include <memory>
#include <string>

// FFmpeg's C structs, declared here so that this header needs none of FFmpeg's.
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace quendira {

// FFmpeg's own text for one of its error codes (av_err2str is a C-only macro).
std::string ffmpegFehler(int code);

// Owners for what the encoder, the decoder and the resamplers allocate; each frees with FFmpeg's own call.
struct FfmpegFreigabe {
    void operator()(AVCodecContext* k) const;
    void operator()(AVFrame* f) const;
    void operator()(AVPacket* p) const;
    void operator()(SwrContext* s) const;
};
using CodecKontext = std::unique_ptr<AVCodecContext, FfmpegFreigabe>;
using FrameZeiger = std::unique_ptr<AVFrame, FfmpegFreigabe>;
using PaketZeiger = std::unique_ptr<AVPacket, FfmpegFreigabe>;
using SwrZeiger = std::unique_ptr<SwrContext, FfmpegFreigabe>;

}  // namespace quendira
