#pragma once

#include <string>

namespace quendira {

// FFmpeg's own text for one of its error codes (av_err2str is a C-only macro).
std::string ffmpegFehler(int code);

}  // namespace quendira
