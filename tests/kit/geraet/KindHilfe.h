#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "kit/geraet/Kind.h"

namespace quendira::test {

// The fake child program of the runner's tests (tests/fakes/kind.cpp): each argument one step.
inline const std::filesystem::path kindProgramm = std::filesystem::path(QUENDIRA_FAKES) / "kind";

inline Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

inline std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

}  // namespace quendira::test
