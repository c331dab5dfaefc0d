/*
 * Turns FFmpeg error codes into text and releases FFmpeg objects for the smart pointers.
 */
#include "kit/erfassung/Ffmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace quendira {

// Codes without a text of their own come back as a number.
std::string ffmpegFehler(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0) return "Fehler " + std::to_string(code);
    return text;
}

// FFmpeg's free calls take the pointer's address and null it; here that is only the local copy.
void FfmpegFreigabe::operator()(AVCodecContext* k) const {
    avcodec_free_context(&k);
}
void FfmpegFreigabe::operator()(AVFrame* f) const {
    av_frame_free(&f);
}
void FfmpegFreigabe::operator()(AVPacket* p) const {
    av_packet_free(&p);
}
void FfmpegFreigabe::operator()(SwrContext* s) const {
    swr_free(&s);
}

}  // namespace quendira
