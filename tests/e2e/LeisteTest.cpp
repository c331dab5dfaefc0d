// The program on an X server of its own with a tray host, as a desktop user meets it: the tray
// icon, its popover, the context menu's test aid and the global hot key, driven by xdotool.
// The screen is kept as a picture under build/tests/artefakte/.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <QImage>

#include "gemeinsam/EigeneAnzeige.h"
#include "gemeinsam/Farbmessung.h"
#include "gemeinsam/Prozesse.h"
#include "gemeinsam/Testdienst.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Warten.h"
#include "kit/Daten.h"
#include "platform/SecretSchluesselbund.h"

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;

namespace {

// One program on its own screen, data root, settings and keychain service.
class Leistenwelt {
public:
    explicit Leistenwelt(bool mitTray = true) : Leistenwelt(EigeneAnzeige::Aufbau{.tray = mitTray}) {}
    explicit Leistenwelt(const EigeneAnzeige::Aufbau& aufbau)
        : anzeige_(aufbau), bundName_("quendira-leiste-" + std::to_string(getpid())), bund_(bundName_) {}

    EigeneAnzeige& anzeige() { return anzeige_; }
    Testdienst& dienst() { return dienst_; }
    std::string kontoId() const { return dienst_.basis() + "|u1"; }

    void kontoPflanzen() {
        std::filesystem::create_directories(wurzel());
        std::ofstream(wurzel() / "konten.json") << nlohmann::json{
            {"konten", {{{"server", dienst_.basis()}, {"userId", "u1"}, {"name", "Anna Beispiel"}}}},
            {"aktiv", kontoId()}}.dump();
        ASSERT_TRUE(bund_.schreibe("token " + kontoId(), alsDaten("token-u1")));
    }

    // The desktop's theme as a user sets it, through qt6ct: Fusion, light or qt6ct's dark
    // colours, and its font at `punkte` points; for the program started next.
    void desktop(bool dunkel, int punkte) {
        std::filesystem::create_directories(ordner_ / "cfg" / "qt6ct");
        const std::string schrift =
            "DejaVu Sans," + std::to_string(punkte) + ",-1,5,400,0,0,0,0,0,0,0,0,0,0,1";
        std::ofstream(ordner_ / "cfg" / "qt6ct" / "qt6ct.conf")
            << "[Appearance]\ncustom_palette=" << (dunkel ? "true" : "false")
            << "\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\nstyle=Fusion\n"
               "standard_dialogs=default\n\n[Fonts]\ngeneral=\""
            << schrift << "\"\nfixed=\"" << schrift << "\"\n";
        thema_ = true;
    }

    void starten(std::vector<std::string> args) {
        programm_.reset();
        // The program refuses folders that others may enter, as these are made by the test.
        for (const auto& ordner : {wurzel(), ordner_ / "cfg" / "Quendira"}) ::chmod(ordner.c_str(), 0700);
        std::vector<std::string> befehl = {"timeout", "120", QUENDIRA_BAU "/bin/quendira"};
        befehl.insert(befehl.end(), args.begin(), args.end());
        programm_.emplace(befehl, umgebung(), (ordner_ / "aus").string(), (ordner_ / "log").string());
    }
    // A second start without arguments, which hands "reopen" to the running program and ends;
    // its exit code.
    std::optional<int> nochmalStarten() {
        Kindprozess zweiter({"timeout", "30", QUENDIRA_BAU "/bin/quendira"}, umgebung(), "/dev/null",
                            (ordner_ / "log2").string());
        return zweiter.warten(30);
    }
    // The program's own process, the child of the `timeout` that starts it.
    pid_t programmPid() const {
        if (!programm_) return -1;
        const std::string zeitgrenze = std::to_string(programm_->pid());
        std::ifstream kinder("/proc/" + zeitgrenze + "/task/" + zeitgrenze + "/children");
        pid_t pid = -1;
        kinder >> pid;
        return pid;
    }
    // The service address as the settings hold it, for a start without arguments.
    void serverEinstellen() {
        std::filesystem::create_directories(ordner_ / "cfg" / "Quendira");
        std::ofstream(ordner_ / "cfg" / "Quendira" / "einstellungen.json")
            << nlohmann::json{{"server", dienst_.basis()}}.dump();
    }
    std::string protokoll() const { return Testordner::lies(ordner_ / "log"); }
    bool geloggt(const std::string& text) const { return protokoll().find(text) != std::string::npos; }
    // A log line whose text after the time stamp matches.
    bool zeileGeloggt(const std::string& muster) const {
        const std::regex text(muster);
        std::istringstream ein(protokoll());
        for (std::string z; std::getline(ein, z);) {
            const auto blank = z.find(' ');
            if (blank != std::string::npos && std::regex_match(z.substr(blank + 1), text)) return true;
        }
        return false;
    }
    void beenden() { programm_.reset(); }
    // The program has ended by itself.
    bool beendet() { return programm_ && !programm_->laeuft(); }

