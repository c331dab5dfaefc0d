#pragma once

#include <map>
#include <string>

#include "gemeinsam/Testordner.h"

namespace quendira::test {

// The desktop's font at `punkte` points, set the way a desktop user sets it: through qt6ct's
// platform theme and its configuration file, not by the program. The environment for a child
// program that is to start with it; 0 points: none, Qt's own font.
inline std::map<std::string, std::string> desktopschrift(const Testordner& ordner, int punkte) {
    if (punkte == 0) return {};
    const std::string schrift = "DejaVu Sans," + std::to_string(punkte) + ",-1,5,400,0,0,0,0,0,0,0,0,0,0,1";
    const std::string fest = "DejaVu Sans Mono," + std::to_string(punkte) + ",-1,5,400,0,0,0,0,0,0,0,0,0,0,1";
    ordner.schreibe("konfig/qt6ct/qt6ct.conf",
                    "[Appearance]\n"
                    "custom_palette=false\n"
                    "style=Fusion\n"
                    "standard_dialogs=default\n"
                    "\n"
                    "[Fonts]\n"
                    "general=\"" +
                        schrift + "\"\nfixed=\"" + fest + "\"\n");
    return {{"QT_QPA_PLATFORMTHEME", "qt6ct"}, {"XDG_CONFIG_HOME", (ordner / "konfig").string()}};
}

}  // namespace quendira::test
