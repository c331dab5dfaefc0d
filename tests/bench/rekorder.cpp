// CPU time the recorder spends on one minute of two-track audio (intake, conversion, encoding,
// journal records, m4a, sealing, storing), beside FFmpeg's bare AAC encoder on the same two tracks,
// measured in the same run. Both count the CPU time of the whole process (every thread): the
// recorder's work runs on its queue, not on the benchmark's thread. The audio arrives as a sound
// server hands it over: interleaved float, 100 ms per buffer, with synthetic host times.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <map>
#include <vector>

#include "bench/NurKodierer.h"
#include "gemeinsam/Testordner.h"
#include "kit/Ablage.h"
#include "kit/erfassung/Journal.h"
#include "kit/erfassung/Rekorder.h"

using namespace quendira;

namespace {

constexpr std::uint32_t pufferFrames = 4800;
constexpr int sekunden = 60;

std::vector<TonPuffer> lieferung(std::uint32_t kanaele) {
    std::vector<TonPuffer> puffer;
    std::uint32_t zufall = kanaele;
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

const std::map<Spur, std::vector<TonPuffer>>& ton() {
    static const std::map<Spur, std::vector<TonPuffer>> t{{Spur::system, lieferung(2)},
                                                          {Spur::mic, lieferung(1)}};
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
    const std::size_t frames = puffer.size() * pufferFrames;
    std::vector<float> planar(frames * kanaele);
    std::size_t ab = 0;
    for (const TonPuffer& p : puffer) {
        for (std::uint32_t i = 0; i < p.frames(); ++i)
            for (std::uint32_t c = 0; c < kanaele; ++c)
                planar[c * frames + ab + i] = p.kanal(0)[i * kanaele + c];
        ab += p.frames();
    }
    bench::nurKodieren(planar, kanaele);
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
    Tresor::Schluessel schluessel{};
    schluessel.fill(4);
    Tresor tresor(schluessel, ordner.pfad());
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