    // The tray icon once the program has put it there and the tray host has stopped placing it:
    // the same place in two looks a moment apart, so that a click meets it.
    EigeneAnzeige::Ort symbol() {
        std::optional<EigeneAnzeige::Ort> ort, vorher;
        bisWahr(
            [&] {
                vorher = ort;
                ort = anzeige_.traySymbol("quendira");
                if (!ort || !vorher || ort->x != vorher->x || ort->y != vorher->y ||
                    ort->breite != vorher->breite || ort->hoehe != vorher->hoehe) {
                    std::this_thread::sleep_for(200ms);
                    return false;
                }
                return true;
            },
            60s, 50ms);
        if (!ort) ADD_FAILURE() << "kein Symbol im Tray\n" << protokoll();
        return ort.value_or(EigeneAnzeige::Ort{});
    }
    // Holds the program (not its time limit) still while `tat` runs, so that what `tat` sends
    // waits in the X server's queue, as on a machine too busy to answer at once.
    void angehalten(const std::function<void()>& tat) {
        const std::string kinder = anzeige_.ausfuehren("pgrep -P " + std::to_string(programm_->pid()));
        const pid_t pid = std::atoi(kinder.c_str());
        ASSERT_GT(pid, 0) << "kein Programm unter timeout";
        ::kill(pid, SIGSTOP);
        tat();
        ::kill(pid, SIGCONT);
    }
    void klicken(const EigeneAnzeige::Ort& ort, int taste = 1) {
        anzeige_.ausfuehren("xdotool mousemove " + std::to_string(ort.x + ort.breite / 2) + " " +
                            std::to_string(ort.y + ort.hoehe / 2) + " click " + std::to_string(taste));
    }
    void tippen(const std::string& tasten) { anzeige_.ausfuehren("xdotool key " + tasten); }
    // The visible windows with exactly this title.
    std::vector<EigeneAnzeige::Ort> fenster(const std::string& titel) {
        return anzeige_.fenster("^" + titel + "$");
    }
    // The popover: the program's window titled "Quendira" with its fixed width.
    std::optional<EigeneAnzeige::Ort> popover() {
        for (const auto& ort : fenster("Quendira")) {
            if (ort.breite == 340 && ort.hoehe > 100) return ort;
        }
        return std::nullopt;
    }
    // A context menu: a window of the program that is neither the icon nor the popover.
    bool menueOffen() {
        for (const auto& ort : anzeige_.fensterDerKlasse("quendira")) {
            if (ort.breite > 100 && ort.titel.empty()) return true;
        }
        return false;
    }
    // The icon's pixels, to tell the pictures apart.
    std::string symbolPixel(const EigeneAnzeige::Ort& ort) {
        return anzeige_.ausfuehren("import -window root -crop " + std::to_string(ort.breite) + "x" +
                                   std::to_string(ort.hoehe) + "+" + std::to_string(ort.x) + "+" +
                                   std::to_string(ort.y) + " rgb:- | md5sum");
    }

private:
    std::filesystem::path wurzel() const { return ordner_ / "daten"; }
    std::map<std::string, std::string> umgebung() const {
        std::map<std::string, std::string> werte{{"QT_QPA_PLATFORM", "xcb"},
                                                 {"DISPLAY", anzeige_.name()},
                                                 {"QUENDIRA_DATEN", wurzel().string()},
                                                 {"XDG_CONFIG_HOME", (ordner_ / "cfg").string()},
                                                 {"QUENDIRA_SCHLUESSELBUND", bundName_}};
        if (thema_) werte["QT_QPA_PLATFORMTHEME"] = "qt6ct";
        return werte;
    }

    Testordner ordner_;
    EigeneAnzeige anzeige_;
    Testdienst dienst_;
    std::string bundName_;
    SecretSchluesselbund bund_;
    bool thema_ = false;
    std::optional<Kindprozess> programm_;  // last: ends before its screen
};

#define MIT_TRAY(welt)                                                \
    if ((welt).anzeige().name().empty()) GTEST_SKIP() << "kein Xvfb"; \
    ASSERT_TRUE((welt).anzeige().trayDa()) << "trayer kam nicht hoch"

std::vector<std::string> zeilenNach(const std::string& protokoll, const std::string& kopf) {
    // The log keeps an entry in one line and writes its line breaks as "\\n".
    const std::string trenner = "\\n";
    std::vector<std::string> zeilen;
    const auto anfang = protokoll.find(kopf + trenner);
    if (anfang == std::string::npos) return zeilen;
    const auto von = anfang + kopf.size() + trenner.size();
    const std::string eintrag = protokoll.substr(von, protokoll.find('\n', von) - von);
    for (std::size_t stelle = 0;;) {
        const auto ende = eintrag.find(trenner, stelle);
        zeilen.push_back(eintrag.substr(stelle, ende - stelle));
        if (ende == std::string::npos) return zeilen;
        stelle = ende + trenner.size();
    }
}

}  // namespace

