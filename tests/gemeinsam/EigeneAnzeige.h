#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quendira::test {

// A child process started with extra environment variables, its standard output and error
// going to files. The destructor ends it with SIGTERM (SIGKILL after 5 s) by its pid.
class Kindprozess {
public:
    Kindprozess(const std::vector<std::string>& befehl, const std::map<std::string, std::string>& umgebung,
                const std::string& ausDatei = "/dev/null", const std::string& fehlerDatei = "/dev/null");
    ~Kindprozess();
    Kindprozess(const Kindprozess&) = delete;
    Kindprozess& operator=(const Kindprozess&) = delete;

    pid_t pid() const { return pid_; }
    bool laeuft();
    // SIGTERM, then waits at most `sekunden`; the exit code, -1 when killed or not ended.
    int beenden(int sekunden = 5);
    // Waits for the end by itself, at most `sekunden`; the exit code, or nothing.
    std::optional<int> warten(int sekunden);

private:
    pid_t pid_ = -1;
    std::optional<int> code_;
};

// A private X server (Xvfb, 1280 x 800 unless told) with a tray host (trayer, top right), for one
// test, so that clicks, key grabs and windows of other tests running at the same time cannot meet
// it. With a window manager (openbox) windows get frames and stacking as on a desktop, and the
// screen's free area leaves out the tray host's panel.
class EigeneAnzeige {
public:
    struct Aufbau {
        bool tray = true;  // without it the tray host comes only with `trayStarten`
        int breite = 1280;
        int hoehe = 800;
        bool fensterverwaltung = false;
    };
    explicit EigeneAnzeige(bool mitTray = true) : EigeneAnzeige(Aufbau{.tray = mitTray}) {}
    explicit EigeneAnzeige(const Aufbau& aufbau);
    ~EigeneAnzeige();
    EigeneAnzeige(const EigeneAnzeige&) = delete;
    EigeneAnzeige& operator=(const EigeneAnzeige&) = delete;

    // Empty when the server did not start (no Xvfb installed, say).
    const std::string& name() const { return name_; }
    bool trayDa() const { return trayDa_; }
    bool trayStarten();
    // The window manager's process, -1 without one.
    pid_t fensterverwaltung() const { return fensterverwaltung_ ? fensterverwaltung_->pid() : -1; }

    // Runs a shell command against this server; its standard output.
    std::string ausfuehren(const std::string& befehl) const;

    struct Ort {
        int x = 0, y = 0, breite = 0, hoehe = 0;
        std::string titel;  // WM_NAME; empty for menus and the tray icon
    };
    // Mapped windows whose title matches the regular expression, topmost last.
    std::vector<Ort> fenster(const std::string& titel) const;
    // Mapped windows of the program with this WM class (instance name).
    std::vector<Ort> fensterDerKlasse(const std::string& klasse) const;
    // The window that the tray host embedded for the program with this WM class.
    std::optional<Ort> traySymbol(const std::string& klasse) const;

    // The free area of the screen as the window manager gives it (_NET_WORKAREA): without the
    // tray host's panel. The whole screen without a window manager.
    Ort freieFlaeche() const;

    // Keeps a picture of the whole screen under build/tests/artefakte/<name>.png.
    bool bildAblegen(const std::string& name) const;

private:
    std::vector<Ort> orte(const std::string& suche) const;

    pid_t xvfbPid_ = -1;
    bool fensterverwaltungStarten();
    // Waits until `befehl` prints `text`, by the clock: on a busy machine a helper's start and
    // each query can take seconds. False as soon as `helfer` has ended.
    bool bisAusgabe(Kindprozess& helfer, const std::string& befehl, const std::string& text) const;

    Aufbau aufbau_;
    std::optional<Kindprozess> fensterverwaltung_;
    std::optional<Kindprozess> trayer_;
    std::string name_;
    bool trayDa_ = false;
};

}  // namespace quendira::test
