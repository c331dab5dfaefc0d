// The whole program recording, the way a user's computer sees it, beside libavcodec's AAC
// encoder with the program's settings on the same length of audio, measured in the same run:
// the program as the user starts it (signed in against the local test service, so its chunks
// are uploaded; on the run's X display with its tray icon and the floating bar that a recording
// shows) records two players, a 440 Hz tone into the speaker and 880 Hz into the microphone, on
// a private sound server. The CPU seconds of the whole process over SEKUNDEN of the recording are
// set against the encoder on the same seconds of both tracks, here in this process, twice: fed
// 100 ms every 100 ms and asleep until each next deadline, as a recording must encode (the
// base of the goal: where a machine clocks a sleeping core down, or a virtual one shares it,
// pacing alone makes the same encoding dearer), and in one go. Encoders and recordings
// alternate, RUNDEN times, so a shared machine's load meets them alike; min, median and max of
// the rounds stand beside the goal, and below them the process's CPU by thread (the pulse
// thread, the main thread, the recorder's queue, the rest) in CPU seconds per minute, and how
// often each of them woke.
// PulseAudio and PipeWire with pipewire-pulse, players at 20 and 40 ms latency (the way meeting
// apps play). Each program given (default: this build's) runs in every round, so an older build
// can be set beside the new one:
//
//   tests/mit-diensten.sh build/tests/bench_aufnahme [--sekunden 60] [--runden 3] [--reihen TEXT]
//       [--ohne-leiste] [PROGRAMM ...]
//
// --reihen keeps only the rows whose name contains TEXT (e.g. "PipeWire"); --ohne-leiste records
// with no window open, to tell the bar's share from the rest.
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

#include "bench/Argumente.h"
#include "bench/NurKodierer.h"
#include "bench/ProzessCpu.h"
#include "e2e/ProgrammUmgebung.h"
#include "gemeinsam/PulseTestserver.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

constexpr double ziel = 1.10;  // the whole process at most this many times the paced encoder

// The calling thread's CPU seconds: the encoder runs on it alone.
double fadenCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

using bench::statCpu;

// The groups of threads the split shows; every thread not named here is the rest.
const std::vector<std::string> gruppen = {"Pulse", "Hauptfaden", "Rekorder", "Rest"};

std::string gruppe(const std::string& tid, pid_t pid, const std::string& name) {
    if (tid == std::to_string(pid))
        return "Hauptfaden";  // its name is the program's, as the unnamed threads'
    if (name == "quendira.pulse") return "Pulse";
    if (name == "endira.rekorder") return "Rekorder";  // the kernel keeps the last 15 characters
    return "Rest";
}

// A thread's CPU seconds to the nanosecond (the time it ran, from the scheduler's account): the
// clock ticks of its stat line are too coarse for a thread that runs a few milliseconds a second.
double laufzeit(const fs::path& schedstat) {
    double ns = 0;
    std::ifstream(schedstat) >> ns;
    return ns / 1e9;
}

// How often a thread went to sleep and was woken again (its voluntary context switches).
double weckrufe(const fs::path& status) {
    std::ifstream datei(status);
    for (std::string zeile; std::getline(datei, zeile);)
        if (zeile.starts_with("voluntary_ctxt_switches:")) return std::atof(zeile.c_str() + 24);
    return 0;
}

// The process's CPU seconds, in all (with the threads that ended) and by group and by thread
// name (the threads that run), and the groups' wake-ups.
struct Stand {
    double gesamt = 0;
    std::map<std::string, double> gruppen;
    std::map<std::string, double> faeden;
    std::map<std::string, double> geweckt;
};

