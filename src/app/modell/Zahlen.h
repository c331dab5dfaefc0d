#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quendira::zahlen {

// Settings and times are doubles; whole numbers made from them are clamped, so an odd value
// (huge, negative, not a number) gives a bounded number instead of undefined behaviour.
inline std::int64_t ganz(double wert) {
    if (std::isnan(wert)) return 0;
    constexpr double grenze = 9.0e18;
    return static_cast<std::int64_t>(std::clamp(wert, -grenze, grenze));
}

// The service's durations are outside input: sums of them saturate instead of overflowing.
inline std::int64_t summe(std::int64_t a, std::int64_t b) {
    std::int64_t ergebnis = 0;
    if (!__builtin_add_overflow(a, b, &ergebnis)) return ergebnis;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace quendira::zahlen
