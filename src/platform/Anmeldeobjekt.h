#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quendira {

// Starts the program when the user logs in to the desktop: an XDG autostart entry
// "quendira.desktop" in the autostart folder. The entry starts the program without arguments
// (any argument would suppress the launch windows) and marks the start as a login start by
// the environment variable QUENDIRA_ANMELDESTART=1.
class Anmeldeobjekt {
public:
    // Registering or removing failed; `what()` is the German description.
    class Fehler : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // `programm` is the absolute path of the program the entry starts.
    Anmeldeobjekt(std::filesystem::path ordner, std::filesystem::path programm);

    // $XDG_CONFIG_HOME/autostart, $XDG_CONFIG_HOME defaulting to ~/.config.
    static std::filesystem::path standardOrdner();

    // Whether the entry exists and the desktop would start it (not hidden, not switched off).
    bool aktiv() const;
    void registrieren() const;
    void entfernen() const;

    std::filesystem::path datei() const { return ordner_ / "quendira.desktop"; }
    // The Exec value: the program path quoted as the desktop-entry format asks.
    std::string befehl() const;
    // The TryExec value: the program path, which the desktop checks before it starts the entry.
    std::string pruefpfad() const;

private:
    std::filesystem::path ordner_;
    std::filesystem::path programm_;
};

}  // namespace quendira
