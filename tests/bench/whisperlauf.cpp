// One recognition run of whisper-cli started exactly the way the on-device work starts it: the
// programs, models and thread count of `GeraetVerarbeitung::standardUmgebung`, the work thread's
// nice value, the helpers' environment and the argument list of `Whisper::transkribieren`. Only
// the models are the small generated ones. tests/bench/whisper-nebenlast.sh runs it alone and
// beside busy processes; on its own it prints one line: the run's wall time and what it ran with.
// A run that takes longer than GRENZE seconds is cancelled (exit code 3).
// usage: bench_whisperlauf [SEKUNDEN [GRENZE]]   (QUENDIRA_HELFER picks another whisper-cli folder)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "gemeinsam/Geraethilfe.h"
#include "gemeinsam/Testordner.h"
#include "kit/geraet/GeraetTon.h"
#include "kit/geraet/GeraetVerarbeitung.h"
#include "kit/geraet/Helfer.h"
#include "kit/geraet/LaufFehler.h"
#include "kit/geraet/Modelle.h"
#include "kit/geraet/Whisper.h"

using namespace quendira;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const double sekunden = argc > 1 ? std::atof(argv[1]) : 3.0;
    const double grenze = argc > 2 ? std::atof(argv[2]) : 120.0;
    test::Testordner ordner;
    // The catalogue's file names, pointing at the generated models.
    const fs::path modelle = ordner.pfad() / "modelle";
    fs::create_directories(modelle);
    fs::create_symlink(fs::path(QUENDIRA_TESTMODELLE) / "whisper-hallo.bin",
                       modelle / Modelle::whisper().datei);
    fs::create_symlink(fs::path(QUENDIRA_TESTMODELLE) / "vad.bin", modelle / Modelle::vad().datei);
    ::setenv("QUENDIRA_MODELLE", modelle.c_str(), 1);
    if (std::getenv("QUENDIRA_HELFER") == nullptr) {
        ::setenv("QUENDIRA_HELFER", (fs::path(QUENDIRA_QUELLEN) / "vendor" / "bin").c_str(), 1);
    }
    const auto umgebung = GeraetVerarbeitung::standardUmgebung(ordner.pfad());

    std::vector<std::int16_t> proben(static_cast<std::size_t>(sekunden * GeraetTon::rate));
    for (std::size_t i = 0; i < proben.size(); ++i) {
        proben[i] = GeraetTon::quantisieren(0.3f * test::stimme(static_cast<double>(i) / GeraetTon::rate));
    }
    ErkennungsTon ton;
    ton.wav = GeraetTon::wav(proben);

    Helfer::zuruecktreten();
    Lauf lauf;
    std::promise<void> fertig;
    std::jthread wache([&, ende = fertig.get_future()] {
        if (ende.wait_for(std::chrono::duration<double>(grenze)) == std::future_status::timeout)
            lauf.abbrechen();
    });
    const auto anfang = std::chrono::steady_clock::now();
    std::vector<Abschnitt> abschnitte;
    try {
        abschnitte =
            Whisper::transkribieren(ton, "", 0, "de", umgebung.whisper, lauf, false, {}, ordner.pfad());
    } catch (const LaufFehler& f) {
        std::printf("%.3f s, abgebrochen: %s\n", grenze, f.what());
        return 3;
    }
    fertig.set_value();
    const std::chrono::duration<double> dauer = std::chrono::steady_clock::now() - anfang;
    std::printf("%.3f s, -t %d, nice %d, %zu Abschnitte, %s\n", dauer.count(), umgebung.whisper.threads,
                ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), abschnitte.size(),
                umgebung.whisper.programm.c_str());
    return 0;
}
