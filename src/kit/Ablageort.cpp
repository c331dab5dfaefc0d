#include "kit/Ablageort.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace quendira::Ablageort {

namespace {

std::filesystem::path standardOrt() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / "Quendira";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share" / "Quendira";
}

// Creates every missing folder of the path with mode 0700; folders that exist keep their mode.
void anlegen(const std::filesystem::path& ordner) {
    std::filesystem::path bisher;
    for (const auto& teil : ordner) {
        bisher /= teil;
        if (::mkdir(bisher.c_str(), 0700) == 0) ::chmod(bisher.c_str(), 0700);
    }
}

}  // namespace

std::filesystem::path ermitteln() {
    const char* daten = std::getenv("QUENDIRA_DATEN");
    std::filesystem::path ort = (daten && *daten) ? std::filesystem::path(daten) : standardOrt();
    std::error_code fehler;
    auto absolut = std::filesystem::absolute(ort, fehler);
    if (!fehler) ort = absolut;
    anlegen(ort);
    return ort;
}

std::filesystem::path wurzel() {
    // Never destroyed, so that the log queue can still reach it while the process exits.
    static const auto* ort = new std::filesystem::path(ermitteln());
    return *ort;
}

std::filesystem::path aufnahmen() { return wurzel() / "aufnahmen"; }
std::filesystem::path offen() { return wurzel() / "offen"; }

}  // namespace quendira::Ablageort
