// A start that cannot go on, as a desktop user meets it: the real program on an X server of its
// own, started the way the menu starts it. The reason shows in a message window (its text selected
// and read back through the clipboard) and stays on standard error;
// a scripted test run gets the error line alone.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "gemeinsam/EigeneAnzeige.h"
#include "gemeinsam/Kindprozess.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Warten.h"

using namespace quendira::test;
using namespace std::chrono_literals;

namespace {

struct Fall {
    const char* name;
    const char* offen;  // the folder that others may open: "daten" or "cfg/Quendira"
    const char* grund;  // what the window and the error line say
    std::vector<std::string> args;
    bool fenster;
};

void PrintTo(const Fall& fall, std::ostream* aus) {
    *aus << fall.name;
}

class Startfehler : public ::testing::TestWithParam<Fall> {};

TEST_P(Startfehler, GrundImFensterUndAufStandardfehler) {
    const Fall& fall = GetParam();
    EigeneAnzeige anzeige(false);
    ASSERT_FALSE(anzeige.name().empty()) << "kein Xvfb";
    Testordner ordner;
    for (const auto* teil : {"daten", "cfg/Quendira"}) {
        std::filesystem::create_directories(ordner / teil);
        ::chmod((ordner / teil).c_str(), std::string(teil) == fall.offen ? 0755 : 0700);
    }
    std::vector<std::string> befehl = {"timeout", "120", QUENDIRA_BAU "/bin/quendira"};
    befehl.insert(befehl.end(), fall.args.begin(), fall.args.end());
    Kindprozess programm(befehl,
                         {{"QT_QPA_PLATFORM", "xcb"},
                          {"DISPLAY", anzeige.name()},
                          {"QUENDIRA_DATEN", (ordner / "daten").string()},
                          {"XDG_CONFIG_HOME", (ordner / "cfg").string()}},
                         "/dev/null", (ordner / "fehler").string());

    if (!fall.fenster) {
        EXPECT_EQ(programm.warten(60), 1);
        EXPECT_TRUE(anzeige.fenster("^Quendira$").empty());
    } else {
        std::vector<EigeneAnzeige::Ort> fenster;
        ASSERT_TRUE(bisWahr([&] { return !(fenster = anzeige.fenster("^Quendira$")).empty(); }, 60s, 50ms))
            << "kein Fenster; Standardfehler: " << Testordner::lies(ordner / "fehler");
        EXPECT_TRUE(programm.laeuft()) << "das Fenster wartet auf den Klick";
        anzeige.bildAblegen(std::string("startfehler-") + fall.name);
        const auto& ort = fenster.back();
        // A click into the text gives it the keyboard; all of it is selected and copied, and read
        // back from the clipboard.
        anzeige.ausfuehren("xdotool mousemove " + std::to_string(ort.x + ort.breite / 2) + " " +
                           std::to_string(ort.y + 30) + " click 1");
        std::string text;
        EXPECT_TRUE(bisWahr(
            [&] {
                anzeige.ausfuehren("xdotool key ctrl+a ctrl+c");
                text = anzeige.ausfuehren("timeout 5 xclip -o -selection clipboard -t UTF8_STRING");
                return text.find(fall.grund) != std::string::npos;
            },
            60s, 50ms))
            << "im Fenster: " << text;
        anzeige.ausfuehren("xdotool key Return");
        EXPECT_EQ(programm.warten(60), 1);
    }
    EXPECT_NE(Testordner::lies(ordner / "fehler").find(fall.grund), std::string::npos)
        << Testordner::lies(ordner / "fehler");
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, Startfehler,
    ::testing::Values(
        Fall{"datenordner", "daten", "ist auch für andere Benutzer zugänglich (Rechte 0755)", {}, true},
        Fall{"einstellungsordner", "cfg/Quendira", "Der Einstellungsordner", {}, true},
        Fall{"testlauf",
             "daten",
             "ist auch für andere Benutzer zugänglich (Rechte 0755)",
             {"--test-aufnahme", "1", "--einwilligung-bestaetigt"},
             false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
