/*
 * Checks how a running meeting is recognised from the programs that record from the microphone.
 * The first test covers the pure mapping from a client's identifier to a display name. The second
 * drives the live lookup against a private PulseAudio server, where streams open and close while
 * the lookup is polled. Streams register with the server with some delay, so the live checks wait
 * for a state instead of asserting it at once.
 */
#include "platform/MeetingErkennung.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "gemeinsam/PulseTestserver.h"
#include "gemeinsam/Warten.h"
#include "platform/PulseTon.h"

using namespace quendira;
using namespace std::chrono_literals;

TEST(MeetingErkennung, Programmtabelle) {
    struct Fall {
        // Either a dotted application id or a plain binary name; both forms go through the same
        // lookup.
        const char* kennung;
        // Empty where the identifier must not count as a meeting program, such as "kit_tests".
        std::optional<std::string> name;
    } faelle[] = {
        {"com.microsoft.teams2", "Teams"},
        {"com.google.Chrome.helper", "Browser"},
        {"com.apple.safari", std::nullopt},
        {"Cisco-Systems.Spark", "Webex"},
        {"com.cisco.webexmeetingsapp", "Webex"},
        {"us.zoom.Zoom", "Zoom"},
        {"zoom", "Zoom"},
        {"teams-for-linux", "Teams"},
        {"skypeforlinux", "Skype"},
        {"Discord", "Discord"},
        {"chromium", "Browser"},
        {"firefox-esr", "Browser"},
        {"msedge", "Browser"},
        {"kit_tests", std::nullopt},
        {"quendira", std::nullopt},
        {"QtWebEngineProcess", std::nullopt},
        // Linux binaries are whole names: another program that merely starts the same way is none.
        {"teamspeak3", std::nullopt},
        {"Discordia", std::nullopt},
        {"chromecast-helper", std::nullopt},
        {"zoomer", std::nullopt},
        {"slackware-installer", std::nullopt},
        {"bravery", std::nullopt},
        {"google-chrome-stable", "Browser"},
        {"chromium-browser", "Browser"},
        {"zoom.real", "Zoom"},
        {"com.slack.Slack", "Slack"},
        {"com.github.IsmaelMartinez.teams_for_linux", "Teams"},
        {"brave-browser", "Browser"},
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(MeetingErkennung::programm(f.kennung), f.name) << f.kennung;
    }
}

TEST(MeetingErkennung, ZoomAmMikrofonUndEigeneStroemeNicht) {
    test::PulseTestserver pulse;
    EXPECT_TRUE(
        MeetingErkennung::mikrofonNutzer(pulse.server()).empty());  // the remap's own stream has no client
    // Our own capture streams (and the monitor) match no row.
    PulseTonsystem eigenes(pulse.server());
    // Both sources stay in named variables, so the streams remain open during the checks below.
    auto mic = eigenes.oeffnen(
        Spur::mic, [](TonPuffer, double) {}, [](Spur, std::string) {});
    auto system = eigenes.oeffnen(
        Spur::system, [](TonPuffer, double) {}, [](Spur, std::string) {});
    // Two captures are open, yet just one counts as a microphone user. Waiting for it first
    // matters: with an empty list the next check would pass without testing anything.
    ASSERT_TRUE(
        test::bisWahr([&] { return MeetingErkennung::mikrofonNutzer(pulse.server()).size() == 1; }, 10s));
    EXPECT_EQ(MeetingErkennung::laufendesMeeting(pulse.server()), std::nullopt);

    auto zoom = pulse.aufnehmen("application.id=us.zoom.Zoom", "ZOOM VoiceEngine");
    ASSERT_TRUE(
        test::bisWahr([&] { return MeetingErkennung::laufendesMeeting(pulse.server()) == "Zoom"; }, 10s));
    // Dropping the handle ends the recording, and the meeting has to disappear with it.
    zoom.reset();
    ASSERT_TRUE(test::bisWahr([&] { return !MeetingErkennung::laufendesMeeting(pulse.server()); }, 10s));

    // An unreachable server has to give an empty list quickly, not hold up the caller.
    const auto anfang = std::chrono::steady_clock::now();
    EXPECT_TRUE(MeetingErkennung::mikrofonNutzer("unix:/nonexistent/native").empty());
    EXPECT_LT(std::chrono::steady_clock::now() - anfang, std::chrono::milliseconds(500));
}