TEST(Leiste, KlickAufsSymbolOeffnetUndSchliesstDasPopover) {
    Leistenwelt welt;
    MIT_TRAY(welt);
    welt.starten({"--server", welt.dienst().basis()});
    const auto symbol = welt.symbol();
    ASSERT_FALSE(welt.popover()) << "closed until clicked";

    welt.klicken(symbol);
    ASSERT_TRUE(bisWahr([&] { return welt.popover().has_value(); }, 60s, 50ms)) << welt.protokoll();
    const auto ort = *welt.popover();
    // At the icon: below the panel, reaching to the icon's column.
    EXPECT_GE(ort.y, symbol.y + symbol.hoehe);
    EXPECT_LE(ort.y, symbol.y + symbol.hoehe + 40);
    EXPECT_LE(ort.x, symbol.x + symbol.breite);
    EXPECT_GE(ort.x + ort.breite, symbol.x);
    EXPECT_TRUE(welt.anzeige().bildAblegen("leiste-popover"));

    welt.klicken(symbol);
    EXPECT_TRUE(bisWahr([&] { return !welt.popover().has_value(); }, 60s, 50ms))
        << "a second click closes it";
    std::this_thread::sleep_for(500ms);
    welt.klicken(symbol);
    EXPECT_TRUE(bisWahr([&] { return welt.popover().has_value(); }, 60s, 50ms))
        << "and a third opens it again";
    welt.tippen("Escape");
    ASSERT_TRUE(bisWahr([&] { return !welt.popover().has_value(); }, 60s, 50ms));
}

TEST(Leiste, RechtsklickUndStrgKlickZeigenDasKontextmenue) {
    Leistenwelt welt;
    MIT_TRAY(welt);
    welt.starten({"--server", welt.dienst().basis()});
    const auto symbol = welt.symbol();
    ASSERT_FALSE(welt.menueOffen());
    welt.klicken(symbol, 3);
    ASSERT_TRUE(bisWahr([&] { return welt.menueOffen(); }, 60s, 50ms)) << welt.protokoll();
    EXPECT_FALSE(welt.popover());
    welt.tippen("Escape");
    ASSERT_TRUE(bisWahr([&] { return !welt.menueOffen(); }, 60s, 50ms));

    // Ctrl is let go before the program reads the click: the click's own modifiers count.
    welt.angehalten([&] {
        welt.anzeige().ausfuehren("xdotool mousemove " + std::to_string(symbol.x + symbol.breite / 2) + " " +
                                  std::to_string(symbol.y + symbol.hoehe / 2) +
                                  " keydown ctrl click 1 keyup ctrl");
    });
    EXPECT_TRUE(bisWahr([&] { return welt.menueOffen() || welt.popover().has_value(); }, 60s, 50ms))
        << welt.protokoll();
    EXPECT_TRUE(welt.menueOffen()) << "Ctrl with a left click";
    EXPECT_FALSE(welt.popover());
}

TEST(Leiste, KontextmenueTestSchreibtDieZeilenUndZeigtDasMenue) {
    Leistenwelt welt;
    MIT_TRAY(welt);
    welt.kontoPflanzen();
    welt.starten({"--kontextmenue-test", "--kontextmenue-nach", "2", "--server", welt.dienst().basis()});
    welt.symbol();
    ASSERT_TRUE(bisWahr([&] { return welt.geloggt("Kontextmenü:"); }, 60s, 50ms)) << welt.protokoll();
    auto zeilen = zeilenNach(welt.protokoll(), "Kontextmenü:");
    ASSERT_EQ(zeilen.size(), 16u) << welt.protokoll();
    EXPECT_TRUE(zeilen[6].starts_with("  Anna Beispiel")) << zeilen[6];
    zeilen[6] = "  Konto";
    const std::vector<std::string> erwartet = {"Quendira öffnen",
                                               "---",
                                               "Aufnahme starten [r]",
                                               "Letzte Aufnahmen",
                                               "  Noch keine Aufnahmen (aus)",
                                               "Konto wechseln",
                                               "  Konto",
                                               "  ---",
                                               "  Konto hinzufügen",
                                               "---",
                                               "Einstellungen … [,]",
                                               "Rechte prüfen …",
                                               "Hilfe",
                                               "Über Quendira",
                                               "---",
                                               "Quendira beenden [q]"};
    EXPECT_EQ(zeilen, erwartet);
    EXPECT_TRUE(bisWahr([&] { return welt.menueOffen(); }, 60s, 50ms))
        << "then the menu pops up below the icon";
    EXPECT_TRUE(welt.anzeige().bildAblegen("leiste-kontextmenue"));
    EXPECT_TRUE(welt.fenster("Über Quendira").empty());
}

