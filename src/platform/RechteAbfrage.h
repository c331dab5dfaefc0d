#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quendira {

// What the desktop tells us about the rights recording needs. Linux has no per-program
// permission for the microphone or for notifications: a microphone is usable when the sound
// server answers and offers a source that is no monitor of an output, notifications when the
// notification service answers. Each query blocks for at most `frist`; call them off the
// main thread. Without `server` the microphone question goes to the default sound server.
namespace RechteAbfrage {

using namespace std::chrono_literals;

bool mikrofonDa(const std::optional<std::string>& server = std::nullopt,
                std::chrono::milliseconds frist = 2000ms);
bool mitteilungenDa(std::chrono::milliseconds frist = 2000ms);

}  // namespace RechteAbfrage
}  // namespace quendira
