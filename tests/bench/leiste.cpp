// What the floating bar costs the program's main thread while a recording runs: the program as a
// user starts it (signed in against the local test service, on an X server of its own with a
// window manager and a tray, on PulseAudio), recording with the bar shown. Four rows: players
// whose level swells and falls all the time (a 440 Hz tone into the speaker and 880 Hz into the
// microphone, each under a slow tremolo, so that the wave moves at every tick as with speech),
// players of the same tones held steady (the wave stands still once it is full, while the
// measured levels still differ in their last digits), the bar in silence (no players), and the
// swelling players with no window at all (what the recording costs the main thread without the
// bar). The main thread's CPU seconds per minute over
// SEKUNDEN of the recording, for each program given (default: this build's), rounds alternating,
// min/median/max side by side, each program's median against the first one's.
//
//   tests/mit-diensten.sh build/tests/bench_leiste [--sekunden 60] [--runden 3] [--reihen TEXT]
//       [PROGRAMM ...]
//   tests/mit-diensten.sh build/tests/bench_leiste --bilder [PROGRAMM ...]
//
// --reihen keeps only the rows whose name contains TEXT; --bilder measures nothing and keeps
// pictures of the screen while the bar records with the moving players, light and dark, at 9 and
// 12 pt, two per case 1.5 s apart, as build/tests/artefakte/leiste-<n>-<palette>-<pt>pt-<1|2>.png
// (n counts the programs given).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/Argumente.h"
#include "bench/ProzessCpu.h"
#include "e2e/ProgrammUmgebung.h"
#include "gemeinsam/EigeneAnzeige.h"
#include "gemeinsam/Kindprozess.h"
#include "gemeinsam/PulseTestserver.h"
#include "gemeinsam/Testordner.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

using bench::statCpu;

struct Stand {
    double hauptfaden = 0;  // the thread whose id is the process's
    double gesamt = 0;
};

Stand stand(pid_t pid) {
    const fs::path ort = "/proc/" + std::to_string(pid);
    return {statCpu(ort / "task" / std::to_string(pid) / "stat"), statCpu(ort / "stat")};
}

struct Aussehen {
    std::string palette;  // "hell" or "dunkel"
    int punkte = 0;       // the desktop's font; 0: Qt's own
};

// The desktop as qt6ct sets it up: Fusion, the font at `punkte`, dark with its "darker" scheme.
void desktop(test::Programmwelt& welt, const Aussehen& a) {
    if (a.punkte == 0 && a.palette == "hell") return;
    const int punkte = a.punkte ? a.punkte : 9;
    const std::string schrift = "DejaVu Sans," + std::to_string(punkte) + ",-1,5,400,0,0,0,0,0,0,0,0,0,0,1";
    std::string konf = "[Appearance]\nstyle=Fusion\nstandard_dialogs=default\n";
    konf += a.palette == "dunkel"
                ? "custom_palette=true\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\n"
                : "custom_palette=false\n";
    konf += "\n[Fonts]\ngeneral=\"" + schrift + "\"\nfixed=\"" + schrift + "\"\n";
    welt.ordner().schreibe("cfg/qt6ct/qt6ct.conf", konf);
    welt.umgebung("QT_QPA_PLATFORMTHEME", "qt6ct");
}

struct Lauf {
    Stand cpu;
    bool gelungen = false;
};

// A tone that swells and falls 0.7 times a second, from nothing to 6 dB below full scale.
fs::path schwellenderTon(const test::Testordner& ordner, double hz, int sekunden, int kanaele) {
    const fs::path datei = ordner / ("ton-" + std::to_string(int(hz)) + ".wav");
    const std::string befehl = "sox -q -n -r 48000 -c " + std::to_string(kanaele) + " -b 16 '" +
                               datei.string() + "' synth " + std::to_string(sekunden) + " sine " +
                               std::to_string(hz) + " tremolo 0.7 100 gain -6";
    if (std::system(befehl.c_str()) != 0) throw std::runtime_error("sox fehlgeschlagen");
    return datei;
}

struct Reihe {
    enum class Ton { schwellend, gleichmaessig, keiner };
    std::string name;
    bool leiste;
    Ton ton;
};