TEST(Leiste, KontextmenueUnterDemSymbolUndStrgQBeendet) {
    Leistenwelt welt;
    MIT_TRAY(welt);
    welt.starten({"--server", welt.dienst().basis()});
    const auto symbol = welt.symbol();
    welt.klicken(symbol, 3);
    std::optional<EigeneAnzeige::Ort> menue;
    ASSERT_TRUE(bisWahr(
        [&] {
            for (const auto& ort : welt.anzeige().fensterDerKlasse("quendira"))
                if (ort.breite > 100 && ort.titel.empty()) menue = ort;
            return menue.has_value();
        },
        60s, 50ms));
    EXPECT_GE(menue->y, symbol.y + symbol.hoehe) << "below the icon, not over it";
    EXPECT_LE(menue->y, symbol.y + symbol.hoehe + 12);
    EXPECT_TRUE(welt.anzeige().bildAblegen("leiste-kontextmenue-rechtsklick"));
    welt.tippen("ctrl+q");
    EXPECT_TRUE(bisWahr([&] { return welt.beendet(); }, 60s, 50ms)) << "Ctrl+Q quits while the menu is open\n"
                                                                    << welt.protokoll();
}

TEST(Leiste, FensterbildNimmtDasTraysymbolNichtMit) {
    Leistenwelt welt;
    MIT_TRAY(welt);
    Testordner bilder;
    const std::string praefix = (bilder / "bild").string();
    welt.starten({"--fenster", "ueber", "--fenster-nach", "0.5", "--fenster-bild", praefix,
                  "--fenster-bild-nach", "3", "--server", welt.dienst().basis()});
    welt.symbol();
    ASSERT_TRUE(bisWahr([&] { return welt.geloggt("Fensterbild "); }, 60s, 50ms)) << welt.protokoll();
    std::this_thread::sleep_for(300ms);
    std::vector<std::string> dateien;
    for (const auto& eintrag : std::filesystem::directory_iterator(bilder.pfad()))
        dateien.push_back(eintrag.path().filename().string());
    EXPECT_EQ(dateien, std::vector<std::string>{"bild-Über-Quendira.png"}) << welt.protokoll();
}

TEST(Leiste, UeberTestOeffnetDasUeberFensterNachDemEintrag) {
    Leistenwelt welt;
    MIT_TRAY(welt);
    welt.starten({"--kontextmenue-test", "--kontextmenue-nach", "keine-zahl", "--ueber-test", "--server",
                  welt.dienst().basis()});
    ASSERT_TRUE(bisWahr([&] { return !welt.fenster("Über Quendira").empty(); }, 60s, 50ms))
        << welt.protokoll();
    const auto zeilen = zeilenNach(welt.protokoll(), "Kontextmenü:");
    ASSERT_FALSE(zeilen.empty()) << "the entry comes first";
    EXPECT_EQ(zeilen.front(), "Quendira öffnen (aus)");
    EXPECT_EQ(zeilen.at(2), "Aufnahme starten [r] (aus)");
    EXPECT_FALSE(welt.menueOffen()) << "no menu with the about window";
    // The desktop matches the window to the installed menu entry by its class and shows its icon.
    const std::string eigenschaften = welt.anzeige().ausfuehren(
        "sh -c 'xprop -id \"$(xdotool search --name \"Über Quendira\" | head -1)\" WM_CLASS _NET_WM_ICON'");
    EXPECT_NE(eigenschaften.find("WM_CLASS(STRING) = \"quendira\", \"Quendira\""), std::string::npos)
        << eigenschaften.substr(0, 200);
    EXPECT_NE(eigenschaften.find("_NET_WM_ICON(CARDINAL) = "), std::string::npos) << "no window icon";
}

// The portal window, shown by a second start, as the portal's process of this program: its id,
// width and process, once the window is on screen and the process is the only portal process.
struct Portal {
    std::string fenster;
    int breite = 0;
    pid_t pid = -1;
};

