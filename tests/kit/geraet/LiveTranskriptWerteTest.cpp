// The live transcript's records: quantiles and the summary line, equality, the default
// recogniser settings. The rules on samples and text are in LiveTextTest.

#include <clocale>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "LiveZeilen.h"
#include "kit/geraet/LiveTranskript.h"
#include "kit/geraet/Modelle.h"

namespace quendira {
namespace {

using test::zeile;

// A quantile is one of the measured values, never a mean of two: the values are sorted and the one
// at index q * (n - 1), rounded to the nearest, is taken. Without values there is no result.
TEST(LiveTranskriptWerteTest, QuantilOhneZwischenwerte) {
    EXPECT_FALSE(LiveMessung::quantil({}, 0.5));
    EXPECT_EQ(LiveMessung::median({4, 1, 3, 2}), 3);  // index 1.5 rounds to 2
    // With a single value the index is 0 whatever q is.
    for (double q : {0.0, 0.3, 0.9, 1.0}) {
        EXPECT_EQ(LiveMessung::quantil({7}, q), 7);
    }
    EXPECT_EQ(LiveMessung::quantil({10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 0.9), 9);  // index 8.1 -> 8
    EXPECT_EQ(LiveMessung::quantil({1, 2, 3}, 1.0), 3);
}

// Delays without a measurement show as a dash, so an empty record still gives a whole line.
TEST(LiveTranskriptWerteTest, ZusammenfassungUnabhaengigVomGebietsschema) {
    EXPECT_EQ(LiveMessung{}.zusammenfassung(),
              "Läufe 0 (0 still übersprungen), Ton 0.0 s, whisper 0.0 s, CPU 0.0 s, Anzeige nach Median - s "
              "/ 90 % - s, "
              "fest nach Median - s / 90 % - s");
    LiveMessung m;
    m.laeufe = 12;
    m.stillUebersprungen = 3;
    // One decimal is printed: 96.04 gives 96.0 and 61.96 gives 62.0. 20.25 is exact in binary, a
    // true tie, and goes to the even digit, 20.2.
    m.tonSekunden = 96.04;
    m.rechenSekunden = 20.25;
    m.cpuSekunden = 61.96;
    // Unsorted on purpose. Sorted it is 1.0, 2.5, 4.0: the median is at index 1, and 90 % at index
    // 1.8, rounded to 2, so 4.0.
    m.verzoegerung = {2.5, 1.0, 4.0};
    m.verzoegerungFest = {6.0};
    // A German locale (where it exists here) must not turn the point into a comma.
    const std::string vorher = std::setlocale(LC_ALL, nullptr);
    // The old name had to be copied into a string first, as this call may overwrite the text
    // setlocale returned.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(m.zusammenfassung(),
              "Läufe 12 (3 still übersprungen), Ton 96.0 s, whisper 20.2 s, CPU 62.0 s, Anzeige nach Median "
              "2.5 s / "
              "90 % 4.0 s, fest nach Median 6.0 s / 90 % 6.0 s");
    std::setlocale(LC_ALL, vorher.c_str());
}

TEST(LiveTranskriptWerteTest, GleichheitUeberAlleFelder) {
    LiveStand a, b;
    b.fassung = 1;
    EXPECT_NE(a, b);
    LiveZeile z = zeile("mic-1", Spur::mic, 0, 1, "x");
    LiveZeile e = z;
    e.echo = true;
    EXPECT_NE(z, e);
    EXPECT_TRUE(a.zustand.ist<LiveZustand::Startet>());
    const LiveZustand laden1{LiveZustand::ModelleLaden{1, 2}}, laden2{LiveZustand::ModelleLaden{1, 3}};
    // The same state with other numbers is unequal, so progress from 2 to 3 bytes counts as a
    // change.
    EXPECT_NE(laden1, laden2);
    const LiveZustand fehler1{LiveZustand::Fehler{"whisper-cli fehlt"}},
        fehler2{LiveZustand::Fehler{"whisper-cli fehlt"}};
    EXPECT_EQ(fehler1, fehler2);
}

TEST(LiveTranskriptWerteTest, StandardEinstellung) {
    const auto e = LiveTranskript::standardEinstellung();
    EXPECT_EQ(e.programm.filename(), "whisper-cli");
    EXPECT_EQ(e.modell.parent_path(), e.vad.parent_path());
    EXPECT_EQ(e.modell.filename(), Modelle::live().datei);
    EXPECT_GE(e.threads, 1);
    EXPECT_LE(e.threads, 4);
}

}  // namespace
}  // namespace quendira
