// How much CPU one track's chunk path costs (conversion, encoding, journal records, m4a, sealing,
// storing) beside FFmpeg's bare AAC encoder on the same audio. Counters: "xEchtzeit" is seconds of
// audio per CPU second of this thread; "SyncWarten_ms" the disk syncs of the journals, which run on
// their own thread and are waits, not computing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "bench/NurKodierer.h"
#include "gemeinsam/Testordner.h"
#include "kit/Ablage.h"
#include "kit/erfassung/Anpasser.h"
#include "kit/erfassung/Journal.h"
#include "kit/erfassung/StueckSchreiber.h"

using namespace quendira;

namespace {

constexpr std::uint32_t pufferFrames = 4800;
constexpr int sekunden = 60;

// What a sound server hands over: interleaved float, 48 kHz, a tone with a little noise.
std::vector<TonPuffer> lieferung(std::uint32_t kanaele) {
    std::vector<TonPuffer> puffer;
    std::uint32_t zufall = 1;
    std::vector<float> d(pufferFrames * kanaele);
    for (std::int64_t ab = 0; ab < std::int64_t(sekunden) * 48000; ab += pufferFrames) {
        for (std::uint32_t i = 0; i < pufferFrames; ++i) {
            zufall = zufall * 1664525u + 1013904223u;
            const float rauschen = float(zufall >> 8) / float(1 << 24) - 0.5f;
            for (std::uint32_t c = 0; c < kanaele; ++c)
                d[i * kanaele + c] =
                    0.3f * float(std::sin(2 * M_PI * (440.0 + 220 * c) * double(ab + i) / 48000.0)) +
                    0.05f * rauschen;
        }
        puffer.push_back(
            TonPuffer::ausVerschraenkt(TonFormat{48000.0, kanaele, true}, d.data(), pufferFrames));
    }
    return puffer;
}

void kanaeleSetzen(benchmark::State& state) {
    state.SetLabel(state.range(0) == 2 ? "system" : "mic");
}

void BM_NurKodierer(benchmark::State& state) {
    const auto kanaele = std::uint32_t(state.range(0));
    kanaeleSetzen(state);
    // The same audio, already planar, straight into libavcodec in 1024-frame frames.
    const std::size_t frames = std::size_t(sekunden) * 48000;
    std::vector<float> planar(frames * kanaele);
    std::size_t ab = 0;
    for (const TonPuffer& p : lieferung(kanaele)) {
        for (std::uint32_t i = 0; i < p.frames(); ++i)
            for (std::uint32_t c = 0; c < kanaele; ++c)
                planar[c * frames + ab + i] = p.kanal(0)[i * kanaele + c];
        ab += p.frames();
    }
    for (auto _ : state) bench::nurKodieren(planar, kanaele);
    state.counters["xEchtzeit"] = benchmark::Counter(sekunden, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Stueckpfad(benchmark::State& state) {
    const auto kanaele = std::uint32_t(state.range(0));
    kanaeleSetzen(state);
    const Spur spur = kanaele == 2 ? Spur::system : Spur::mic;
    const auto puffer = lieferung(kanaele);
    test::Testordner ordner;
    Tresor::Schluessel schluessel{};
    schluessel.fill(7);
    Tresor tresor(schluessel, ordner.pfad());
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
