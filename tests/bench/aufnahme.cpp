// The recorder as the program runs it, on a private sound server, beside FFmpeg's bare AAC
// encoder on the same audio, measured in the same run: CPU seconds of the whole process while it
// records N seconds of two players (a 440 Hz tone into the speaker, 880 Hz into the microphone),
// the ratio to the bare encoder run right after it, and how often per second the recording
// threads woke (voluntary context switches). On PulseAudio and on PipeWire with pipewire-pulse,
// with players at 20 ms latency (the way a meeting app plays), and on PulseAudio once more with
// players that leave the latency to the server.
// usage: bench_aufnahme [SEKUNDEN]        (default 30)
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "bench/NurKodierer.h"
#include "gemeinsam/PulseTestserver.h"
#include "gemeinsam/Testordner.h"
#include "kit/Ablage.h"
#include "kit/erfassung/Journal.h"
#include "kit/erfassung/Rekorder.h"
#include "platform/PulseTon.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

double prozessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Faden {
    long weckungen = 0;  // voluntary context switches: the thread slept and was woken
    double cpu = 0;      // seconds
};

// This process's threads, summed by name (the kernel keeps the last 15 characters of ours).
std::map<std::string, Faden> faeden() {
    static const double takt = double(sysconf(_SC_CLK_TCK));
    std::map<std::string, Faden> summe;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        Faden& f = summe[name];
        std::ifstream status(task.path() / "status");
        for (std::string zeile; std::getline(status, zeile);)
            if (zeile.starts_with("voluntary_ctxt_switches:"))
                f.weckungen += std::stol(zeile.substr(zeile.find(':') + 1));
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        std::istringstream felder(stat.substr(stat.rfind(')') + 2));  // after the name, from field 3 on
        std::string feld;
        for (int i = 3; i <= 13; ++i) felder >> feld;
        long utime = 0, stime = 0;
        felder >> utime >> stime;
        f.cpu += double(utime + stime) / takt;
    }
    return summe;
}

// What the recorder's writers got, kept as planar float per track (the live transcript's hook),
// so the bare encoder gets the very same audio, the players' dither included.
class Mitschnitt : public TonAbnehmer {
public:
    void ton(Spur spur, const TonPuffer& puffer, std::int64_t) override {
        auto& kanaele = spuren_[spur];
        kanaele.resize(puffer.format().kanaele);
        for (std::uint32_t c = 0; c < puffer.format().kanaele; ++c)
            kanaele[c].insert(kanaele[c].end(), puffer.kanal(c), puffer.kanal(c) + puffer.frames());
    }
    // Channel after channel, as the encoder reads it.
    std::vector<float> planar(Spur spur) const {
        std::vector<float> alles;
        if (!spuren_.contains(spur)) return alles;
        for (const auto& k : spuren_.at(spur)) alles.insert(alles.end(), k.begin(), k.end());
        return alles;
    }

private:
    std::map<Spur, std::vector<std::vector<float>>> spuren_;
};

double kodiererCpu(const Mitschnitt& mitschnitt) {
    const auto stereo = mitschnitt.planar(Spur::system);
    const auto mono = mitschnitt.planar(Spur::mic);
    const double vorher = prozessCpu();
    bench::nurKodieren(stereo, 2);
    bench::nurKodieren(mono, 1);
    return prozessCpu() - vorher;
}

struct Messung {
    double cpu = 0;
    double kodierer = 0;
    std::map<std::string, Faden> faeden;  // during the recording; wake-ups per second
    std::int64_t dauerMs = 0;
    std::size_t stuecke = 0;
};

Messung aufnehmen(test::PulseTestserver::Art art, int latenzMs, int sekunden) {
    test::PulseTestserver server(art);
    test::Testordner ordner;
    Tresor::Schluessel schluessel{};
    schluessel.fill(4);
    Tresor tresor(schluessel, ordner.pfad());
    Ablage ablage(ordner.pfad());
    const std::string id = "4a3b2c1d-0e9f-4a8b-9c7d-100000000001";
    ablage.neu(Aufnahme(id, "Messung", Zeitpunkt(std::chrono::seconds(1)), {"system", "mic"}));

    auto system = server.spielen("spk", 440.0, sekunden + 4, 2, latenzMs);
    auto mic = server.spielen("micfeed", 880.0, sekunden + 4, 1, latenzMs);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // both players run before the start

    Messung m;
    Rekorder r(id, tresor, ablage, {}, nullptr, std::make_shared<PulseTonsystem>(server.server()));
    auto mitschnitt = std::make_shared<Mitschnitt>();
    r.setzeAbnehmer(mitschnitt);
    const double cpuVorher = prozessCpu();
    const auto vorher = faeden();
    r.starten();
    std::this_thread::sleep_for(std::chrono::seconds(sekunden));
    const auto e = r.beenden();
    Journal::sicherungenAbwarten(std::chrono::seconds(30));
    m.cpu = prozessCpu() - cpuVorher;
    for (const auto& [name, f] : faeden()) {
        const Faden v = vorher.contains(name) ? vorher.at(name) : Faden{};
        m.faeden[name] = Faden{long(double(f.weckungen - v.weckungen) / sekunden), f.cpu - v.cpu};
    }
    m.dauerMs = e.dauerMs;
    m.stuecke = e.hashes.size();
    m.kodierer = kodiererCpu(*mitschnitt);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const int sekunden = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    std::vector<std::pair<std::string, Messung>> ergebnisse;
    using Art = test::PulseTestserver::Art;
    for (const auto& [name, art, latenz] : {std::tuple{"PulseAudio 20 ms", Art::pulseaudio, 20},
                                            std::tuple{"PipeWire 20 ms", Art::pipewire, 20},
                                            std::tuple{"PulseAudio frei", Art::pulseaudio, 0}}) {
        std::fprintf(stderr, "bench_aufnahme: %s, %d s\n", name, sekunden);
        ergebnisse.emplace_back(name, aufnehmen(art, latenz, sekunden));
    }
    std::printf("\n%d s Aufnahme; Spieler mit 20 ms Latenz oder ohne Wunsch (frei)\n", sekunden);
    std::printf("%-17s %11s %11s %11s %7s %20s %20s\n", "Tonserver", "Rekorder s", "Kodierer s", "Verhältnis",
                "Stücke", "Weckungen/s Rekorder", "Weckungen/s Pulse");
    for (const auto& [name, m] : ergebnisse) {
        const auto weck = [&](const char* teil) {
            long n = 0;
            for (const auto& [faden, f] : m.faeden)
                n += faden.find(teil) != std::string::npos ? f.weckungen : 0;
            return n;
        };
        std::printf("%-17s %11.2f %11.2f %10.2fx %7zu %20ld %20ld\n", name.c_str(), m.cpu, m.kodierer,
                    m.cpu / m.kodierer, m.stuecke, weck("rekorder"), weck("quendira.pulse"));
    }
    std::printf("\nFäden während der Aufnahme (CPU s, Weckungen/s):\n");
    for (const auto& [name, m] : ergebnisse) {
        std::printf("  %s:", name.c_str());
        for (const auto& [faden, f] : m.faeden)
            if (f.weckungen > 0 || f.cpu > 0.005)
                std::printf("  %s %.2f s %ld/s", faden.c_str(), f.cpu, f.weckungen);
        std::printf("\n");
    }
    return 0;
}
