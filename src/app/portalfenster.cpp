// The portal window's process (PortalProzess.h): started by the program with its end of their
// channel, "--portal-kanal FD". It shows the window's frame at once and loads the web engine's
// module after (PortalModul.h); it ends when the window has closed and its downloads are done.
// A program of its own, with only what the window needs, so that the frame is on screen soon
// after the click.
#include <unistd.h>

#include <charconv>
#include <string_view>
#include <vector>

#include <QApplication>

#include "app/Anwendung.h"
#include "app/portal/PortalKanal.h"
#include "app/portal/PortalModul.h"
#include "app/portal/PortalProzess.h"
#include "kit/Protokoll.h"

using namespace quendira;

int main(int argc, char** argv) {
    // Chromium refuses its sandbox as root (CI containers); users never run it as root.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Read before Qt takes its own options out of argv.
    int kanal = -1;
    const std::string_view zahl = argc == 3 ? argv[2] : "";
    const bool gegeben = argc == 3 && std::string_view(argv[1]) == PortalProzess::kanalSchalter &&
                         std::from_chars(zahl.data(), zahl.data() + zahl.size(), kanal).ec == std::errc() &&
                         kanal >= 0;

    // The desktop groups windows with the program's menu entry and icon by their X class: this
    // process's windows are the program's ("quendira"), not named after this file.
    std::vector<char*> qtArgumente(argv, argv + argc);
    char name[] = "-name";
    char programm[] = "quendira";
    qtArgumente.insert(qtArgumente.begin() + 1, {name, programm});
    int qtAnzahl = static_cast<int>(qtArgumente.size());
    qtArgumente.push_back(nullptr);
    QApplication app(qtAnzahl, qtArgumente.data());
    anwendungEinrichten(app);
    if (!gegeben) return 2;
    if (!PortalLeitung::istEnde(kanal)) {
        Protokoll::schreibe("Portal: " + std::string(zahl) +
                            " ist kein verbundener Kanal, Fensterprozess endet");
        Protokoll::leeren(std::chrono::seconds(1));
        return 2;
    }
    return portalFensterprozess(kanal);
}
