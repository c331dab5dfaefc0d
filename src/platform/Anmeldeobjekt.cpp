#include "platform/Anmeldeobjekt.h"

#include <cstdlib>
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

std::string Anmeldeobjekt::pruefpfad() const {
    // A plain string value: only the backslash needs escaping (a path starts with "/", so no
    // leading space needs one either).
    std::string wert;
    for (char zeichen : programm_.string()) {
        if (zeichen == '\\') wert += '\\';
        wert += zeichen;
    }
    return wert;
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
    // TryExec: the desktop skips the entry once the program is gone (a removed package); without
    // it the session would start `env` at every login, which fails.
    std::ostringstream inhalt;
    inhalt << "[Desktop Entry]\n"
           << "Type=Application\n"
           << "Name=Quendira\n"
           << "Comment=Nimmt Meetings auf diesem Computer auf\n"
           << "Exec=" << befehl() << "\n"
           << "TryExec=" << pruefpfad() << "\n"
           << "Icon=com.lorvanth.quendira\n"
           << "Terminal=false\n"
           << "X-GNOME-Autostart-enabled=true\n";
    try {
        Datei::atomarSchreiben(datei(), inhalt.str(), 0644);
    } catch (const DateiFehler& fehler) {
        throw Fehler(std::string("Die Autostart-Datei lässt sich nicht schreiben: ") + fehler.what());
    }
}

void Anmeldeobjekt::entfernen() const {
    std::error_code fehler;
    fs::remove(datei(), fehler);
    if (fehler) throw Fehler("Die Autostart-Datei lässt sich nicht entfernen: " + fehler.message());
}

}  // namespace quendira
