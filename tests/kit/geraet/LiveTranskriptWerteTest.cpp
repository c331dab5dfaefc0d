// The live transcript's records and its value-level steps: quantiles and the summary line,
// block levels, word sets, echo marks and line assembly.

#include <clocale>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "kit/geraet/LiveTranskript.h"
#include "kit/geraet/Modelle.h"

namespace quendira {
namespace {

LiveZeile zeile(std::string id, Spur spur, std::int64_t start, std::int64_t ende, std::string text, bool vorlaeufig = false) {
    return {std::move(id), spur, start, ende, std::move(text), vorlaeufig, false};
}

TEST(LiveTranskriptWerteTest, QuantilOhneZwischenwerte) {
    EXPECT_FALSE(LiveMessung::quantil({}, 0.5));
    EXPECT_EQ(LiveMessung::median({4, 1, 3, 2}), 3);  // index 1.5 rounds to 2
    for (double q : {0.0, 0.3, 0.9, 1.0}) EXPECT_EQ(LiveMessung::quantil({7}, q), 7);
    EXPECT_EQ(LiveMessung::quantil({10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 0.9), 9);  // index 8.1 -> 8
    EXPECT_EQ(LiveMessung::quantil({1, 2, 3}, 1.0), 3);
}

TEST(LiveTranskriptWerteTest, ZusammenfassungUnabhaengigVomGebietsschema) {
    EXPECT_EQ(LiveMessung{}.zusammenfassung(),
              "Läufe 0 (0 still übersprungen), Ton 0.0 s, whisper 0.0 s, CPU 0.0 s, Anzeige nach Median - s / 90 % - s, "
              "fest nach Median - s / 90 % - s");
    LiveMessung m;
    m.laeufe = 12;
    m.stillUebersprungen = 3;
    m.tonSekunden = 96.04;
    m.rechenSekunden = 20.25;
    m.cpuSekunden = 61.96;
    m.verzoegerung = {2.5, 1.0, 4.0};
    m.verzoegerungFest = {6.0};
    // A German locale (where it exists here) must not turn the point into a comma.
    const std::string vorher = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(m.zusammenfassung(),
              "Läufe 12 (3 still übersprungen), Ton 96.0 s, whisper 20.2 s, CPU 62.0 s, Anzeige nach Median 2.5 s / "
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
    EXPECT_NE(laden1, laden2);
    const LiveZustand fehler1{LiveZustand::Fehler{"whisper-cli fehlt"}}, fehler2{LiveZustand::Fehler{"whisper-cli fehlt"}};
    EXPECT_EQ(fehler1, fehler2);
}

TEST(LiveTranskriptWerteTest, Blockpegel) {
    EXPECT_EQ(LiveTranskript::bloecke({}).spitze, -120);
    const std::vector<float> stille(3200, 0.0f);
    const auto s = LiveTranskript::bloecke(stille);
    EXPECT_EQ(s.spitze, -120);
    EXPECT_EQ(s.mittel, -120);

    // A constant of amplitude a has the level 20 log10(a); -50 dBFS exactly is not above -50.
    std::vector<float> grenze(1600, static_cast<float>(std::pow(10.0, -50.0 / 20)));
    auto g = LiveTranskript::bloecke(grenze);
    EXPECT_NEAR(g.spitze, -50, 1e-3);
    // 1650 samples are two blocks; the short second one (loud) counts on its own.
    std::vector<float> zwei(1650, 0.0f);
    for (std::size_t i = 1600; i < 1650; ++i) zwei[i] = 0.1f;
    const auto z = LiveTranskript::bloecke(zwei);
    EXPECT_NEAR(z.spitze, -20, 1e-3);
    EXPECT_NEAR(z.mittel, -20, 1e-3);  // the silent block stays out of the mean
    std::vector<float> gemischt(3200, 0.1f);
    for (std::size_t i = 1600; i < 3200; ++i) gemischt[i] = 0.01f;
    EXPECT_NEAR(LiveTranskript::bloecke(gemischt).mittel, -30, 1e-3);
}

TEST(LiveTranskriptWerteTest, Wortmengen) {
    EXPECT_EQ(LiveTranskript::woerter("Hallo, Welt!"), (std::set<std::string>{"hallo", "welt"}));
    EXPECT_EQ(LiveTranskript::woerter("geht's"), (std::set<std::string>{"geht", "s"}));
    EXPECT_EQ(LiveTranskript::woerter("ÄRGER ärger Straße 42"), (std::set<std::string>{"ärger", "straße", "42"}));
    EXPECT_TRUE(LiveTranskript::woerter(" ... ").empty());
}

TEST(LiveTranskriptWerteTest, EchoRegel) {
    struct Fall {
        const char* was;
        std::string mic;
        std::string system;
        std::int64_t systemStart;
        bool echo;
    };
    // The microphone line lies at 10000..12000 ms; the system line lasts 1000 ms.
    const Fall faelle[] = {
        {"alle Wörter nah", "Guten Morgen zusammen", "guten morgen zusammen", 10500, true},
        {"zwei von drei", "Guten Morgen zusammen", "Guten Morgen", 10500, false},
        {"ein Wort doppelt", "ja ja", "ja ja", 10500, false},
        {"genau 3000 ms danach", "Guten Morgen", "guten morgen", 15000, true},
        {"3001 ms danach", "Guten Morgen", "guten morgen", 15001, false},
        {"endet 3000 ms davor", "Guten Morgen", "guten morgen", 6000, true},
        {"endet 3001 ms davor", "Guten Morgen", "guten morgen", 5999, false},
    };
    for (const auto& f : faelle) {
        std::vector<LiveZeile> z{zeile("system-1", Spur::system, f.systemStart, f.systemStart + 1000, f.system),
                                 zeile("mic-2", Spur::mic, 10000, 12000, f.mic)};
        LiveTranskript::echoMarkieren(z);
        EXPECT_EQ(z[1].echo, f.echo) << f.was;
        EXPECT_FALSE(z[0].echo) << f.was;
    }
}

TEST(LiveTranskriptWerteTest, ZusammensetzenSortiertStabilUndMarktEchosNeu) {
    LiveStand stand;
    stand.fassung = 7;
    const std::vector<LiveZeile> fest{zeile("system-1", Spur::system, 0, 2000, "Guten Morgen allerseits"),
                                      zeile("mic-2", Spur::mic, 2500, 4000, "Hallo zusammen")};
    std::vector<std::vector<LiveZeile>> vorlaeufig{
        {zeile("mic-4", Spur::mic, 500, 1800, "guten Morgen allerseits", true)},
        {zeile("system-3", Spur::system, 2500, 3000, "Noch offen", true)}};
    LiveTranskript::zeilen(stand, fest, vorlaeufig);
    ASSERT_EQ(stand.zeilen.size(), 4u);
    EXPECT_EQ(stand.zeilen[0].id, "system-1");
    EXPECT_EQ(stand.zeilen[1].id, "mic-4");
    EXPECT_EQ(stand.zeilen[2].id, "mic-2");  // committed before provisional at the same start
    EXPECT_EQ(stand.zeilen[3].id, "system-3");
    EXPECT_TRUE(stand.zeilen[1].echo);
    EXPECT_EQ(stand.fassung, 7);
    const auto text = LiveTranskript::ohneEcho(stand.zeilen);
    ASSERT_EQ(text.size(), 3u);
    EXPECT_TRUE(text[2].vorlaeufig);

    // The system words are gone from the new assembly: the echo mark goes too.
    LiveTranskript::zeilen(stand, {fest[1]}, vorlaeufig);
    EXPECT_FALSE(stand.zeilen[0].echo);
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