std::optional<Portal> portalAufSchirm(Leistenwelt& welt, pid_t programm) {
    std::optional<Portal> portal;
    bisWahr(
        [&] {
            const auto portale = portalProzesse(programm);
            if (portale.size() != 1) return false;
            const std::string ids =
                welt.anzeige().ausfuehren("xdotool search --onlyvisible --pid " +
                                          std::to_string(portale.front()) + " --name '^Quendira$'");
            std::istringstream liste(ids);
            for (std::string id; liste >> id;) {
                const std::string info = welt.anzeige().ausfuehren("xwininfo -id " + id);
                const auto stelle = info.find("Width: ");
                if (stelle == std::string::npos || std::stoi(info.substr(stelle + 7)) < 820) continue;
                portal = Portal{id, std::stoi(info.substr(stelle + 7)), portale.front()};
                return true;
            }
            return false;
        },
        60s, 50ms);
    return portal;
}

// Fetches of the portal's start page by a web engine of the program, after a valid hand-over.
int startseitenAbrufe(Leistenwelt& welt) {
    int n = 0;
    for (const auto& anfrage : welt.dienst().anfragen()) {
        if (anfrage.value("ziel", "") == "/" &&
            anfrage.value("/kopf/User-Agent"_json_pointer, "").find("QuendiraMac") != std::string::npos)
            ++n;
    }
    return n;
}

// The web engine, and the OpenGL it sets up, never come into the program: idle in the tray it has
// neither, and the portal window runs in a process of its own that carries them and ends with
// the window, renderer and GPU process with it. Asked for again while it runs, the same window
// comes forward; after it has ended, a new process shows it again.
TEST(Leiste, DasPortalLaeuftInEinemProzessDerMitSeinemFensterEndet) {
    Leistenwelt welt({.tray = true, .fensterverwaltung = true});
    MIT_TRAY(welt);
    welt.kontoPflanzen();
    welt.starten({});
    const auto symbol = welt.symbol();
    const pid_t pid = welt.programmPid();
    ASSERT_GT(pid, 0);
    // The popover's level display and the start-up jobs have run by now.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(hatGeladen(pid, "libQt6WebEngineCore"));
    EXPECT_FALSE(hatGeladen(pid, "_dri.so")) << "an OpenGL driver";
    EXPECT_FALSE(hatGeladen(pid, "libLLVM"));

    ASSERT_EQ(welt.nochmalStarten(), std::optional<int>(0));
    // The window is on screen before the engine is loaded, and the page goes into that same
    // window: the X window first shown is the one that holds the page.
    const auto portal = portalAufSchirm(welt, pid);
    ASSERT_TRUE(portal) << welt.protokoll();
    ASSERT_TRUE(bisWahr([&] { return welt.geloggt("Portal: Modul geladen"); }, 60s, 50ms))
        << welt.protokoll();
    EXPECT_TRUE(hatGeladen(portal->pid, "libQt6WebEngineCore"));
    EXPECT_FALSE(hatGeladen(pid, "libQt6WebEngineCore"));
    // The engine fetched the start page, after a valid hand-over that signed it in.
    ASSERT_TRUE(bisWahr([&] { return startseitenAbrufe(welt) == 1; }, 60s, 50ms))
        << welt.dienst().anfragen().dump();
    const auto uebergaben = welt.dienst().zustand()["uebergaben"];
    ASSERT_FALSE(uebergaben.empty());
    EXPECT_EQ(uebergaben.back()["gueltig"], true);
    std::this_thread::sleep_for(1s);
    welt.anzeige().bildAblegen("leiste-portal-eigener-prozess");
    const auto mitSeite = portalAufSchirm(welt, pid);
    ASSERT_TRUE(mitSeite) << welt.protokoll();
    ASSERT_EQ(mitSeite->fenster, portal->fenster) << "the first window was replaced when the page came";
    // A program of its own with only what the window needs (it starts in half the program's
    // time), whose window the desktop still groups with the program's menu entry and icon.
    EXPECT_FALSE(hatGeladen(portal->pid, "libavcodec"));
    EXPECT_FALSE(hatGeladen(portal->pid, "libpulse"));
    const std::string klasse = welt.anzeige().ausfuehren("xprop -id " + portal->fenster + " WM_CLASS");
    EXPECT_NE(klasse.find("WM_CLASS(STRING) = \"quendira\", \"Quendira\""), std::string::npos) << klasse;

    // Minimised and asked for through the menu's first entry: the same window, no second process.
    welt.anzeige().ausfuehren("xdotool windowminimize " + portal->fenster);
    ASSERT_TRUE(bisWahr([&] { return welt.fenster("Quendira").empty(); }, 60s, 50ms));
    welt.klicken(symbol, 3);
    ASSERT_TRUE(bisWahr([&] { return welt.menueOffen(); }, 60s, 50ms)) << welt.protokoll();
    welt.tippen("Down Return");
    const auto wieder = portalAufSchirm(welt, pid);
    ASSERT_TRUE(wieder) << welt.protokoll();
    EXPECT_EQ(wieder->pid, portal->pid);
    EXPECT_EQ(wieder->fenster, portal->fenster);
    // The menu asks for the start page anew, and the same window loads it.
    ASSERT_TRUE(bisWahr([&] { return startseitenAbrufe(welt) == 2; }, 60s, 50ms));

    // Minimised once more, a second start brings the same window back on screen: started again,
    // the program shows something.
    welt.anzeige().ausfuehren("xdotool windowminimize " + portal->fenster);
    ASSERT_TRUE(bisWahr([&] { return welt.fenster("Quendira").empty(); }, 60s, 50ms));
    ASSERT_EQ(welt.nochmalStarten(), std::optional<int>(0));
    const auto zurueck = portalAufSchirm(welt, pid);
    ASSERT_TRUE(zurueck) << welt.protokoll();
    EXPECT_EQ(zurueck->pid, portal->pid);
    EXPECT_EQ(zurueck->fenster, portal->fenster);

    // Its own close button, as the user closes it: nothing of the engine is left.
    const auto engine = webEngineProzesse(pid);
    EXPECT_GE(engine.size(), 2u) << "the portal and its renderer at least";
    welt.anzeige().ausfuehren("xdotool mousemove --window " + portal->fenster + " " +
                              std::to_string(portal->breite - 18) + " 14 click 1");
    EXPECT_TRUE(bisWahr([&] { return nachkommen(pid).empty(); }, 60s, 100ms))
        << "left: " << nachkommen(pid).size() << " processes\n"
        << welt.protokoll();
    // Left by its parent, an engine process may take a moment more to be gone.
    for (pid_t alt : engine) EXPECT_TRUE(bisWahr([&] { return !prozessLaeuft(alt); }, 30s, 50ms)) << alt;
    EXPECT_FALSE(hatGeladen(pid, "libQt6WebEngineCore"));
    EXPECT_FALSE(welt.zeileGeloggt("Portal: Fensterprozess.*beendet.*")) << welt.protokoll();

    ASSERT_EQ(welt.nochmalStarten(), std::optional<int>(0));
    const auto neu = portalAufSchirm(welt, pid);
    ASSERT_TRUE(neu) << welt.protokoll();
    EXPECT_NE(neu->pid, portal->pid);
    EXPECT_TRUE(bisWahr([&] { return startseitenAbrufe(welt) == 3; }, 60s, 50ms));
}

