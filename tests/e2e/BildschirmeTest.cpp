// Every window on a real X server with a window manager, at the screen sizes, the scale and the
// desktop fonts a desktop user has: the app tests' look cases (every window in a light and a dark
// palette, the painted contrast of every text, no text cut, a visible focus) run again there, and
// keep their pictures as build/tests/artefakte/aussehen-<palette>-<window>-<screen>[-<font>pt].png,
// each window also as the whole screen with its frame (…-bildschirm.png).

#include <string>

#include <gtest/gtest.h>

#include "gemeinsam/Desktopschrift.h"
#include "gemeinsam/EigeneAnzeige.h"
#include "gemeinsam/Kindprozess.h"
#include "gemeinsam/Testordner.h"

using namespace quendira::test;

namespace {

struct Bildschirm {
    const char* name;
    int breite;
    int hoehe;
    const char* skalierung;
    int schrift = 0;  // the desktop's font in points; 0: Qt's own
};

void PrintTo(const Bildschirm& b, std::ostream* aus) {
    *aus << b.name;
}

class Bildschirme : public ::testing::TestWithParam<Bildschirm> {};

TEST_P(Bildschirme, JedesFensterLesbarInBeidenPaletten) {
    const Bildschirm& b = GetParam();
    EigeneAnzeige anzeige(EigeneAnzeige::Aufbau{
        .tray = false, .breite = b.breite, .hoehe = b.hoehe, .fensterverwaltung = true});
    ASSERT_FALSE(anzeige.name().empty()) << "kein Xvfb";
    Testordner ordner;
    const std::string aus = (ordner / "aus.txt").string();
    auto umgebung = desktopschrift(ordner, b.schrift);
    umgebung.insert({{"DISPLAY", anzeige.name()},
                     {"QT_QPA_PLATFORM", "xcb"},
                     {"QT_SCALE_FACTOR", b.skalierung},
                     {"QUENDIRA_BILDZUSATZ", std::string("-") + b.name}});
    Kindprozess lauf(
        {"timeout", "240", QUENDIRA_BAU "/tests/app_tests", "--gtest_filter=Paletten/Aussehen.*"}, umgebung,
        aus, aus);
    const auto code = lauf.warten(300);
    ASSERT_TRUE(code.has_value()) << "die Fenster wurden nicht fertig";
    const std::string bericht = Testordner::lies(aus);
    EXPECT_EQ(*code, 0) << bericht.substr(bericht.size() > 6000 ? bericht.size() - 6000 : 0);
    for (const char* palette : {"hell", "dunkel"})
        EXPECT_NE(bericht.find(
                      std::string("[       OK ] Paletten/Aussehen.JedesFensterIstLesbarUndZeigtDenFokus/") +
                      palette),
                  std::string::npos)
            << palette << " lief";
}

INSTANTIATE_TEST_SUITE_P(Groessen, Bildschirme,
                         ::testing::Values(Bildschirm{"1280x800", 1280, 800, "1"},
                                           Bildschirm{"1024x600", 1024, 600, "1"},
                                           Bildschirm{"2560x1600-skaliert", 2560, 1600, "2"},
                                           // GNOME's usual size and qt6ct's default.
                                           Bildschirm{"1280x800-11pt", 1280, 800, "1", 11},
                                           Bildschirm{"1280x800-12pt", 1280, 800, "1", 12},
                                           Bildschirm{"1024x600-12pt", 1024, 600, "1", 12}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
