#pragma once

// Use, in the program (main.cpp):
//   PortalProzess portal(modell, PortalProzess::programmPfad());
//   portal.oeffnen();          // starts "quendira-portalfenster --portal-kanal FD", or brings its window
//   forward portal.sichtbar();         // the window registry's "portal" portal.sitzungBeenden();   // after
//   a sign-out or an account switch
// and in the portal's process, a small program of its own (portalfenster.cpp):
//   return portalFensterprozess(fd);   // PortalModul.h: loads the module, shows the window
//
// Which code runs in which process:
//   the program             PortalProzess, PortalAnbindung (its end of the channel, PortalKanal.h)
//   the portal's process    PortalModul, PortalKind,
//                           PortalRahmen and its Ziehleiste (the window before the engine is
//                           loaded), PortalQuelle (its end, PortalKanal.h), and the module it
//                           loads from lib/quendira/quendira-portal.so, the only code on the web
//                           engine: portal/web/ (PortalEinstieg its entry, PortalView, PortalWeb;
//                           PortalRegeln, the rules without the engine, lies in the program's
//                           library)
//   both                    PortalLeitung (one end of the channel each, PortalKanal.h) and
//                           PortalSpeicher (the profile's places; the program clears the session
//                           on disk while no portal process runs)

#include <QObject>
#include <QProcess>
#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace quendira {

class AppModell;
class PortalAnbindung;

// The portal window as the program sees it: a process of its own, quendira-portalfenster started
// with "--portal-kanal FD", which shows the window's frame at once, loads the web engine, shows the window
// and ends when the window has closed and its downloads have finished (PortalKind.h). Its web engine,
// renderer and GPU process go with it, so the program in the tray holds none of them. At most one runs;
// opening while it runs brings its window forward, and one that is just ending is followed by a new one. The
// program talks to it over a private channel (PortalKanal.h). A portal process that crashes or is killed
// costs the program nothing but a log line; the next opening starts a new one. The program's end ends it.
class PortalProzess : public QObject {
    Q_OBJECT

public:
    // "--portal-kanal": the flag that hands the portal's process its end of the channel.
    static constexpr const char* kanalSchalter = "--portal-kanal";
    // The portal's program beside this one: <prefix>/libexec/quendira/quendira-portalfenster. It
    // carries only Qt and the window (not the sound, encoding, network and keychain libraries
    // of the program), so it starts in a fraction of the program's time.
    static QString programmPfad();

    PortalProzess(AppModell& modell, QString programm, QObject* eltern = nullptr);
    ~PortalProzess() override;

    void oeffnen();
    // The window is (being) shown: a portal process runs and its window has not closed.
    bool sichtbar() const;
    // Ends the portal's web session: in the running portal process, whose engine holds the
    // profile open, or on disk while none runs (and after one that ended before it had done so).
    void sitzungBeenden();
    // Pictures of the portal window, as Fensterbild.h makes them, written by the portal process.
    void bildSchreiben(const std::string& praefix);
    std::optional<qint64> pid() const;

signals:
    void beendet();

private:
    void starten();
    void zuEnde(int code, QProcess::ExitStatus art);

    AppModell& modell_;
    QString programm_;
    std::unique_ptr<QProcess> prozess_;
    std::unique_ptr<PortalAnbindung> anbindung_;
    bool zu_ = false;            // its window has closed
    int offeneZeigen_ = 0;       // requests to show the window not yet answered
    bool sitzungOffen_ = false;  // the session end was sent, not yet confirmed
};

}  // namespace quendira
