/*
 * Joins step and status into the exception's text.
 */
#include "kit/erfassung/RekorderFehler.h"

namespace quendira {

// The base initialises first, so the text is built before `schritt` is moved from.
RekorderFehler::RekorderFehler(std::string schritt, std::int32_t status)
    : std::runtime_error(schritt + " fehlgeschlagen (" + std::to_string(status) + ")"),
      schritt_(std::move(schritt)),
      status_(status) {}

}  // namespace quendira