Stand stand(pid_t pid) {
    const fs::path ort = "/proc/" + std::to_string(pid);
    Stand s{statCpu(ort / "stat"), {}, {}, {}};
    std::error_code egal;
    for (fs::directory_iterator it(ort / "task", egal), ende; !egal && it != ende; it.increment(egal)) {
        std::string name;
        std::getline(std::ifstream(it->path() / "comm"), name);
        const double cpu = laufzeit(it->path() / "schedstat");
        const std::string g = gruppe(it->path().filename().string(), pid, name);
        s.gruppen[g] += cpu;
        s.geweckt[g] += weckrufe(it->path() / "status");
        s.faeden[g == "Hauptfaden" ? "(Hauptfaden)" : name] += cpu;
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

// The encoder in one go, or (`imTakt`) fed 100 ms every 100 ms as a recording feeds it.
double kodierer(int sekunden, bool imTakt) {
    static const auto stereo = ton(440.0, sekunden, 2);
    static const auto mono = ton(880.0, sekunden, 1);
    const double vorher = fadenCpu();
    if (imTakt) {
        bench::nurKodierenImTakt(stereo, mono);
    } else {
        bench::nurKodieren(stereo, 2);
        bench::nurKodieren(mono, 1);
    }
    return fadenCpu() - vorher;
}

struct Lauf {
    Stand cpu;
    bool gelungen = false;
};

Stand abzug(const Stand& nachher, const Stand& vorher) {
    Stand d{nachher.gesamt - vorher.gesamt, {}, {}, {}};
    for (const auto& [name, cpu] : nachher.gruppen)
        d.gruppen[name] = cpu - (vorher.gruppen.contains(name) ? vorher.gruppen.at(name) : 0.0);
    for (const auto& [name, n] : nachher.geweckt)
        d.geweckt[name] = n - (vorher.geweckt.contains(name) ? vorher.geweckt.at(name) : 0.0);
    for (const auto& [name, cpu] : nachher.faeden)
        d.faeden[name] = cpu - (vorher.faeden.contains(name) ? vorher.faeden.at(name) : 0.0);
    return d;
}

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
        l.cpu = abzug(stand(pid), vorher);
    }
    const auto e = welt.abwarten(pid, "lauf");
    l.gelungen = e.code == 0 && l.cpu.gesamt > 0;
    if (!l.gelungen)
        std::fprintf(stderr, "bench_aufnahme: Lauf misslungen (%d)\n%s\n", e.code, e.protokoll.c_str());
    return l;
}

struct Reihe {
    std::string name;
    test::PulseTestserver::Art art;
    int latenzMs;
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
    Zahlen programm, takt, zug, verhaeltnisTakt, verhaeltnisZug;
    std::map<std::string, Zahlen> gruppen;  // CPU s per minute
    std::map<std::string, Zahlen> faeden;   // CPU s per minute
    std::map<std::string, Zahlen> geweckt;  // wake-ups per second
};

void drucken(const std::vector<Reihe>& reihen, const std::vector<fs::path>& programme,
             std::map<std::pair<std::string, std::string>, Ergebnis>& ergebnisse, int sekunden, int runden,
             bool leiste) {
    std::printf(
        "\n%d s Aufnahme je Lauf, %d Runden im Wechsel, min / Median / max. Programm: ganzer Prozess auf X "
        "mit Symbol%s. Kodierer: libavcodecs AAC mit den Einstellungen des Programms auf denselben "
        "Sekunden beider Spuren, in diesem Prozess, im Takt (100 ms alle 100 ms, bis zur nächsten Frist "
        "schlafend) und in einem Zug.\n\n",
        sekunden, runden, leiste ? " und schwebender Leiste" : ", ohne Fenster");
    std::printf("%-17s %-26s %-26s %-6s %-22s\n", "Tonserver", "Programm", "Programm ÷ Kodierer im Takt",
                "Ziel", "Programm ÷ in einem Zug");
    for (const Reihe& r : reihen)
        for (const fs::path& p : programme) {
            const Ergebnis& e = ergebnisse[{r.name, p.string()}];
            std::printf("%-17s %-26s %5.2f / %5.2f / %5.2f   %4.2f %-4s %5.2f / %5.2f / %5.2f\n",
                        r.name.c_str(), bench::kurz(p, 26).c_str(), e.verhaeltnisTakt.min(),
                        e.verhaeltnisTakt.median(), e.verhaeltnisTakt.max(), ziel,
                        e.verhaeltnisTakt.median() <= ziel ? "ja" : "nein", e.verhaeltnisZug.min(),
                        e.verhaeltnisZug.median(), e.verhaeltnisZug.max());
        }
    std::printf("\nCPU s je Lauf (min / Median / max):\n%-17s %-26s %-22s %-22s %-22s\n", "Tonserver",
                "Programm", "Programm", "Kodierer im Takt", "in einem Zug");
    for (const Reihe& r : reihen)
        for (const fs::path& p : programme) {
            const Ergebnis& e = ergebnisse[{r.name, p.string()}];
            std::printf("%-17s %-26s %5.2f / %5.2f / %5.2f  %5.2f / %5.2f / %5.2f  %5.2f / %5.2f / %5.2f\n",
                        r.name.c_str(), bench::kurz(p, 26).c_str(), e.programm.min(), e.programm.median(),
                        e.programm.max(), e.takt.min(), e.takt.median(), e.takt.max(), e.zug.min(),
                        e.zug.median(), e.zug.max());
        }
    std::printf("\nFäden, CPU s je Minute (Median; min–max):\n%-17s %-26s", "Tonserver", "Programm");
    for (const auto& g : gruppen) std::printf(" %-16s", g.c_str());
    std::printf("\n");
    for (const Reihe& r : reihen)
        for (const fs::path& p : programme) {
            Ergebnis& e = ergebnisse[{r.name, p.string()}];
            std::printf("%-17s %-26s", r.name.c_str(), bench::kurz(p, 26).c_str());
            for (const auto& g : gruppen)
                std::printf(" %4.2f (%4.2f–%4.2f)", e.gruppen[g].median(), e.gruppen[g].min(),
                            e.gruppen[g].max());
            std::printf("\n");
        }
    std::printf("\nWeckrufe je Sekunde (Median):\n%-17s %-26s", "Tonserver", "Programm");
    for (const auto& g : gruppen) std::printf(" %-10s", g.c_str());
    std::printf("\n");
    for (const Reihe& r : reihen)
        for (const fs::path& p : programme) {
            Ergebnis& e = ergebnisse[{r.name, p.string()}];
            std::printf("%-17s %-26s", r.name.c_str(), bench::kurz(p, 26).c_str());
            for (const auto& g : gruppen) std::printf(" %-10.0f", e.geweckt[g].median());
            std::printf("\n");
        }
    std::printf("\nDer Rest nach Namen, CPU s je Minute im Median, ab 0,02:\n");
    for (const Reihe& r : reihen)
        for (const fs::path& p : programme) {
            std::printf("  %s, %s:", r.name.c_str(), bench::kurz(p, 26).c_str());
            for (const auto& [faden, z] : ergebnisse[{r.name, p.string()}].faeden)
                if (z.median() >= 0.02) std::printf("  %s %.2f", faden.c_str(), z.median());
            std::printf("\n");
        }
}

}  // namespace