// The portal window on a light and a dark desktop, at a small and a large desktop font: before
// its page it stands in the desktop's base colour with the strip's window buttons readable on
// it, and the page then fills that window. Pictures of both, the whole screen:
// build/tests/artefakte/leiste-portal-<palette>-<font>pt-rahmen.png and -seite.png.
TEST(Leiste, DasPortalfensterStehtVorSeinerSeiteInDenFarbenDesDesktops) {
    struct Fall {
        const char* name;
        bool dunkel;
        int punkte;
        QColor grund;  // the palette's base: Fusion's light one, qt6ct's darker.conf
    };
    for (const Fall& fall : {Fall{"hell-9pt", false, 9, QColor(255, 255, 255)},
                             Fall{"dunkel-9pt", true, 9, QColor(0x3d, 0x3d, 0x3d)},
                             Fall{"hell-12pt", false, 12, QColor(255, 255, 255)},
                             Fall{"dunkel-12pt", true, 12, QColor(0x3d, 0x3d, 0x3d)}}) {
        SCOPED_TRACE(fall.name);
        Leistenwelt welt({.tray = true, .fensterverwaltung = true});
        MIT_TRAY(welt);
        welt.desktop(fall.dunkel, fall.punkte);
        welt.kontoPflanzen();
        welt.starten({});
        welt.symbol();
        const pid_t pid = welt.programmPid();
        ASSERT_EQ(welt.nochmalStarten(), std::optional<int>(0));
        const auto portal = portalAufSchirm(welt, pid);
        ASSERT_TRUE(portal) << welt.protokoll();
        // Right after it is mapped the window manager takes the window into its frame, and for
        // that moment it is not viewable.
        std::vector<EigeneAnzeige::Ort> ort;
        ASSERT_TRUE(bisWahr(
            [&] {
                ort = welt.anzeige().fenster("^Quendira$");
                return ort.size() == 1;
            },
            60s, 50ms))
            << ort.size();
        const auto& f = ort.front();

        // Held as it stands once it has drawn itself, before the page is in: the desktop's base
        // colour, and the window's own loading indicator (the highlight, blue in both palettes)
        // where the page has its record button.
        const std::string rahmenBild = std::string("leiste-portal-") + fall.name + "-rahmen";
        const auto blau = [](const std::optional<Tinte>& t) {
            return t && t->farbe.blue() > t->farbe.red() + 40;
        };
        std::optional<Tinte> grund, schliessen;
        for (int versuch = 0; versuch < 60 && !grund; ++versuch) {
            ::kill(portal->pid, SIGSTOP);
            ASSERT_TRUE(welt.anzeige().bildAblegen(rahmenBild));
            const QImage bild(QString::fromStdString(QUENDIRA_BAU "/tests/artefakte/" + rahmenBild + ".png"));
            const auto mitte = tinteMessen(bild, QRect(f.x + 40, f.y + 60, f.breite - 80, f.hoehe - 100), 1);
            const auto anzeige = tinteMessen(bild, QRect(f.x + f.breite - 146, f.y + 14, 48, 14), 1);
            if (mitte && qAbs(mitte->grund.red() - fall.grund.red()) <= 3 &&
                qAbs(mitte->grund.blue() - fall.grund.blue()) <= 3 && blau(anzeige)) {
                grund = mitte;
                schliessen = tinteMessen(bild, QRect(f.x + f.breite - 6 - 24, f.y + 2, 24, 24), 1);
            }
            ::kill(portal->pid, SIGCONT);
            if (!grund) std::this_thread::sleep_for(5ms);
        }
        ::kill(portal->pid, SIGCONT);
        ASSERT_TRUE(grund) << "the window was not seen drawn before its page";
        ASSERT_TRUE(schliessen);
        EXPECT_GE(schliessen->kontrast, 3.0) << "the close button on the ground before the page";

        ASSERT_TRUE(bisWahr([&] { return startseitenAbrufe(welt) == 1; }, 60s, 50ms));
        std::this_thread::sleep_for(1s);
        welt.anzeige().bildAblegen(std::string("leiste-portal-") + fall.name + "-seite");
        const auto mitSeite = portalAufSchirm(welt, pid);
        ASSERT_TRUE(mitSeite);
        EXPECT_EQ(mitSeite->fenster, portal->fenster);
    }
}

