#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quendira {

// Bytes as the program passes them around: chunk data, sealed boxes, keys.
using Daten = std::vector<std::uint8_t>;

inline Daten alsDaten(std::string_view text) {
    return Daten(text.begin(), text.end());
}
inline std::string alsText(const Daten& daten) {
    return std::string(daten.begin(), daten.end());
}

}  // namespace quendira
