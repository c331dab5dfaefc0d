// CPU time the recorder spends on one minute of two-track audio (intake, conversion, encoding,
// journal records, m4a, sealing, storing), beside FFmpeg's bare AAC encoder on the same two tracks,
// measured in the same run. Both count the CPU time of the whole process (every thread): the
// recorder's work runs on its queue, not on the benchmark's thread. The audio arrives as a sound
// server hands it over: interleaved float, 100 ms per buffer, with synthetic host times.
#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <vector>

#include "bench/NurKodierer.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Testschluessel.h"
#include "gemeinsam/Tonhilfe.h"
#include "kit/Ablage.h"
#include "kit/erfassung/Journal.h"
#include "kit/erfassung/Rekorder.h"

using namespace quendira;

namespace {

constexpr int sekunden = 60;

const std::map<Spur, std::vector<TonPuffer>>& ton() {
    static const std::map<Spur, std::vector<TonPuffer>> t{{Spur::system, testton::lieferung(2, sekunden, 2)},
                                                          {Spur::mic, testton::lieferung(1, sekunden, 1)}};
    return t;
}

class Messsystem : public Tonsystem {
public:
    struct Quelle : Tonquelle {};
    std::unique_ptr<Tonquelle> oeffnen(Spur spur, Lieferung l, Aenderung) override {
        lieferungen[spur] = std::move(l);
        return std::make_unique<Quelle>();
    }
    std::shared_ptr<void> beobachten(Aenderung) override { return nullptr; }
    std::map<Spur, Lieferung> lieferungen;
};

void kodieren(const std::vector<TonPuffer>& puffer, std::uint32_t kanaele) {
    bench::nurKodieren(bench::planar(puffer, kanaele), kanaele);
}

// The bare encoder, both tracks one after the other (deinterleaving included, as the recorder does it).
void BM_NurKodiererZweiSpuren(benchmark::State& state) {
    ton();
    for (auto _ : state) {
        kodieren(ton().at(Spur::system), 2);
        kodieren(ton().at(Spur::mic), 1);
    }
}

void BM_RekorderEineMinute(benchmark::State& state) {
    ton();
    test::Testordner ordner;
    Tresor tresor(test::testschluessel(4), ordner.pfad());
    Ablage ablage(ordner.pfad());
    int lauf = 0;
    const auto syncVorher = Journal::sicherungsDauer();
    for (auto _ : state) {
        const std::string id = "4a3b2c1d-0e9f-4a8b-9c7d-" + std::to_string(100000000000 + ++lauf);
        ablage.neu(Aufnahme(id, "Messung", Zeitpunkt(std::chrono::seconds(1)), {"system", "mic"}));
        auto system = std::make_shared<Messsystem>();
        std::atomic<double> jetzt{100.0};
        Rekorder r(id, tresor, ablage, {}, nullptr, system, [&] { return jetzt.load(); });
        r.starten();
        const auto& s = ton().at(Spur::system);
        const auto& m = ton().at(Spur::mic);
        for (std::size_t i = 0; i < s.size(); ++i) {
            const double t = 100.0 + 0.1 * double(i + 1);
            system->lieferungen[Spur::system](s[i], t);
            system->lieferungen[Spur::mic](m[i], t);
        }
        r.leeren(std::chrono::minutes(5));
        jetzt = 100.0 + sekunden;
        const auto e = r.beenden();
        if (e.hashes.size() != 4) state.SkipWithError("nicht vier Stücke");
    }
    Journal::sicherungenAbwarten(std::chrono::seconds(30));
    state.counters["SyncWarten_ms"] = benchmark::Counter(
        double(std::chrono::duration_cast<std::chrono::microseconds>(Journal::sicherungsDauer() - syncVorher)
                   .count()) /
        1000.0 / double(state.iterations()));
}

}  // namespace

BENCHMARK(BM_NurKodiererZweiSpuren)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(5.0);
BENCHMARK(BM_RekorderEineMinute)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(5.0);

BENCHMARK_MAIN();