// One recording of `sekunden` (after a start-up that is left out); with `bilder` set, pictures
// named after it instead of a measurement.
Lauf aufnehmen(const fs::path& programm, const Reihe& reihe, int sekunden, const Aussehen& aussehen = {},
               const std::string& bilder = {}) {
    test::EigeneAnzeige anzeige(test::EigeneAnzeige::Aufbau{.fensterverwaltung = true});
    if (anzeige.name().empty()) {
        std::fprintf(stderr, "bench_leiste: kein Xvfb\n");
        return {};
    }
    test::PulseTestserver server(test::PulseTestserver::Art::pulseaudio);
    test::Programmwelt welt;
    welt.programm(programm);
    welt.kontoPflanzen();
    welt.einstellungen({{"schwebendeLeiste", reihe.leiste}});
    welt.umgebung("PULSE_SERVER", server.server());
    welt.umgebung("DISPLAY", anzeige.name());
    welt.umgebung("QT_QPA_PLATFORM", "xcb");
    desktop(welt, aussehen);
    std::vector<std::unique_ptr<test::Kindprozess>> spieler;
    std::unique_ptr<test::PulseTestserver::Kind> system, mic;
    if (reihe.ton == Reihe::Ton::gleichmaessig) {
        system = server.spielen("spk", 440.0, sekunden + 30, 2, 20);
        mic = server.spielen("micfeed", 880.0, sekunden + 30, 1, 20);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (reihe.ton == Reihe::Ton::schwellend) {
        for (const auto& [senke, hz, kanaele] :
             {std::tuple{"spk", 440.0, 2}, std::tuple{"micfeed", 880.0, 1}}) {
            const fs::path ton = schwellenderTon(welt.ordner(), hz, sekunden + 30, kanaele);
            spieler.push_back(std::make_unique<test::Kindprozess>(
                std::vector<std::string>{"paplay", std::string("--device=") + senke, "--latency-msec=20",
                                         ton.string()},
                std::map<std::string, std::string>{{"PULSE_SERVER", server.server()}}));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));  // both players run before the start
    }
    const int anlauf = 3;
    const pid_t pid =
        welt.imHintergrund({"--test-aufnahme", std::to_string(sekunden + anlauf + 2),
                            "--einwilligung-bestaetigt", "--beenden-wenn-uebertragen", "--beenden-nach",
                            std::to_string(sekunden + 90), "--server", welt.dienst().basis()},
                           "lauf");
    Lauf l;
    if (welt.imProtokoll("lauf", " läuft", 60)) {
        std::this_thread::sleep_for(std::chrono::seconds(anlauf));
        if (!bilder.empty()) {
            anzeige.bildAblegen(bilder + "-1");
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            anzeige.bildAblegen(bilder + "-2");
        } else {
            const Stand vorher = stand(pid);
            std::this_thread::sleep_for(std::chrono::seconds(sekunden));
            const Stand nachher = stand(pid);
            l.cpu = {nachher.hauptfaden - vorher.hauptfaden, nachher.gesamt - vorher.gesamt};
        }
    }
    const auto e = welt.abwarten(pid, "lauf");
    l.gelungen = e.code == 0 && (!bilder.empty() || l.cpu.gesamt > 0);
    if (!l.gelungen)
        std::fprintf(stderr, "bench_leiste: Lauf misslungen (%d)\n%s\n", e.code, e.protokoll.c_str());
    return l;
}

struct Zahlen {
    std::vector<double> werte;
    double median() const {
        if (werte.empty()) return 0;
        auto w = werte;
        std::sort(w.begin(), w.end());
        return w.size() % 2 ? w[w.size() / 2] : (w[w.size() / 2 - 1] + w[w.size() / 2]) / 2;
    }
    double min() const { return werte.empty() ? 0 : *std::min_element(werte.begin(), werte.end()); }
    double max() const { return werte.empty() ? 0 : *std::max_element(werte.begin(), werte.end()); }
};

}  // namespace

int main(int argc, char** argv) {
    auto [sekunden, runden, auswahl, bilder, programme] = bench::argumenteLesen(argc, argv, "--bilder");

    if (bilder) {
        int fehler = 0;
        for (std::size_t i = 0; i < programme.size(); ++i) {
            for (const Aussehen& a :
                 {Aussehen{"hell", 9}, Aussehen{"dunkel", 9}, Aussehen{"hell", 12}, Aussehen{"dunkel", 12}}) {
                const std::string name = "leiste-" + std::to_string(i + 1) + "-" + a.palette + "-" +
                                         std::to_string(a.punkte) + "pt";
                if (!aufnehmen(programme[i], {"Leiste", true, Reihe::Ton::schwellend}, 5, a, name).gelungen)
                    ++fehler;
                std::printf("%s: %s\n", name.c_str(), programme[i].c_str());
            }
        }
        return fehler ? 1 : 0;
    }

    using Ton = Reihe::Ton;
    std::vector<Reihe> reihen = {{"Leiste, Ton schwillt", true, Ton::schwellend},
                                 {"Leiste, Ton gleichmäßig", true, Ton::gleichmaessig},
                                 {"Leiste, Stille", true, Ton::keiner},
                                 {"ohne Fenster, Ton schwillt", false, Ton::schwellend}};
    std::erase_if(reihen, [&](const Reihe& r) { return r.name.find(auswahl) == std::string::npos; });
    std::map<std::pair<std::string, std::size_t>, Zahlen> haupt, gesamt;
    for (int runde = 1; runde <= runden; ++runde) {
        for (const Reihe& r : reihen) {
            for (std::size_t j = 0; j < programme.size(); ++j) {
                // Every other round in the opposite order: no program always runs first.
                const std::size_t i = runde % 2 ? j : programme.size() - 1 - j;
                std::fprintf(stderr, "bench_leiste: Runde %d, %s, %s\n", runde, r.name.c_str(),
                             programme[i].c_str());
                const Lauf l = aufnehmen(programme[i], r, sekunden);
                if (!l.gelungen) continue;
                haupt[{r.name, i}].werte.push_back(l.cpu.hauptfaden * 60.0 / sekunden);
                gesamt[{r.name, i}].werte.push_back(l.cpu.gesamt * 60.0 / sekunden);
            }
        }
    }

    std::printf("\n%d s Aufnahme je Lauf, %d Runden, PulseAudio, Xvfb mit openbox; CPU s je Minute\n",
                sekunden, runden);
    std::printf("%-27s %-32s %26s %26s %12s\n", "Reihe", "Programm", "Hauptfaden min/med/max",
                "Prozess min/med/max", "÷ erstes");
    for (const Reihe& r : reihen) {
        for (std::size_t i = 0; i < programme.size(); ++i) {
            const Zahlen& h = haupt[{r.name, i}];
            const Zahlen& g = gesamt[{r.name, i}];
            const double erstes = haupt[{r.name, 0}].median();
            std::printf("%-27s %-32s %8.3f %8.3f %8.3f %8.2f %8.2f %8.2f %11.2fx\n", r.name.c_str(),
                        bench::kurz(programme[i], 32).c_str(), h.min(), h.median(), h.max(), g.min(),
                        g.median(), g.max(), erstes > 0 ? h.median() / erstes : 0.0);
        }
    }
    return 0;
}
