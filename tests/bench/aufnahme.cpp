// The whole program recording, the way a user's computer sees it, beside FFmpeg's bare AAC
// encoder on the same length of audio, measured in the same run: the program as the user starts
// it (signed in against the local test service, so its chunks are uploaded; on the run's X
// display with its tray icon; no window open, and once with the floating bar that a recording
// shows by default) records two players, a 440 Hz tone into the
// speaker and 880 Hz into the microphone, on a private sound server. The CPU seconds of the
// whole process over SEKUNDEN of the recording are set against the bare encoder encoding the
// same seconds of both tracks. Encoder runs and recordings alternate, RUNDEN times, so a shared
// machine's load meets them alike; the medians (with min and max) stand beside the goal. Beside
// them, once per row and round, the same encoder fed 100 ms every 100 ms and asleep in between,
// as a recording must run: where the machine clocks a sleeping core down (a virtual machine on a
// shared host does), that alone costs more than the encoder in one go.
// PulseAudio and PipeWire with pipewire-pulse, players at 20 and 40 ms latency (the way meeting
// apps play), and PulseAudio once more with players that leave the latency to the server. Each
// program given (default: this build's) runs in every round, so an older build can be set
// beside the new one:
//
//   tests/mit-diensten.sh build/tests/bench_aufnahme [--sekunden 30] [--runden 3] [--reihen TEXT]
//       [PROGRAMM ...]
//
// --reihen keeps only the rows whose name contains TEXT (e.g. "PipeWire").
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/NurKodierer.h"
#include "e2e/ProgrammUmgebung.h"
#include "gemeinsam/PulseTestserver.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

constexpr double ziel = 1.25;  // the whole process at most this many times the bare encoder

double eigeneCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds (user and system) of a /proc stat line, fields 14 and 15.
double statCpu(const fs::path& stat) {
    std::string zeile;
    std::getline(std::ifstream(stat), zeile);
    if (zeile.empty()) return 0;
    std::istringstream felder(zeile.substr(zeile.rfind(')') + 2));  // after the name, from field 3 on
    std::string feld;
    for (int i = 3; i <= 13; ++i) felder >> feld;
    long utime = 0, stime = 0;
    felder >> utime >> stime;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The process's CPU seconds, in all and by thread name (the kernel keeps 15 characters).
struct Stand {
    double gesamt = 0;
    std::map<std::string, double> faeden;
};

Stand stand(pid_t pid) {
    const fs::path ort = "/proc/" + std::to_string(pid);
    Stand s{statCpu(ort / "stat"), {}};
    std::error_code egal;
    for (fs::directory_iterator it(ort / "task", egal), ende; !egal && it != ende; it.increment(egal)) {
        std::string name;
        std::getline(std::ifstream(it->path() / "comm"), name);
        s.faeden[name] += statCpu(it->path() / "stat");
    }
    return s;
}

// A tone as the players play it: 16-bit, 6 dB below full scale, planar by channel.
std::vector<float> ton(double hz, int sekunden, std::uint32_t kanaele) {
    const std::size_t frames = std::size_t(sekunden) * 48000;
    std::vector<float> planar(frames * kanaele);
    for (std::size_t i = 0; i < frames; ++i) {
        const float wert =
            std::round(0.5f * float(std::sin(2 * M_PI * hz * double(i) / 48000.0)) * 32767.0f) / 32768.0f;
        for (std::uint32_t c = 0; c < kanaele; ++c) planar[c * frames + i] = wert;
    }
    return planar;
}

// The bare encoder in one go, or (`imTakt`) fed 100 ms every 100 ms as a recording feeds it.
double kodierer(int sekunden, bool imTakt) {
    static const auto stereo = ton(440.0, sekunden, 2);
    static const auto mono = ton(880.0, sekunden, 1);
    const double vorher = eigeneCpu();
    if (imTakt) {
        bench::nurKodierenImTakt(stereo, mono);
    } else {
        bench::nurKodieren(stereo, 2);
        bench::nurKodieren(mono, 1);
    }
    return eigeneCpu() - vorher;
}

struct Lauf {
    double cpu = 0;
    std::map<std::string, double> faeden;
    bool gelungen = false;
};

Lauf aufnehmen(const fs::path& programm, test::PulseTestserver::Art art, int latenzMs, bool leiste,
               int sekunden) {
    test::PulseTestserver server(art);
    test::Programmwelt welt;
    welt.programm(programm);
    welt.kontoPflanzen();
    welt.einstellungen({{"schwebendeLeiste", leiste}});
    welt.umgebung("PULSE_SERVER", server.server());
    welt.umgebung("QT_QPA_PLATFORM", "xcb");  // the run's display and tray, not offscreen
    const auto system = server.spielen("spk", 440.0, sekunden + 30, 2, latenzMs);
    const auto mic = server.spielen("micfeed", 880.0, sekunden + 30, 1, latenzMs);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // both players run before the start
    const int anlauf = 3;                                  // the start and the first delivery left out
    const pid_t pid =
        welt.imHintergrund({"--test-aufnahme", std::to_string(sekunden + anlauf + 2),
                            "--einwilligung-bestaetigt", "--beenden-wenn-uebertragen", "--beenden-nach",
                            std::to_string(sekunden + 90), "--server", welt.dienst().basis()},
                           "lauf");
    Lauf l;
    if (welt.imProtokoll("lauf", " läuft", 60)) {
        std::this_thread::sleep_for(std::chrono::seconds(anlauf));
        const Stand vorher = stand(pid);
        std::this_thread::sleep_for(std::chrono::seconds(sekunden));
        const Stand nachher = stand(pid);
        l.cpu = nachher.gesamt - vorher.gesamt;
        for (const auto& [name, cpu] : nachher.faeden)
            l.faeden[name] = cpu - (vorher.faeden.contains(name) ? vorher.faeden.at(name) : 0.0);
    }
    const auto e = welt.abwarten(pid, "lauf");
    l.gelungen = e.code == 0 && l.cpu > 0;
    if (!l.gelungen)
        std::fprintf(stderr, "bench_aufnahme: Lauf misslungen (%d)\n%s\n", e.code, e.protokoll.c_str());
    return l;
}

struct Reihe {
    std::string name;
    test::PulseTestserver::Art art;
    int latenzMs;
    bool leiste;  // the floating bar on screen (the settings' default) or no window at all
};

struct Zahlen {
    std::vector<double> werte;
    void dazu(double w) { werte.push_back(w); }
    double median() const {
        if (werte.empty()) return 0;
        auto w = werte;
        std::sort(w.begin(), w.end());
        return w.size() % 2 ? w[w.size() / 2] : (w[w.size() / 2 - 1] + w[w.size() / 2]) / 2;
    }
    double min() const { return werte.empty() ? 0 : *std::min_element(werte.begin(), werte.end()); }
    double max() const { return werte.empty() ? 0 : *std::max_element(werte.begin(), werte.end()); }
};

struct Ergebnis {
    Zahlen programm, kodierer, verhaeltnis, takt, verhaeltnisTakt;
    std::map<std::string, Zahlen> faeden;
};

void drucken(const std::vector<Reihe>& reihen, const std::vector<fs::path>& programme,
             std::map<std::pair<std::string, std::string>, Ergebnis>& ergebnisse, int sekunden, int runden) {
    std::printf(
        "\n%d s Aufnahme je Lauf, %d Runden; Programm: ganzer Prozess, Kodierer: FFmpegs AAC allein "
        "auf denselben Sekunden beider Spuren; Ziel höchstens %.2fx\n",
        sekunden, runden, ziel);
    std::printf("%-17s %-28s %22s %22s %24s %6s\n", "Tonserver", "Programm", "Programm s min/med/max",
                "Kodierer s min/med/max", "Verhältnis min/med/max", "Ziel");
    std::vector<std::string> zeilenTakt;
    for (const Reihe& r : reihen) {
        for (const fs::path& p : programme) {
            const Ergebnis& e = ergebnisse[{r.name, p.string()}];
            std::printf("%-17s %-28s %6.2f %6.2f %6.2f   %6.2f %6.2f %6.2f   %5.2fx %5.2fx %5.2fx  %s\n",
                        r.name.c_str(),
                        p.string().substr(p.string().size() > 28 ? p.string().size() - 28 : 0).c_str(),
                        e.programm.min(), e.programm.median(), e.programm.max(), e.kodierer.min(),
                        e.kodierer.median(), e.kodierer.max(), e.verhaeltnis.min(), e.verhaeltnis.median(),
                        e.verhaeltnis.max(), e.verhaeltnis.median() <= ziel ? "ja" : "nein");
            char zeile[200];
            std::snprintf(zeile, sizeof zeile, "%-17s %-28s %6.2f %6.2f %6.2f   %5.2fx %5.2fx %5.2fx",
                          r.name.c_str(),
                          p.string().substr(p.string().size() > 28 ? p.string().size() - 28 : 0).c_str(),
                          e.takt.min(), e.takt.median(), e.takt.max(), e.verhaeltnisTakt.min(),
                          e.verhaeltnisTakt.median(), e.verhaeltnisTakt.max());
            zeilenTakt.emplace_back(zeile);
        }
    }
    std::printf(
        "\nDerselbe Kodierer im Takt einer Aufnahme (100 ms alle 100 ms, dazwischen schlafend), je Runde "
        "einmal vor den Programmen:\n%-17s %-28s %22s %24s\n",
        "Tonserver", "Programm", "im Takt s min/med/max", "Verhältnis min/med/max");
    for (const auto& z : zeilenTakt) std::printf("%s\n", z.c_str());
    std::printf("\nFäden (CPU s im Median, ab 0,01 s):\n");
    for (const Reihe& r : reihen) {
        for (const fs::path& p : programme) {
            std::printf("  %s, %s:", r.name.c_str(), p.filename().string().c_str());
            for (const auto& [faden, z] : ergebnisse[{r.name, p.string()}].faeden)
                if (z.median() >= 0.01) std::printf("  %s %.2f", faden.c_str(), z.median());
            std::printf("\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int sekunden = 30, runden = 3;
    std::string auswahl;
    std::vector<fs::path> programme;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sekunden" && i + 1 < argc) {
            sekunden = std::max(5, std::atoi(argv[++i]));
        } else if (a == "--runden" && i + 1 < argc) {
            runden = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--reihen" && i + 1 < argc) {
            auswahl = argv[++i];
        } else {
            programme.emplace_back(fs::absolute(a));
        }
    }
    if (programme.empty()) programme.emplace_back(QUENDIRA_BAU "/bin/quendira");
    using Art = test::PulseTestserver::Art;
    std::vector<Reihe> reihen = {
        {"PulseAudio 20 ms", Art::pulseaudio, 20, false}, {"PulseAudio 40 ms", Art::pulseaudio, 40, false},
        {"PipeWire 20 ms", Art::pipewire, 20, false},     {"PipeWire 40 ms", Art::pipewire, 40, false},
        {"PulseAudio frei", Art::pulseaudio, 0, false},   {"PipeWire, Leiste", Art::pipewire, 20, true}};
    std::erase_if(reihen, [&](const Reihe& r) { return r.name.find(auswahl) == std::string::npos; });
    std::map<std::pair<std::string, std::string>, Ergebnis> ergebnisse;
    for (int runde = 1; runde <= runden; ++runde) {
        for (const Reihe& r : reihen) {
            const double takt = kodierer(sekunden, true);
            for (const fs::path& p : programme) {
                std::fprintf(stderr, "bench_aufnahme: Runde %d, %s, %s\n", runde, r.name.c_str(), p.c_str());
                const double k = kodierer(sekunden, false);
                const Lauf l = aufnehmen(p, r.art, r.latenzMs, r.leiste, sekunden);
                if (!l.gelungen) continue;
                Ergebnis& e = ergebnisse[{r.name, p.string()}];
                e.kodierer.dazu(k);
                e.programm.dazu(l.cpu);
                e.verhaeltnis.dazu(l.cpu / k);
                e.takt.dazu(takt);
                e.verhaeltnisTakt.dazu(l.cpu / takt);
                for (const auto& [faden, cpu] : l.faeden) e.faeden[faden].dazu(cpu);
            }
        }
    }
    drucken(reihen, programme, ergebnisse, sekunden, runden);
    return 0;
}
