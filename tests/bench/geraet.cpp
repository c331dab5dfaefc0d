// One on-device job for a 10-minute two-track recording, with the fake whisper-cli (which answers
// at once) and the real quendira-stimmen with the generated model: what the job costs outside the
// recogniser (decrypting, decoding, levelling, WAV, embeddings, clustering, sealing), against the
// audio's duration. Needs the local test service (word list) and runs under tests/mit-diensten.sh.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>

#include <nlohmann/json.hpp>

#include "gemeinsam/Geraethilfe.h"
#include "gemeinsam/Testdienst.h"
#include "kit/dienst/UebertragungHilfe.h"
#include "kit/erfassung/AacKodierer.h"
#include "kit/erfassung/M4a.h"
#include "kit/geraet/GeraetVerarbeitung.h"
#include "kit/geraet/Modelle.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

// The length feeds figures that must agree: 10 minutes give 20 chunks per track, 150 transcript
// segments of 4 s (600 s) and a dauerMs of 600000.
constexpr int kMinuten = 10;
constexpr int kStuecke = kMinuten * 2;

// Everything before the loop is setup and stays out of the measured time: both tracks are stored
// chunk by chunk, the record is marked as a finished local recording, and the upload pass runs
// once. The loop then times one durchlauf() of the device job.
void zehnMinuten(benchmark::State& state) {
    test::Testdienst dienst;
    test::Puffer p;
    test::Testordner extra;
    test::alleModelleDa(extra);
    // Segments of 4 s over the whole recording, as whisper-cli would give them.
    ::setenv("FAKE_WHISPER_JSON", extra.schreibe("json", test::whisperJson(kMinuten * 15)).c_str(), 1);
    ::setenv("QUENDIRA_HELFER", QUENDIRA_HELFER_BAU, 1);

    Aufnahme a = p.neu(1, "u1", 30, {"system", "mic"});
    for (int seq = 0; seq < kStuecke; ++seq) {
        for (bool system : {true, false}) {
            const std::string name = system ? "system" : "mic";
            // legeAb runs first, as an argument, so a chunk is in the vault before the store
            // records it.
            p.ablage.stueckVermerken(
                a.id, {name, seq},
                p.tresor.legeAb(a.id, name, seq, test::m4aStueck(test::stimmenWechsel(system, seq))));
        }
    }
    p.ablage.aendere(a.id, [](Aufnahme& r) {
        r.weg = "geraet";
        r.tonAnServer = false;
        r.lokalFertig = true;
        r.dauerMs = kMinuten * 60000;
    });
    const std::map<std::string, Schnittstelle> konten{{"u1", Schnittstelle(dienst.basis(), "token-u1")}};
    Uebertragung uebertragung(p.ablage, p.tresor);
    uebertragung.setzeKonten(konten, "u1");
    uebertragung.durchlauf();

    GeraetVerarbeitung::Umfeld umfeld;
    const fs::path wurzel = p.ordner.pfad();
    // The root path is captured by value, so the callback does not depend on the local variable.
    umfeld.umgebung = [wurzel] {
        GeraetTranskription::Umgebung u;
        u.whisper = {fs::path(QUENDIRA_FAKES) / "whisper-cli", "/m/ggml-large-v3.bin", "/m/vad.bin", 1};
        u.sprecherModell = fs::path(QUENDIRA_TESTMODELLE) / "sprecher.onnx";
        u.threads = 1;
        u.wurzel = wurzel;
        return u;
    };
    GeraetVerarbeitung g(p.ablage, p.tresor, {}, umfeld);
    g.setzeKonten(konten, "u1");

    std::map<std::string, double> zeiten;
    double gesamt = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Clears the previous pass's state and intermediate files, so that each iteration starts
        // the job from the beginning. On the first pass the files may be missing, which fs::remove
        // accepts.
        p.ablage.aendere(a.id, [](Aufnahme& r) { r.geraet.reset(); });
        for (const char* name : {"zwischen-system.enc", "zwischen-mic.enc"})
            fs::remove(p.ablage.ordner(a.id) / name);
        state.ResumeTiming();
        const auto anfang = std::chrono::steady_clock::now();
        g.durchlauf();
        gesamt = std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count();
        state.PauseTiming();
        const auto stand = p.hole(1).geraet;
        // SkipWithError does not leave the loop by itself, hence the break. The counters below are
        // then still computed, with missing stage times read as 0.
        if (!stand || !stand->fertig || !stand->zeiten) {
            state.SkipWithError("Verarbeitung nicht fertig");
            break;
        }
        zeiten = *stand->zeiten;
        // The timer must be running again when the loop ends, because the library stops it there.
        state.ResumeTiming();
    }
    // Stage times are taken as seconds, like gesamt. A job of 12 s with 2 s of transcription
    // leaves 10 s, which is 1.67 percent of the 600 s recording; the two tracks do not double the
    // divisor.
    const double ausserhalb = gesamt - zeiten["transkription"];
    state.counters["job_s"] = gesamt;
    state.counters["ton_s"] = zeiten["ton"];
    state.counters["whisper_fake_s"] = zeiten["transkription"];
    state.counters["sprecher_s"] = zeiten["sprechertrennung"];
    state.counters["ausserhalb_s"] = ausserhalb;
    state.counters["anteil_prozent"] = 100.0 * ausserhalb / (kMinuten * 60.0);
}

}  // namespace

// gesamt and zeiten are overwritten on each pass, so with more iterations the counters would
// describe only the last one.
BENCHMARK(zehnMinuten)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
