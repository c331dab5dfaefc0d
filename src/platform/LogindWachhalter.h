#pragma once

#include <mutex>
#include <string>

#include "kit/Deskriptor.h"
#include "kit/geraet/Wachhalter.h"

namespace quendira {

// A hold of systemd-logind on the system bus: Inhibit("idle:sleep", ..., "block") hands back a file
// descriptor that keeps the hold for as long as it is open. Where there is no logind (no system
// bus, or nobody owns its name) the refusal names the D-Bus error, and the work goes on without.
// Blocking calls, safe from any thread.
class LogindWachhalter final : public Wachhalter {
public:
    // `dienst`: the bus name of logind; tests give a fake one a name of its own.
    explicit LogindWachhalter(std::string dienst = "org.freedesktop.login1");
    ~LogindWachhalter() override;

    std::optional<std::string> halten(const std::string& grund) override;
    void freigeben() override;

private:
    std::mutex sperre_;
    std::string dienst_;
    Deskriptor fd_;
};

}  // namespace quendira
