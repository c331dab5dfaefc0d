#include "kit/erfassung/Ffmpeg.h"

extern "C" {
#include <libavutil/error.h>
}

namespace quendira {

std::string ffmpegFehler(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0) return "Fehler " + std::to_string(code);
    return text;
}

}  // namespace quendira