// A window of the program itself, minimised, comes back with a second start as well.
TEST(Leiste, ZweiterStartHoltEinMinimiertesFensterZurueck) {
    Leistenwelt welt({.tray = true, .fensterverwaltung = true});
    MIT_TRAY(welt);
    welt.serverEinstellen();
    welt.starten({});
    welt.symbol();
    // Signed out, a second start with no window open opens the accounts.
    ASSERT_EQ(welt.nochmalStarten(), std::optional<int>(0));
    std::string id;
    ASSERT_TRUE(bisWahr(
        [&] {
            id = welt.anzeige().ausfuehren("xdotool search --onlyvisible --name '^Konten$'");
            return !id.empty();
        },
        60s, 50ms))
        << welt.protokoll();
    id = id.substr(0, id.find('\n'));
    welt.anzeige().ausfuehren("xdotool windowminimize " + id);
    ASSERT_TRUE(bisWahr([&] { return welt.fenster("Konten").empty(); }, 60s, 50ms));
    ASSERT_EQ(welt.nochmalStarten(), std::optional<int>(0));
    EXPECT_TRUE(bisWahr([&] { return !welt.fenster("Konten").empty(); }, 60s, 50ms)) << welt.protokoll();
}

// A portal process that is killed takes nothing of the program with it: one German line in the
// log, its engine processes go too, and the next opening starts a new one that loads the page.
TEST(Leiste, EinGetoetetesPortalKostetDasProgrammNichts) {
    Leistenwelt welt;
    MIT_TRAY(welt);
    welt.kontoPflanzen();
    welt.starten({});
    welt.symbol();
    const pid_t pid = welt.programmPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(welt.nochmalStarten(), std::optional<int>(0));
    const auto portal = portalAufSchirm(welt, pid);
    ASSERT_TRUE(portal) << welt.protokoll();
    ASSERT_TRUE(bisWahr([&] { return startseitenAbrufe(welt) == 1; }, 60s, 50ms));
    const auto engine = webEngineProzesse(pid);

    ASSERT_EQ(::kill(portal->pid, SIGKILL), 0);
    EXPECT_TRUE(bisWahr([&] { return welt.geloggt("Portal: Fensterprozess unerwartet beendet (Signal 9)"); },
                        60s, 50ms))
        << welt.protokoll();
    EXPECT_TRUE(bisWahr(
        [&] {
            for (pid_t alt : engine)
                if (prozessLaeuft(alt)) return false;
            return true;
        },
        60s, 100ms))
        << "engine processes of the killed portal are left";
    EXPECT_FALSE(welt.beendet()) << welt.protokoll();

    ASSERT_EQ(welt.nochmalStarten(), std::optional<int>(0));
    const auto neu = portalAufSchirm(welt, pid);
    ASSERT_TRUE(neu) << welt.protokoll();
    EXPECT_NE(neu->pid, portal->pid);
    EXPECT_TRUE(bisWahr([&] { return startseitenAbrufe(welt) == 2; }, 60s, 50ms));
    welt.beenden();
    EXPECT_TRUE(bisWahr([&] { return !prozessLaeuft(neu->pid); }, 60s, 100ms))
        << "the program's end ends its portal";
}

