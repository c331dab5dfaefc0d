#include "platform/MeetingErkennung.h"

#include <pulse/pulseaudio.h>

#include <array>
#include <chrono>
#include <map>
#include <utility>

#include "platform/PulseAbfrage.h"

namespace quendira::MeetingErkennung {

namespace {

// Identifier prefixes and the names shown to the user, as other desktops identify these
// programs: an identifier matches when it begins with the prefix, so that helper processes,
// whose identifiers extend the program's, match too.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> programme{{
    {"com.microsoft.teams", "Teams"},
    {"us.zoom.", "Zoom"},
    {"Cisco-Systems.Spark", "Webex"},
    {"com.cisco.webex", "Webex"},
    {"com.apple.FaceTime", "FaceTime"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"com.hnc.Discord", "Discord"},
    {"com.skype.", "Skype"},
    {"net.whatsapp.", "WhatsApp"},
    {"com.google.Chrome", "Browser"},
    {"com.apple.Safari", "Browser"},
    {"com.apple.WebKit", "Browser"},
    {"com.microsoft.edgemac", "Browser"},
    {"org.mozilla.firefox", "Browser"},
    {"company.thebrowser.", "Browser"},
    {"com.brave.Browser", "Browser"},
}};

// The same programs as their PulseAudio streams name them on Linux: Flatpak ids and process
// binaries. These are whole names, not prefixes: "teamspeak3" is not Teams and "chromecast-helper"
// no browser. A name matches exactly, or followed by a separator ("firefox-esr",
// "google-chrome-stable", "zoom.real").
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> linuxProgramme{{
    {"com.github.IsmaelMartinez.teams_for_linux", "Teams"},
    {"teams", "Teams"},
    {"zoom", "Zoom"},
    {"ZoomLauncher", "Zoom"},
    {"webex", "Webex"},
    {"CiscoCollabHost", "Webex"},
    {"com.slack.Slack", "Slack"},
    {"slack", "Slack"},
    {"com.discordapp.Discord", "Discord"},
    {"Discord", "Discord"},
    {"discord", "Discord"},
    {"skypeforlinux", "Skype"},
    {"chrome", "Browser"},
    {"google-chrome", "Browser"},
    {"chromium", "Browser"},
    {"org.chromium.Chromium", "Browser"},
    {"firefox", "Browser"},
    {"msedge", "Browser"},
    {"com.microsoft.Edge", "Browser"},
    {"microsoft-edge", "Browser"},
    {"brave", "Browser"},
}};

bool ganzerName(std::string_view kennung, std::string_view name) {
    if (!kennung.starts_with(name)) return false;
    if (kennung.size() == name.size()) return true;
    const char danach = kennung[name.size()];
    return danach == '-' || danach == '.' || danach == '_';
}

constexpr auto hoechstens = std::chrono::milliseconds(1500);

// What the two list requests fill in; the callbacks run inside PulseAbfrage::laufen.
struct Antworten {
    int offen = 2;                          // list requests still running
    std::map<std::uint32_t, bool> monitor;  // source index -> is a monitor
    struct Strom {
        std::uint32_t quelle;
        std::string kennung;
    };
    std::vector<Strom> stroeme;
};

std::string eigenschaft(pa_proplist* p, const char* schluessel) {
    const char* wert = p ? pa_proplist_gets(p, schluessel) : nullptr;
    return wert ? wert : "";
}

}  // namespace

std::vector<std::string> mikrofonNutzer(const std::optional<std::string>& server) {
    Antworten a;  // outlives the connection, whose end may still touch it
    PulseAbfrage pulse(server, "Quendira Meetingerkennung", hoechstens);
    if (!pulse.bereit()) return {};
    auto* q = pa_context_get_source_info_list(
        pulse.kontext(),
        [](pa_context*, const pa_source_info* i, int ende, void* z) {
            auto* a = static_cast<Antworten*>(z);
            if (ende)
                --a->offen;
            else if (i)
                a->monitor[i->index] = i->monitor_of_sink != PA_INVALID_INDEX;
        },
        &a);
    auto* s = pa_context_get_source_output_info_list(
        pulse.kontext(),
        [](pa_context*, const pa_source_output_info* i, int ende, void* z) {
            auto* a = static_cast<Antworten*>(z);
            if (ende) {
                --a->offen;
                return;
            }
            if (!i || i->corked || i->client == PA_INVALID_INDEX) return;
            std::string kennung = eigenschaft(i->proplist, PA_PROP_APPLICATION_ID);
            if (kennung.empty()) kennung = eigenschaft(i->proplist, "pipewire.access.portal.app_id");
            if (kennung.empty()) kennung = eigenschaft(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
            if (!kennung.empty()) a->stroeme.push_back({i->source, kennung});
        },
        &a);
    if (q) pa_operation_unref(q);
    if (s) pa_operation_unref(s);
    if (!q || !s || !pulse.laufen([&] { return a.offen <= 0; })) return {};

    std::vector<std::string> nutzer;
    for (const auto& strom : a.stroeme) {
        const auto m = a.monitor.find(strom.quelle);
        if (m == a.monitor.end() || m->second) continue;
        nutzer.push_back(strom.kennung);
    }
    return nutzer;
}

std::optional<std::string> programm(std::string_view kennung) {
    for (const auto& [praefix, name] : programme)
        if (kennung.starts_with(praefix)) return std::string(name);
    for (const auto& [binaer, name] : linuxProgramme)
        if (ganzerName(kennung, binaer)) return std::string(name);
    return std::nullopt;
}

std::optional<std::string> laufendesMeeting(const std::optional<std::string>& server) {
    for (const std::string& kennung : mikrofonNutzer(server))
        if (auto name = programm(kennung)) return name;
    return std::nullopt;
}

}  // namespace quendira::MeetingErkennung
