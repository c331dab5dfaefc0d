/*
 * Both directions spell the track names out separately, so a changed name must change in `text`
 * and `spurAus` alike.
 */
#include "kit/erfassung/Spur.h"

namespace quendira {

std::string_view text(Spur spur) {
    return spur == Spur::system ? "system" : "mic";
}

std::optional<Spur> spurAus(std::string_view text) {
    if (text == "system") return Spur::system;
    if (text == "mic") return Spur::mic;
    return std::nullopt;
}

std::uint32_t kanaele(Spur spur) {
    return spur == Spur::system ? 2 : 1;
}

}  // namespace quendira
