// The live window on the main thread during a long meeting: what one new transcript line
// costs the window (merging lines and questions, comparing, measuring the new row, placing
// the rows in view), at 200, 1000, 2000 and 5000 lines. The goal is at most 16 ms at 2000
// lines, so that a recognition run never stalls the window or the model's 0.1 s tick. Beside
// it, what a new width costs, when every row is measured again.
// Runs offscreen: bench_livefenster (QT_QPA_PLATFORM=offscreen is set when unset).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "app/ModellAufbau.h"
#include "app/live/LiveFensterView.h"
#include "gemeinsam/QtAnwendung.h"

using namespace quendira;

namespace {

LiveZeile zeile(int n) {
    LiveZeile z;
    z.spur = n % 3 == 0 ? Spur::mic : Spur::system;
    z.id = (z.spur == Spur::mic ? "mic-" : "system-") + std::to_string(n);
    z.startMs = n * 2000;
    z.endMs = z.startMs + 1800;
    z.text = "Satz " + std::to_string(n) +
             ": wir sprechen über das Budget, die Termine und wer was bis Freitag macht.";
    return z;
}

// A running recording with `n` lines and these questions, shown in the live window.
struct LaufendesFenster {
    LaufendesFenster(int n, const std::vector<LiveFrage>& fragen) {
        qtAnwendung();
        modell = welt.erschaffen();
        welt.ruhe(*modell);
        modell->setzeZustand(AufnahmeZustand::laeuft);
        stand.zustand.fall = LiveZustand::Laeuft{};
        for (int i = 0; i < n; ++i) stand.zeilen.push_back(zeile(i));
        if (!fragen.empty()) modell->setzeLiveFragen(fragen);
        LiveFensterView::Zugang zugang;
        zugang.stand = [this] { return std::optional<LiveStand>(stand); };
        zugang.laeuft = [] { return true; };
        fenster = std::make_unique<LiveFensterView>(*modell, zugang);
        fenster->show();
        modell->setzeLiveStand(stand);
        QCoreApplication::processEvents();
    }
    ~LaufendesFenster() { welt.ruhe(*modell); }

    test::ModellAufbau welt;
    std::unique_ptr<AppModell> modell;
    LiveStand stand;
    std::unique_ptr<LiveFensterView> fenster;
};

void eineNeueZeile(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<LiveFrage> fragen;
    for (int i = 0; i < 5; ++i)
        fragen.push_back({"f" + std::to_string(i), "Frage " + std::to_string(i), i * 200'000, "**Antwort**",
                          std::nullopt});
    LaufendesFenster live(n, fragen);
    LiveStand& stand = live.stand;

    int naechste = n;
    for (auto _ : state) {
        // As the recogniser delivers: the provisional last line becomes final, a new one follows.
        if (!stand.zeilen.empty()) stand.zeilen.back().vorlaeufig = false;
        stand.zeilen.push_back(zeile(naechste++));
        stand.zeilen.back().vorlaeufig = true;
        live.modell->setzeLiveStand(stand);
        state.PauseTiming();
        QCoreApplication::processEvents();  // painting happens later on the desktop too
        state.ResumeTiming();
    }
    state.counters["zeilen"] = n;
}

// What a new width costs: every row is measured again (the window is resized, or first shown).
void neueBreite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    LaufendesFenster live(n, {});
    int breite = 420;
    for (auto _ : state) {
        breite = breite == 420 ? 500 : 420;
        live.fenster->resize(breite, 560);
        QCoreApplication::sendPostedEvents();  // the layout hands the list its new width
    }
    state.counters["zeilen"] = n;
}

}  // namespace

BENCHMARK(eineNeueZeile)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);
BENCHMARK(neueBreite)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(6);

BENCHMARK_MAIN();
