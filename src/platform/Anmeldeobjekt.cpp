#include "platform/Anmeldeobjekt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "kit/Datei.h"

namespace quendira {

namespace fs = std::filesystem;

Anmeldeobjekt::Anmeldeobjekt(fs::path ordner, fs::path programm)
    : ordner_(std::move(ordner)), programm_(std::move(programm)) {}

fs::path Anmeldeobjekt::standardOrdner() {
    const char* konfig = std::getenv("XDG_CONFIG_HOME");
    if (konfig && *konfig == '/') return fs::path(konfig) / "autostart";
    const char* heim = std::getenv("HOME");
    return fs::path(heim ? heim : "") / ".config" / "autostart";
}

std::string Anmeldeobjekt::befehl() const {
    // Inside a quoted argument the format reserves ", `, $ and \; each is escaped with a
    // backslash, and the backslash itself doubles once more for the string escaping of the
    // key's value.
    std::string zitiert = "\"";
    for (char zeichen : programm_.string()) {
        if (zeichen == '"' || zeichen == '`' || zeichen == '$') zitiert += "\\\\";
        if (zeichen == '\\') zitiert += "\\\\\\";
        if (zeichen == '%') zitiert += '%';
        zitiert += zeichen;
    }
    zitiert += '"';
    return "env QUENDIRA_ANMELDESTART=1 " + zitiert;
}

bool Anmeldeobjekt::aktiv() const {
    std::ifstream ein(datei());
    if (!ein) return false;
    bool imEintrag = false;
    bool gefunden = false;
    std::string zeile;
    while (std::getline(ein, zeile)) {
        if (!zeile.empty() && zeile.back() == '\r') zeile.pop_back();
        if (zeile.starts_with('[')) {
            imEintrag = zeile == "[Desktop Entry]";
            gefunden = gefunden || imEintrag;
            continue;
        }
        if (!imEintrag) continue;
        if (zeile == "Hidden=true" || zeile == "X-GNOME-Autostart-enabled=false") return false;
    }
    return gefunden;
}

void Anmeldeobjekt::registrieren() const {
    // The desktop's session reads the entry, so folder and file are readable, never writable, by others.
    try {
        Datei::ordnerAnlegen(ordner_, 0755);
    } catch (const std::exception& fehler) {
        throw Fehler(std::string("Der Ordner für Autostart lässt sich nicht anlegen: ") + fehler.what());
    }
    std::ostringstream inhalt;
    inhalt << "[Desktop Entry]\n"
           << "Type=Application\n"
           << "Name=Quendira\n"
           << "Comment=Nimmt Meetings auf diesem Computer auf\n"
           << "Exec=" << befehl() << "\n"
           << "Icon=com.lorvanth.quendira\n"
           << "Terminal=false\n"
           << "X-GNOME-Autostart-enabled=true\n";
    const std::string text = inhalt.str();

    // Whole file or nothing: write beside it, flush to disk, then rename over the old one.
    const fs::path vorlaeufig = ordner_ / ".quendira.desktop.neu";
    const int fd = ::open(vorlaeufig.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        throw Fehler(std::string("Die Autostart-Datei lässt sich nicht schreiben: ") + std::strerror(errno));
    bool gut =
        ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    gut = ::fsync(fd) == 0 && gut;
    const int schreibFehler = errno;
    ::close(fd);
    if (!gut || ::rename(vorlaeufig.c_str(), datei().c_str()) != 0) {
        const int grund = gut ? errno : schreibFehler;
        ::unlink(vorlaeufig.c_str());
        throw Fehler(std::string("Die Autostart-Datei lässt sich nicht schreiben: ") + std::strerror(grund));
    }
}

void Anmeldeobjekt::entfernen() const {
    std::error_code fehler;
    fs::remove(datei(), fehler);
    if (fehler) throw Fehler("Die Autostart-Datei lässt sich nicht entfernen: " + fehler.message());
}

}  // namespace quendira
