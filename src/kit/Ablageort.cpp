#include "kit/Ablageort.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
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

std::string rechte(mode_t modus) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(modus & 07777));
    return text;
}

// The user's own group, as Debian gives every user one: the user's primary group with no one
// else named as its member. A folder writable for it is writable for the user alone.
bool eigeneGruppe(gid_t gruppe) {
    long groesse = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> puffer(static_cast<std::size_t>(groesse > 0 ? groesse : 16384));
    passwd konto{};
    passwd* gefunden = nullptr;
    if (::getpwuid_r(::geteuid(), &konto, puffer.data(), puffer.size(), &gefunden) != 0 || !gefunden ||
        gefunden->pw_gid != gruppe)
        return false;
    const std::string name = gefunden->pw_name;
    groesse = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> gpuffer(static_cast<std::size_t>(groesse > 0 ? groesse : 16384));
    group eintrag{};
    group* da = nullptr;
    while (::getgrgid_r(gruppe, &eintrag, gpuffer.data(), gpuffer.size(), &da) == ERANGE)
        gpuffer.resize(gpuffer.size() * 2);
    if (!da) return false;
    for (char** mitglied = da->gr_mem; mitglied && *mitglied; ++mitglied)
        if (name != *mitglied) return false;
    return true;
}

// Why others could swap what a folder on the way holds: it is another user's (root's is fine), or
// others may write it and its sticky bit, which keeps them from renaming or removing what is not
// theirs (as in /tmp), is not set.
std::optional<std::string> wegUnsicher(const std::filesystem::path& ordner, const struct stat& info) {
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return "liegt in " + ordner.string() + ", der einem anderen Benutzer gehört (uid " +
               std::to_string(info.st_uid) + ")";
    const bool offen = (info.st_mode & S_IWOTH) || ((info.st_mode & S_IWGRP) && !eigeneGruppe(info.st_gid));
    if (offen && !(info.st_mode & S_ISVTX))
        return "liegt in " + ordner.string() +
               ", in dem auch andere Benutzer Ordner umbenennen können (Rechte " + rechte(info.st_mode) + ")";
    return std::nullopt;
}

// Follows the path from "/" as the kernel does, links included, and checks every folder in which
// a name of it is looked up; the folder itself is checked by its own rule. Where the path stops
// existing the rest is made by us, with our modes.
std::optional<std::string> wegPruefen(const std::filesystem::path& ordner) {
    std::error_code fehler;
    const std::filesystem::path absolut = std::filesystem::absolute(ordner, fehler);
    if (fehler) return std::nullopt;
    std::deque<std::string> offen;
    for (const auto& teil : absolut.relative_path()) offen.push_back(teil.string());
    std::filesystem::path jetzt = "/";
    int verweise = 0;
    while (!offen.empty()) {
        const std::string teil = offen.front();
        offen.pop_front();
        if (teil.empty() || teil == ".") continue;
        if (teil == "..") {
            jetzt = jetzt.parent_path();
            continue;
        }
        struct stat info {};
        if (::stat(jetzt.c_str(), &info) != 0) return std::nullopt;
        if (auto grund = wegUnsicher(jetzt, info)) return grund;
        const std::filesystem::path naechster = jetzt / teil;
        struct stat eintrag {};
        if (::lstat(naechster.c_str(), &eintrag) != 0) return std::nullopt;
        if (!S_ISLNK(eintrag.st_mode)) {
            jetzt = naechster;
            continue;
        }
        // Where others may add entries, a link of theirs may point anywhere tomorrow.
        if ((info.st_mode & S_ISVTX) && eintrag.st_uid != ::geteuid() && eintrag.st_uid != 0)
            return "führt über " + naechster.string() + ", eine Verknüpfung eines anderen Benutzers (uid " +
                   std::to_string(eintrag.st_uid) + ")";
        if (++verweise > 40) return std::nullopt;  // a loop: nothing can be made there anyway
        const std::filesystem::path ziel = std::filesystem::read_symlink(naechster, fehler);
        if (fehler) return std::nullopt;
        if (ziel.is_absolute()) jetzt = "/";
        std::vector<std::string> teile;
        for (const auto& t : ziel.relative_path()) teile.push_back(t.string());
        offen.insert(offen.begin(), teile.begin(), teile.end());
    }
    return std::nullopt;
}

}  // namespace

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
    const std::string name = std::string(was) + " " + ordner.string();
    struct stat info {};
    if (::stat(ordner.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) return name + " ist kein Ordner.";
        if (info.st_uid != ::geteuid())
            return name + " gehört einem anderen Benutzer (uid " + std::to_string(info.st_uid) +
                   "). Quendira benutzt ihn nicht.";
        if ((info.st_mode & 077) != 0)
            return name + " ist auch für andere Benutzer zugänglich (Rechte " + rechte(info.st_mode) +
                   "). Quendira benutzt ihn erst, wenn nur Sie ihn öffnen können: chmod 700 " +
                   ordner.string();
    }
    // A folder of ours is only as safe as the way to it: who may rename a folder on the way can
    // put one of their own in its place.
    if (auto grund = wegPruefen(ordner)) return name + " " + *grund + ". Quendira benutzt ihn nicht.";
    return std::nullopt;
}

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

std::filesystem::path aufnahmen() {
    return wurzel() / "aufnahmen";
}
std::filesystem::path offen() {
    return wurzel() / "offen";
}

}  // namespace quendira::Ablageort
