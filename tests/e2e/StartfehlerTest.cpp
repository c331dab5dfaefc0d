// A start that cannot go on, as a desktop user meets it: the real program on an X server of its
// own, started the way the menu starts it. The reason shows in a message window (its text selected
// and read back through the clipboard) and stays on standard error;
// a scripted test run gets the error line alone.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "gemeinsam/EigeneAnzeige.h"
#include "gemeinsam/Kindprozess.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Warten.h"
#include "kit/Instanzsperre.h"

using namespace quendira;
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

// The message window of the start: on screen while the program waits; its text, selected and
// copied, holds `grund`. Closed with Return. The text as read.
std::string fensterLesen(EigeneAnzeige& anzeige, Kindprozess& programm, const Testordner& ordner,
                         const std::string& name, const std::string& grund) {
    std::vector<EigeneAnzeige::Ort> fenster;
    if (!bisWahr([&] { return !(fenster = anzeige.fenster("^Quendira$")).empty(); }, 60s, 50ms)) {
        ADD_FAILURE() << "kein Fenster; Standardfehler: " << Testordner::lies(ordner / "fehler");
        return {};
    }
    EXPECT_TRUE(programm.laeuft()) << "das Fenster wartet auf den Klick";
    anzeige.bildAblegen("startfehler-" + name);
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
            return text.find(grund) != std::string::npos;
        },
        60s, 50ms))
        << "im Fenster: " << text;
    anzeige.ausfuehren("xdotool key Return");
    return text;
}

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
        fensterLesen(anzeige, programm, ordner, fall.name, fall.grund);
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

// The lock that cannot be taken and the running program that does not take the hand-over: the
// window says what the user can do, in words, and names no socket; the raw reason stays on
// standard error and behind the window's details.
TEST(Startfehler, SperreUndUebergabeSagenWasZuTunIst) {
    EigeneAnzeige anzeige(false);
    ASSERT_FALSE(anzeige.name().empty()) << "kein Xvfb";
    for (const std::string fall : {"sperre", "uebergabe"}) {
        SCOPED_TRACE(fall);
        Testordner ordner;
        for (const auto* teil : {"daten", "cfg/Quendira"}) {
            std::filesystem::create_directories(ordner / teil);
            ::chmod((ordner / teil).c_str(), 0700);
        }
        const auto sperre = ordner / "daten" / "quendira.sperre";
        std::optional<Kindprozess> halter;
        std::string rat, roh;
        if (fall == "sperre") {
            std::filesystem::create_directories(sperre);  // no file to lock
            rat = "Quendira kann seinen Datenordner nicht benutzen";
            roh = "Sperre der Daten nicht möglich";
        } else {
            // Another process holds the data root and never listens: a program that hangs.
            std::ofstream{sperre};
            halter.emplace(std::vector<std::string>{"flock", sperre.string(), "sleep", "300"},
                           std::map<std::string, std::string>{});
            ASSERT_TRUE(bisWahr(
                [&] { return Instanzsperre::halter(ordner / "daten") == std::optional<int>(halter->pid()); },
                30s, 50ms));
            rat = "Quendira läuft schon, antwortet aber nicht.";
            roh = "keine Übergabe: keine Antwort auf ";
        }
        Kindprozess programm({"timeout", "120", QUENDIRA_BAU "/bin/quendira"},
                             {{"QT_QPA_PLATFORM", "xcb"},
                              {"DISPLAY", anzeige.name()},
                              {"QUENDIRA_DATEN", (ordner / "daten").string()},
                              {"XDG_CONFIG_HOME", (ordner / "cfg").string()}},
                             "/dev/null", (ordner / "fehler").string());
        const std::string text = fensterLesen(anzeige, programm, ordner, fall, rat);
        EXPECT_EQ(programm.warten(60), 1);
        EXPECT_NE(text.find("starten Sie"), std::string::npos) << text;
        EXPECT_FALSE(std::regex_search(text, std::regex("quendira-[0-9a-f]{16}")))
            << "a socket's name: " << text;
        if (halter) {
            EXPECT_NE(text.find("(Prozess " + std::to_string(halter->pid()) + ")"), std::string::npos)
                << text;
        }
        EXPECT_NE(Testordner::lies(ordner / "fehler").find(roh), std::string::npos)
            << Testordner::lies(ordner / "fehler");
    }
}

}  // namespace
