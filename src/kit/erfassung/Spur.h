#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quendira {

// A track of a recording. Records, chunk keys and file names write it as its text value, so
// the text is the one form that leaves the program.
enum class Spur { system, mic };

inline constexpr std::array<Spur, 2> alleSpuren{Spur::system, Spur::mic};

std::string_view text(Spur spur);
std::optional<Spur> spurAus(std::string_view text);  // exact text only: "Mic" or "" give nothing

// The track format's channel count: 2 for the system sound, 1 for the microphone.
std::uint32_t kanaele(Spur spur);

}  // namespace quendira
