// Peak memory of the on-device work on a long two-track recording: the program (the whole process,
// the chunks of both tracks included, as the queue holds them) and quendira-stimmen, with the fake
// whisper-cli (its own memory is not ours) and the generated speaker model. Prints the peaks per
// hour of audio beside the goals (program at most 1.3x the prepared 16 kHz audio of the larger
// track, program and helper together at most 2.0 GB for four hours) and a fingerprint of labels
// and transcript, to compare two builds on the same input.
// The helpers' memory is read every 20 ms.
// usage: bench_geraetspeicher [STUNDEN]   (default 4)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "gemeinsam/Geraethilfe.h"
#include "gemeinsam/Testordner.h"
#include "kit/geraet/GeraetTranskription.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

constexpr int kVerschiedene = 8;  // distinct chunks per track, repeated over the recording

double statusGb(const fs::path& datei, const char* feld) {
    std::ifstream status(datei);
    std::string zeile;
    while (std::getline(status, zeile)) {
        if (zeile.starts_with(feld)) return std::atof(zeile.c_str() + std::strlen(feld)) / 1e6;
    }
    return 0;
}

// The peaks of quendira-stimmen and of both processes together, read from /proc every 20 ms while
// the job runs (the children's rusage is no help: a child started by posix_spawn inherits our peak
// at its exec).
class Spitzen {
public:
    Spitzen()
        : wache_([this](std::stop_token halt) {
              while (!halt.stop_requested()) {
                  messen();
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    void ende() {
        wache_.request_stop();
        wache_.join();
    }
    double helfer = 0;    // GB, the largest VmHWM of a helper
    double zusammen = 0;  // GB, the largest sum of our RSS and the helpers' at one moment

private:
    void messen() {
        double summe = statusGb("/proc/self/status", "VmRSS:");
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::ifstream name(e.path() / "comm");
            std::string text;
            if (!std::getline(name, text) || !text.starts_with("quendira-stimm")) continue;
            const fs::path status = e.path() / "status";
            if (statusGb(status, "PPid:") * 1e6 != ::getpid()) continue;
            helfer = std::max(helfer, statusGb(status, "VmHWM:"));
            summe += statusGb(status, "VmRSS:");
        }
        zusammen = std::max(zusammen, summe);
    }
    std::jthread wache_;
};

}  // namespace

int main(int argc, char** argv) {
    const double stunden = argc > 1 ? std::atof(argv[1]) : 4.0;
    const int anzahl = static_cast<int>(stunden * 120);
    test::Testordner ordner;
    const auto json = ordner.schreibe("json", test::whisperJson(static_cast<int>(stunden * 900)));
    ::setenv("FAKE_WHISPER_JSON", json.c_str(), 1);
    ::setenv("QUENDIRA_HELFER", QUENDIRA_HELFER_BAU, 1);

    std::vector<Daten> vorlage[2];
    for (int n = 0; n < kVerschiedene; ++n) {
        for (int s = 0; s < 2; ++s) vorlage[s].push_back(test::m4aStueck(test::stimmenWechsel(s == 0, n)));
    }
    std::vector<Daten> system, mic;
    for (int n = 0; n < anzahl; ++n) {
        system.push_back(vorlage[0][n % kVerschiedene]);
        mic.push_back(vorlage[1][n % kVerschiedene]);
    }

    GeraetTranskription::Umgebung u;
    u.whisper = {fs::path(QUENDIRA_FAKES) / "whisper-cli", "/m/ggml-large-v3.bin", "/m/vad.bin", 1};
    u.sprecherModell = fs::path(QUENDIRA_TESTMODELLE) / "sprecher.onnx";
    u.threads = 1;
    u.wurzel = ordner.pfad();
    Lauf lauf;
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here on
    const double vorher = statusGb("/proc/self/status", "VmRSS:");
    Spitzen spitzen;
    const auto ergebnis = GeraetTranskription::verarbeiten(std::move(system), std::move(mic), {}, "de", lauf,
                                                           GeraetZwischen::keiner(), {}, u);
    const double programm = statusGb("/proc/self/status", "VmHWM:");
    spitzen.ende();

    const double vorbereitet = static_cast<double>(ergebnis.dauerMs) * 16.0 * sizeof(float) / 1e9;
    std::set<std::string> sprecher;
    for (const auto& a : ergebnis.abschnitte) sprecher.insert(a.sprecher.value_or("-"));
    const std::string ausgabe = nlohmann::json(ergebnis.abschnitte).dump();
    std::printf(
        "%.1f h Aufnahme (zwei Spuren), vorbereiteter Ton der längeren Spur %.2f GB, vor dem Auftrag %.2f "
        "GB\n",
        stunden, vorbereitet, vorher);
    std::printf(
        "  Programm         %.2f GB, %.2f GB je Stunde, %.2f-fach des vorbereiteten Tons (Ziel höchstens "
        "1.3)\n",
        programm, programm / stunden, programm / vorbereitet);
    std::printf("  quendira-stimmen %.2f GB, %.2f GB je Stunde\n", spitzen.helfer, spitzen.helfer / stunden);
    std::printf(
        "  zusammen         %.2f GB gleichzeitig, %.2f GB je Stunde (Ziel höchstens 2.0 GB für 4 h, "
        "%.2f GB je Stunde); Summe der Spitzen %.2f GB\n",
        spitzen.zusammen, spitzen.zusammen / stunden, 2.0 / 4, programm + spitzen.helfer);
    std::printf("  %zu Abschnitte, %zu Sprecher, Fingerabdruck %016zx\n", ergebnis.abschnitte.size(),
                sprecher.size(), std::hash<std::string>{}(ausgabe));
    return 0;
}
