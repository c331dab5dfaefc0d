/*
 * Joins a serving and a reading end over one socket pair in a single process and waits until the
 * reader is ready.
 */
#include "gemeinsam/PortalAmModell.h"

#include <stdexcept>

#include "gemeinsam/Warten.h"

namespace quendira::test {

PortalAmModell::PortalAmModell(AppModell& modell) {
    const auto [programm, portal] = PortalLeitung::paar();
    if (programm < 0) throw std::runtime_error("kein Socket-Paar für den Portalkanal");
    anbindung_ = std::make_unique<PortalAnbindung>(modell, programm);
    quelle_ = std::make_unique<PortalQuelle>(portal);
    // Throws after 20 seconds without a ready source instead of returning.
    if (!bisWahrMitEreignissen([this] { return quelle_->bereit(); }, std::chrono::seconds(20)))
        throw std::runtime_error("der Stand des Modells kam nicht über den Portalkanal");
}

}  // namespace quendira::test
