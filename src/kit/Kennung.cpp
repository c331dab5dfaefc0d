#include "kit/Kennung.h"

#include <openssl/rand.h>

#include <array>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

namespace quendira::Kennung {

std::string neu() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        // The system's random source is the fallback; an id only needs to be unique, not secret.
        std::random_device zufall;
        for (auto& byte : b) byte = static_cast<unsigned char>(zufall());
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    return fmt::format(
        "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:"
        "02x}",
        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

}  // namespace quendira::Kennung
