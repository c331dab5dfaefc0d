#pragma once

// The buffer key of the tests and benchmarks that build a vault of their own.

#include <cstdint>

#include "kit/Tresor.h"

namespace quendira::test {

// Every byte `fuellung`: two fillings make two different keys.
inline Tresor::Schluessel testschluessel(std::uint8_t fuellung = 7) {
    Tresor::Schluessel s;
    s.fill(fuellung);
    return s;
}

}  // namespace quendira::test
