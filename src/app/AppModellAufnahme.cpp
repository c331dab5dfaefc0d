#include "app/AppModell.h"

namespace quendira {

// Recording control, auto-stop, the live transcript and questions, on-device actions.
// Until they are filled in, a start is refused with a message and the rest does nothing.

QCoro::Task<std::optional<std::string>> AppModell::starten(std::string, bool, std::optional<Termin>,
                                                           std::optional<bool>, std::optional<ServerAufnahme>) {
    co_return std::string("Aufnahme ist in dieser Fassung noch nicht möglich.");
}
void AppModell::pause() {}
void AppModell::fortsetzen() {}
QCoro::Task<> AppModell::beenden() { co_return; }
void AppModell::notieren(const std::string&) {}
void AppModell::takt() {}
void AppModell::liveFrageStellen(const std::string&) {}
bool AppModell::geraetStandard() const { return false; }
bool AppModell::geraetWaehlbar() const { return false; }
std::vector<Aufnahme> AppModell::unterbrochen() const { return {}; }
void AppModell::geraetAbbrechen() {}
void AppModell::geraetFortsetzen(const Aufnahme&) {}
void AppModell::geraetAnServer(const Aufnahme&) {}
void AppModell::modelleLaden() {}

}  // namespace quendira
