#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "kit/geraet/Modelle.h"

namespace quendira {

// The model catalogue where the program is deployed: the setting "modellKatalog", an object with
// any of "whisper", "vad", "campp" and "live", each read as in `Modelle::katalogAusJson`, but with
// a digest that must not be empty. Models it does not name keep the built-in values; an entry
// that does not check out is left out with a log line.
Modelle::Katalog katalogAusVorgabe(const nlohmann::json& wert,
                                   const std::function<void(const std::string&)>& protokoll);

}  // namespace quendira
