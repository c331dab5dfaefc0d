#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "kit/geraet/LiveStand.h"

namespace quendira::test {

// A transcript line as the live engine hands it on, never marked as echo.
inline LiveZeile zeile(std::string id, Spur spur, std::int64_t start, std::int64_t ende, std::string text,
                       bool vorlaeufig = false) {
    return {std::move(id), spur, start, ende, std::move(text), vorlaeufig, false};
}

}  // namespace quendira::test
