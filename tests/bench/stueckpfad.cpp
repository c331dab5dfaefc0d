// How much CPU one track's chunk path costs (conversion, encoding, journal records, m4a, sealing,
// storing) beside FFmpeg's bare AAC encoder on the same audio. Counters: "xEchtzeit" is seconds of
// audio per CPU second of this thread; "SyncWarten_ms" the disk syncs of the journals, which run on
// their own thread and are waits, not computing.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "bench/NurKodierer.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Testschluessel.h"
#include "gemeinsam/Tonhilfe.h"
#include "kit/Ablage.h"
#include "kit/erfassung/Anpasser.h"
#include "kit/erfassung/Journal.h"
#include "kit/erfassung/StueckSchreiber.h"

using namespace quendira;

namespace {

constexpr int sekunden = 60;

void kanaeleSetzen(benchmark::State& state) {
    state.SetLabel(state.range(0) == 2 ? "system" : "mic");
}

void BM_NurKodierer(benchmark::State& state) {
    const auto kanaele = std::uint32_t(state.range(0));
    kanaeleSetzen(state);
    // The same audio, already planar, straight into libavcodec in 1024-frame frames.
    const auto planar = bench::planar(testton::lieferung(kanaele, sekunden, 1), kanaele);
    for (auto _ : state) bench::nurKodieren(planar, kanaele);
    state.counters["xEchtzeit"] = benchmark::Counter(sekunden, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Stueckpfad(benchmark::State& state) {
    const auto kanaele = std::uint32_t(state.range(0));
    kanaeleSetzen(state);
    const Spur spur = kanaele == 2 ? Spur::system : Spur::mic;
    const auto puffer = testton::lieferung(kanaele, sekunden, 1);
    test::Testordner ordner;
    Tresor tresor(test::testschluessel(), ordner.pfad());
    Ablage ablage(ordner.pfad());
    const std::string id = "2f0e4c6a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
    ablage.neu(Aufnahme(id, "Messung", Zeitpunkt(std::chrono::seconds(1)), {"system", "mic"}));
    const auto syncVorher = Journal::sicherungsDauer();
    std::int64_t seq = 0;
    for (auto _ : state) {
        // Conversion from the delivered interleaved form into the track's planar form included.
        Anpasser anpasser(puffer.front().format(), spurFormat(kanaele));
        StueckSchreiber schreiber(spur, id, tresor, ablage, nullptr, seq);
        for (const TonPuffer& p : puffer) {
            auto gewandelt = anpasser.wandle(p);
            if (gewandelt) schreiber.schreibe(*gewandelt);
        }
        schreiber.schliessen();
        seq = schreiber.seq();
    }
    Journal::sicherungenAbwarten(std::chrono::seconds(30));
    state.counters["xEchtzeit"] = benchmark::Counter(sekunden, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["SyncWarten_ms"] = benchmark::Counter(
        double(std::chrono::duration_cast<std::chrono::microseconds>(Journal::sicherungsDauer() - syncVorher)
                   .count()) /
        1000.0 / double(state.iterations()));
}

}  // namespace

BENCHMARK(BM_NurKodierer)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Stueckpfad)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

BENCHMARK_MAIN();
