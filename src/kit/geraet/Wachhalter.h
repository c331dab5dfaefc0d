#pragma once

#include <optional>
#include <string>

namespace quendira {

// Keeps the computer from falling asleep while long on-device work or a model download runs.
// The kit sees the desktop's power service only through this; the Linux one asks logind
// (platform/LogindWachhalter).
class Wachhalter {
public:
    virtual ~Wachhalter() = default;

    // Takes a hold with this reason shown to the user; nothing when one is already held. Absent on
    // success, else the service's reason for refusing, for the log.
    virtual std::optional<std::string> halten(const std::string& grund) = 0;
    // Gives the hold back; nothing when none is held.
    virtual void freigeben() = 0;
};

}  // namespace quendira
