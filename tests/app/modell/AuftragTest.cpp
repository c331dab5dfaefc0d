/*
 * Runs the coroutine helpers on the real Qt event loop. Each test starts coroutines with nebenher,
 * drives them by pumping events or moving a TestUhr, and reads what they wrote into the test's own
 * locals. The last test ends the owning Wache while both kinds of wait are still pending.
 */
#include <atomic>
#include <latch>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/modell/Auftrag.h"
#include "gemeinsam/TestUhr.h"

using namespace quendira;

namespace {

// Gives up silently after 5 s, so callers must check the outcome themselves.
void warteBis(const std::function<bool()>& bedingung) {
    QElapsedTimer uhr;
    uhr.start();
    while (!bedingung() && uhr.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

QCoro::Task<> rechne(Wache& wache, int& ziel, std::string& fehler) {
    Nebenbei<int> rechnen(wache.zustand(), [] { return 42; });
    ziel = co_await rechnen;
    try {
        Nebenbei<void> scheitern(wache.zustand(), [] { throw std::runtime_error("Platte voll"); });
        co_await scheitern;
    } catch (const std::runtime_error& e) {
        fehler = e.what();
    }
}

QCoro::Task<> schlafe(std::shared_ptr<Wache::Zustand> wache, Uhr& uhr, int& schritte) {
    Schlaf schlaf(wache, uhr, std::chrono::seconds(6));
    co_await schlaf;
    ++schritte;
}

}  // namespace

TEST(Auftrag, NebenbeiLiefertErgebnisUndFehlerAufDemHauptfaden) {
    Wache wache;
    int ergebnis = 0;
    std::string fehler;
    nebenher(rechne(wache, ergebnis, fehler));
    // The error is written last, so once it is non-empty the number has been set too.
    warteBis([&] { return !fehler.empty(); });
    EXPECT_EQ(ergebnis, 42);
    EXPECT_EQ(fehler, "Platte voll");
}

TEST(Auftrag, SchlafFolgtDerTestuhr) {
    TestUhr uhr;
    Wache wache;
    int schritte = 0;
    nebenher(schlafe(wache.zustand(), uhr, schritte));
    // 5999 ms is one short of the 6 s sleep; the next millisecond makes it due.
    uhr.vorstellen(std::chrono::milliseconds(5999));
    QCoreApplication::processEvents();
    EXPECT_EQ(schritte, 0);
    uhr.vorstellen(std::chrono::milliseconds(1));
    warteBis([&] { return schritte == 1; });
    EXPECT_EQ(schritte, 1);
    EXPECT_EQ(uhr.laufendeWecker(), 0u);
}

TEST(Auftrag, EndeDerWacheBeendetWartendeAuftraege) {
    // Jobs that still sleep or wait for a worker when their owner goes are unwound without
    // running on; under AddressSanitizer this shows that nothing is touched or leaked.
    TestUhr uhr;
    int schritte = 0;
    int ergebnis = 0;
    std::string fehler;
    // Declared outside the block because the worker still uses the latch and flag after the Wache
    // is gone.
    std::latch los(1);
    std::atomic<bool> fertig = false;
    {
        Wache wache;
        nebenher(schlafe(wache.zustand(), uhr, schritte));
        nebenher([](Wache& w, std::latch& l, std::atomic<bool>& f, int& e) -> QCoro::Task<> {
            Nebenbei<int> warten(w.zustand(), [&l, &f] {
                l.wait();
                f = true;
                return 7;
            });
            e = co_await warten;
        }(wache, los, fertig, ergebnis));
    }
    los.count_down();
    warteBis([&] { return fertig.load(); });
    // Gives a late result the chance to arrive; ergebnis must stay 0, not become 7.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    uhr.vorstellen(std::chrono::seconds(10));
    EXPECT_EQ(schritte, 0);
    EXPECT_EQ(ergebnis, 0);
    EXPECT_EQ(uhr.laufendeWecker(), 0u);
}
