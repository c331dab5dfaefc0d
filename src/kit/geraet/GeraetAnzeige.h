#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/geraet/GeraetErgebnis.h"

namespace quendira {

// The progress of on-device work as the menu shows it: which recording, which stage, which
// track, how far; during a model download the bytes loaded and in total.
struct GeraetAnzeige {
    std::string aufnahmeId;
    std::string titel;
    GeraetStufe stufe = GeraetStufe::ton;
    std::optional<std::string> spur;
    double anteil = 0;  // 0 to 1 of the current stage
    std::int64_t geladen = 0;
    std::int64_t gesamt = 0;

    bool operator==(const GeraetAnzeige&) const = default;
};

}  // namespace quendira