TEST(Leiste, KurzbefehlFragtOhneAufnahmeNachEinerAufnahme) {
    Leistenwelt welt;
    MIT_TRAY(welt);
    welt.starten({"--server", welt.dienst().basis()});
    welt.symbol();  // the program is up
    ASSERT_TRUE(welt.fenster("Konten").empty());
    welt.tippen("ctrl+alt+super+r");
    EXPECT_TRUE(bisWahr([&] { return !welt.fenster("Konten").empty(); }, 60s, 50ms))
        << "signed out: the accounts window";
}

TEST(Leiste, KurzbefehlStartetHaeltAnUndSetztFortDasSymbolZeigtDieAufnahme) {
    Leistenwelt welt;
    MIT_TRAY(welt);
    welt.kontoPflanzen();
    // Idle and signed in: a press asks for a recording, that is the consent dialog.
    welt.starten({"--server", welt.dienst().basis()});
    const auto symbol = welt.symbol();
    const std::string ruheBild = welt.symbolPixel(symbol);
    welt.tippen("ctrl+alt+super+r");
    EXPECT_TRUE(bisWahr([&] { return !welt.fenster("Aufnahme starten").empty(); }, 60s, 50ms))
        << welt.protokoll();
    welt.beenden();

    // Recording: a press pauses, the next continues; the icon shows the recording picture.
    welt.starten({"--test-aufnahme", "60", "--einwilligung-bestaetigt", "--server", welt.dienst().basis()});
    const auto ort = welt.symbol();
    ASSERT_TRUE(bisWahr([&] { return welt.zeileGeloggt("Aufnahme [0-9a-f-]+ läuft"); }, 30s, 50ms))
        << welt.protokoll();
    ASSERT_EQ(ort.x, symbol.x) << "one icon in the tray, at the same place";
    EXPECT_TRUE(bisWahr([&] { return welt.symbolPixel(ort) != ruheBild; }, 60s, 50ms)) << "recording picture";
    const std::string aufnahmeBild = welt.symbolPixel(ort);

    welt.tippen("ctrl+alt+super+r");
    ASSERT_TRUE(bisWahr([&] { return welt.zeileGeloggt("Pause"); }, 60s, 50ms)) << welt.protokoll();
    EXPECT_FALSE(welt.zeileGeloggt("weiter"));
    welt.tippen("ctrl+alt+super+r");
    ASSERT_TRUE(bisWahr([&] { return welt.zeileGeloggt("weiter"); }, 60s, 50ms)) << welt.protokoll();
    EXPECT_EQ(welt.symbolPixel(ort), aufnahmeBild) << "paused and running share the recording picture";
}

TEST(Leiste, OhneTrayPopoverAlsFensterDasSymbolKommtMitDemTray) {
    Leistenwelt welt(false);
    if (welt.anzeige().name().empty()) GTEST_SKIP() << "kein Xvfb";
    welt.serverEinstellen();
    welt.starten({});
    // No tray: the popover is an ordinary window with its title.
    ASSERT_TRUE(bisWahr(
        [&] {
            for (const auto& ort : welt.fenster("Quendira")) {
                if (ort.breite == 340) return true;
            }
            return false;
        },
        60s, 50ms))
        << welt.protokoll();
    ASSERT_FALSE(welt.anzeige().traySymbol("quendira"));

    // A panel that starts later still gets the icon, and its click toggles the popover.
    ASSERT_TRUE(welt.anzeige().trayStarten());
    const auto symbol = welt.symbol();
    welt.klicken(symbol);
    ASSERT_TRUE(bisWahr([&] { return !welt.popover().has_value(); }, 60s, 50ms)) << "the open window closes";
    std::this_thread::sleep_for(500ms);
    welt.klicken(symbol);
    ASSERT_TRUE(bisWahr([&] { return welt.popover().has_value(); }, 60s, 50ms));
    EXPECT_GE(welt.popover()->y, symbol.y + symbol.hoehe) << "now as a popup below the icon";
}
