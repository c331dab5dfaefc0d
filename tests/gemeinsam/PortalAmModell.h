#pragma once

#include <memory>

#include "app/portal/PortalKanal.h"

namespace quendira::test {

// Both ends of the portal's channel in the test's own process: the model served as the program
// serves it to its portal process, and the window's view of it as that process has it, so that
// a portal window made here follows the model over the real channel.
class PortalAmModell {
public:
    // Returns once the model's state has arrived at the window's end.
    explicit PortalAmModell(AppModell& modell);

    PortalQuelle* quelle() { return quelle_.get(); }
    PortalAnbindung& anbindung() { return *anbindung_; }

private:
    std::unique_ptr<PortalAnbindung> anbindung_;
    std::unique_ptr<PortalQuelle> quelle_;
};

}  // namespace quendira::test
