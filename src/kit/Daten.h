#pragma once

#include <array>
#include <cstddef>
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

// The low N bytes of `wert`, most significant first, as the m4a boxes and the journal's records
// carry their numbers.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> grossEndian(std::uint64_t wert) {
    static_assert(N >= 1 && N <= 8);
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) bytes[N - 1 - i] = std::uint8_t(wert >> (8 * i));
    return bytes;
}
template <std::size_t N>
void grossEndianAnhaengen(Daten& ziel, std::uint64_t wert) {
    const auto bytes = grossEndian<N>(wert);
    ziel.insert(ziel.end(), bytes.begin(), bytes.end());
}

}  // namespace quendira
