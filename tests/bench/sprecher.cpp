// Speaker separation of a two-hour track with scripted embeddings (no helper program): continuous
// speech (one long region, about 6,000 windows) and choppy speech (short regions, about 12,000
// windows). Reports the time of `Sprecher::trennen` and the peak memory it adds on top of the
// track's samples, which the caller holds anyway.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <string>

#include "kit/geraet/Sprecher.h"

using namespace quendira;

namespace {

constexpr double kDauerS = 7200.0;
constexpr std::size_t kDim = 192;  // the CAM++ model's embedding size

// Four voices that take turns of 5 to 30 s; every window gets its voice plus noise, so that
// windows of one voice lie about 0.3 apart and voices about 1 apart, as with a real model.
class Stimmen : public Einbetter {
public:
    Stimmen() {
        std::mt19937 zufall(7);
        std::normal_distribution<float> normal;
        for (auto& z : zentren_) {
            z.resize(kDim);
            for (float& v : z) v = normal(zufall);
            normieren(z);
        }
        std::uniform_real_distribution<double> dauer(5.0, 30.0);
        for (double t = 0; t < kDauerS; t += dauer(zufall)) wechsel_.push_back(t);
    }

    std::vector<Einbettung> einbetten(const std::vector<Zeitbereich>& bereiche) override {
        std::vector<Einbettung> ergebnis;
        ergebnis.reserve(bereiche.size());
        std::normal_distribution<float> normal(0.0f, 0.05f);
        for (const auto& b : bereiche) {
            if (b.start < 0) {
                ergebnis.emplace_back(kDim, 0.0f);
                ergebnis.back()[0] = 1.0f;
                continue;
            }
            const double mitte = (b.start + b.ende) / 2;
            const auto wo = std::upper_bound(wechsel_.begin(), wechsel_.end(), mitte) - wechsel_.begin();
            Einbettung e = zentren_[static_cast<std::size_t>(wo) % zentren_.size()];
            for (float& v : e) v += normal(zufall_);
            normieren(e);
            ergebnis.push_back(std::move(e));
        }
        return ergebnis;
    }

private:
    std::array<Einbettung, 4> zentren_;
    std::vector<double> wechsel_;
    std::mt19937 zufall_{11};
};

std::vector<Abschnitt> segmente(bool stockend) {
    // Continuous: words of 0.35 s every 0.4 s. Choppy: words of 0.302 s every 0.605 s, each its own region.
    const std::int64_t wortMs = stockend ? 302 : 350;
    const std::int64_t abstandMs = stockend ? 605 : 400;
    std::vector<Abschnitt> ergebnis;
    for (std::int64_t abMs = 0; abMs < static_cast<std::int64_t>(kDauerS * 1000); abMs += 10000) {
        Abschnitt a;
        a.startMs = abMs;
        a.endMs = abMs + 10000;
        for (std::int64_t t = abMs; t + wortMs <= abMs + 10000; t += abstandMs) {
            a.woerter.push_back({"wort", 0.9, t, t + wortMs});
        }
        a.endMs = a.woerter.back().endMs;
        ergebnis.push_back(std::move(a));
    }
    return ergebnis;
}

long kilobyte(const std::string& feld) {
    std::ifstream status("/proc/self/status");
    std::string zeile;
    while (std::getline(status, zeile)) {
        if (zeile.rfind(feld, 0) == 0) return std::stol(zeile.substr(feld.size()));
    }
    return 0;
}

void trennen(benchmark::State& state) {
    const bool stockend = state.range(0) != 0;
    auto stumm = std::make_shared<ErkennungsTon>();
    stumm->wav = GeraetTon::wav(std::vector<std::int16_t>(static_cast<std::size_t>(kDauerS * 16000)));
    const std::shared_ptr<const ErkennungsTon> ton = std::move(stumm);
    const auto abschnitte = segmente(stockend);
    std::size_t fenster = 0, teile = 0, sprecher = 0;
    long spitze = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto einbetter = std::make_shared<Stimmen>();
        std::ofstream("/proc/self/clear_refs") << "5";
        const long vorher = kilobyte("VmRSS:");
        state.ResumeTiming();

        auto t = Sprecher::trennen(ton, abschnitte, einbetter);

        state.PauseTiming();
        spitze = std::max(spitze, kilobyte("VmHWM:") - vorher);
        teile = t.teile.size();
        sprecher = t.zentren.schluessel.size();
        fenster = Sprecher::fenster(Sprecher::bereiche(abschnitte, kDauerS, 0.3), kDauerS).size();
        state.ResumeTiming();
    }
    state.counters["fenster"] = static_cast<double>(fenster);
    state.counters["wechsel"] = static_cast<double>(teile);
    state.counters["sprecher"] = static_cast<double>(sprecher);
    state.counters["spitze_MB"] = static_cast<double>(spitze) / 1024.0;
}

}  // namespace

BENCHMARK(trennen)->Arg(0)->Arg(1)->ArgName("stockend")->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