int main(int argc, char** argv) {
    auto [sekunden, runden, auswahl, ohneLeiste, programme] =
        bench::argumenteLesen(argc, argv, "--ohne-leiste");
    const bool leiste = !ohneLeiste;
    using Art = test::PulseTestserver::Art;
    std::vector<Reihe> reihen = {{"PulseAudio 20 ms", Art::pulseaudio, 20},
                                 {"PulseAudio 40 ms", Art::pulseaudio, 40},
                                 {"PipeWire 20 ms", Art::pipewire, 20},
                                 {"PipeWire 40 ms", Art::pipewire, 40}};
    std::erase_if(reihen, [&](const Reihe& r) { return r.name.find(auswahl) == std::string::npos; });
    std::map<std::pair<std::string, std::string>, Ergebnis> ergebnisse;
    const double jeMinute = 60.0 / double(sekunden);
    for (int runde = 1; runde <= runden; ++runde) {
        for (const Reihe& r : reihen) {
            // Each program between its own two encoder runs, the paced one and the one in one go.
            for (const fs::path& p : programme) {
                std::fprintf(stderr, "bench_aufnahme: Runde %d, %s, %s\n", runde, r.name.c_str(), p.c_str());
                const double takt = kodierer(sekunden, true);
                const Lauf l = aufnehmen(p, r.art, r.latenzMs, leiste, sekunden);
                const double zug = kodierer(sekunden, false);
                if (!l.gelungen) continue;
                Ergebnis& e = ergebnisse[{r.name, p.string()}];
                e.programm.dazu(l.cpu.gesamt);
                e.takt.dazu(takt);
                e.zug.dazu(zug);
                e.verhaeltnisTakt.dazu(l.cpu.gesamt / takt);
                e.verhaeltnisZug.dazu(l.cpu.gesamt / zug);
                for (const auto& g : gruppen)
                    e.gruppen[g].dazu((l.cpu.gruppen.contains(g) ? l.cpu.gruppen.at(g) : 0.0) * jeMinute);
                for (const auto& [faden, cpu] : l.cpu.faeden) e.faeden[faden].dazu(cpu * jeMinute);
                for (const auto& g : gruppen)
                    e.geweckt[g].dazu((l.cpu.geweckt.contains(g) ? l.cpu.geweckt.at(g) : 0.0) /
                                      double(sekunden));
            }
        }
    }
    drucken(reihen, programme, ergebnisse, sekunden, runden, leiste);
    return 0;
}
