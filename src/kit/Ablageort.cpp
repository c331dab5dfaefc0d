#include "kit/Ablageort.h"

#include "kit/Datei.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace quendira::Ablageort {

namespace {

std::filesystem::path standardOrt() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / "Quendira";
    const auto haus = heim();
    // Only without any home folder; `ungeeignet` then refuses what others could have put there.
    return (haus.empty() ? std::filesystem::path("/tmp") : haus) / ".local" / "share" / "Quendira";
}

// Creates every missing folder of the path with mode 0700; folders that exist keep their mode.
void anlegen(const std::filesystem::path& ordner) {
    std::filesystem::path bisher;
    for (const auto& teil : ordner) {
        bisher /= teil;
        if (::mkdir(bisher.c_str(), 0700) == 0) ::chmod(bisher.c_str(), 0700);
    }
}

struct Kennung {
    dev_t geraet;
    ino_t knoten;
};

std::mutex& kennungenSperre() {
    static auto* m = new std::mutex;  // never destroyed: the log queue checks while the process exits
    return *m;
}

std::map<std::string, Kennung>& kennungen() {
    static auto* k = new std::map<std::string, Kennung>;
    return *k;
}

std::optional<Kennung> kennung(const std::filesystem::path& ordner) {
    struct stat info {};
    if (::stat(ordner.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return Kennung{info.st_dev, info.st_ino};
}

}  // namespace

void festhalten(const std::filesystem::path& wurzel) {
    const auto jetzt = kennung(wurzel);
    if (!jetzt) return;
    std::lock_guard sperre(kennungenSperre());
    kennungen().try_emplace(wurzel.lexically_normal().string(), *jetzt);
}

bool erreichbar(const std::filesystem::path& wurzel) {
    const auto jetzt = kennung(wurzel);
    std::lock_guard sperre(kennungenSperre());
    auto& alle = kennungen();
    const std::string schluessel = wurzel.lexically_normal().string();
    const auto it = alle.find(schluessel);
    if (it == alle.end()) {
        if (jetzt) alle.emplace(schluessel, *jetzt);
        return true;  // a root made now is the one from here on
    }
    return jetzt && jetzt->geraet == it->second.geraet && jetzt->knoten == it->second.knoten;
}

void pruefen(const std::filesystem::path& wurzel) {
    if (!erreichbar(wurzel)) throw DateiFehler("Schreiben", wurzel, ENODEV);
}

std::filesystem::path heim() {
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return home;
    // Started without HOME (a service, a cleared environment): the account's own entry.
    long groesse = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> puffer(static_cast<std::size_t>(groesse > 0 ? groesse : 16384));
    passwd eintrag{};
    passwd* gefunden = nullptr;
    if (::getpwuid_r(::geteuid(), &eintrag, puffer.data(), puffer.size(), &gefunden) != 0 || !gefunden ||
        !gefunden->pw_dir || *gefunden->pw_dir != '/')
        return {};
    return gefunden->pw_dir;
}

std::filesystem::path sperrordner() {
    std::filesystem::path basis;
    const char* laufzeit = std::getenv("XDG_RUNTIME_DIR");
    const char* konfig = std::getenv("XDG_CONFIG_HOME");
    if (laufzeit && *laufzeit == '/') {
        basis = laufzeit;
    } else if (konfig && *konfig == '/') {
        basis = konfig;
    } else {
        const auto haus = heim();
        basis = (haus.empty() ? std::filesystem::path("/tmp") : haus) / ".config";
    }
    anlegen(basis / "Quendira");
    return basis / "Quendira";
}

std::optional<std::string> ungeeignet(const std::filesystem::path& ordner, std::string_view was) {
    struct stat info {};
    if (::stat(ordner.c_str(), &info) != 0) return std::nullopt;  // made by us, with our modes
    const std::string name = std::string(was) + " " + ordner.string();
    if (!S_ISDIR(info.st_mode)) return name + " ist kein Ordner.";
    if (info.st_uid != ::geteuid())
        return name + " gehört einem anderen Benutzer (uid " + std::to_string(info.st_uid) +
               "). Quendira benutzt ihn nicht.";
    if ((info.st_mode & 077) != 0) {
        char modus[8];
        std::snprintf(modus, sizeof modus, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return name + " ist auch für andere Benutzer zugänglich (Rechte " + modus +
               "). Quendira benutzt ihn erst, wenn nur Sie ihn öffnen können: chmod 700 " + ordner.string();
    }
    return std::nullopt;
}

std::filesystem::path ermitteln() {
    const char* daten = std::getenv("QUENDIRA_DATEN");
    std::filesystem::path ort = (daten && *daten) ? std::filesystem::path(daten) : standardOrt();
    std::error_code fehler;
    auto absolut = std::filesystem::absolute(ort, fehler);
    if (!fehler) ort = absolut;
    anlegen(ort);
    festhalten(ort);
    return ort;
}

std::filesystem::path wurzel() {
    // Never destroyed, so that the log queue can still reach it while the process exits.
    static const auto* ort = new std::filesystem::path(ermitteln());
    return *ort;
}

std::filesystem::path aufnahmen() {
    return wurzel() / "aufnahmen";
}
std::filesystem::path offen() {
    return wurzel() / "offen";
}

}  // namespace quendira::Ablageort
