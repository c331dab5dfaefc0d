// The live transcript's rules on samples and text: block levels, which segments make a line,
// word sets, echo marks and line assembly.

#include "kit/geraet/LiveText.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "LiveZeilen.h"

namespace quendira {
namespace {

using test::zeile;

TEST(LiveText, Blockpegel) {
    EXPECT_EQ(LiveText::bloecke({}).spitze, -120);
    const std::vector<float> stille(3200, 0.0f);
    const auto s = LiveText::bloecke(stille);
    EXPECT_EQ(s.spitze, -120);
    EXPECT_EQ(s.mittel, -120);

    // A constant of amplitude a has the level 20 log10(a); -50 dBFS exactly is not above -50.
    std::vector<float> grenze(1600, static_cast<float>(std::pow(10.0, -50.0 / 20)));
    auto g = LiveText::bloecke(grenze);
    EXPECT_NEAR(g.spitze, -50, 1e-3);
    // 1650 samples are two blocks; the short second one (loud) counts on its own.
    std::vector<float> zwei(1650, 0.0f);
    for (std::size_t i = 1600; i < 1650; ++i) zwei[i] = 0.1f;
    const auto z = LiveText::bloecke(zwei);
    EXPECT_NEAR(z.spitze, -20, 1e-3);
    EXPECT_NEAR(z.mittel, -20, 1e-3);  // the silent block stays out of the mean
    std::vector<float> gemischt(3200, 0.1f);
    for (std::size_t i = 1600; i < 3200; ++i) gemischt[i] = 0.01f;
    EXPECT_NEAR(LiveText::bloecke(gemischt).mittel, -30, 1e-3);
}

TEST(LiveText, Wortmengen) {
    EXPECT_EQ(LiveText::woerter("Hallo, Welt!"), (std::set<std::string>{"hallo", "welt"}));
    EXPECT_EQ(LiveText::woerter("geht's"), (std::set<std::string>{"geht", "s"}));
    EXPECT_EQ(LiveText::woerter("ÄRGER ärger Straße 42"), (std::set<std::string>{"ärger", "straße", "42"}));
    EXPECT_TRUE(LiveText::woerter(" ... ").empty());
}

TEST(LiveText, EchoRegel) {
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
        std::vector<LiveZeile> z{
            zeile("system-1", Spur::system, f.systemStart, f.systemStart + 1000, f.system),
            zeile("mic-2", Spur::mic, 10000, 12000, f.mic)};
        LiveText::echoMarkieren(z);
        EXPECT_EQ(z[1].echo, f.echo) << f.was;
        EXPECT_FALSE(z[0].echo) << f.was;
    }
}

TEST(LiveText, ZusammensetzenSortiertStabilUndMarktEchosNeu) {
    LiveStand stand;
    stand.fassung = 7;
    const std::vector<LiveZeile> fest{zeile("system-1", Spur::system, 0, 2000, "Guten Morgen allerseits"),
                                      zeile("mic-2", Spur::mic, 2500, 4000, "Hallo zusammen")};
    std::vector<std::vector<LiveZeile>> vorlaeufig{
        {zeile("mic-4", Spur::mic, 500, 1800, "guten Morgen allerseits", true)},
        {zeile("system-3", Spur::system, 2500, 3000, "Noch offen", true)}};
    LiveText::zeilen(stand, fest, vorlaeufig);
    ASSERT_EQ(stand.zeilen.size(), 4u);
    EXPECT_EQ(stand.zeilen[0].id, "system-1");
    EXPECT_EQ(stand.zeilen[1].id, "mic-4");
    EXPECT_EQ(stand.zeilen[2].id, "mic-2");  // committed before provisional at the same start
    EXPECT_EQ(stand.zeilen[3].id, "system-3");
    EXPECT_TRUE(stand.zeilen[1].echo);
    EXPECT_EQ(stand.fassung, 7);
    const auto text = LiveText::ohneEcho(stand.zeilen);
    ASSERT_EQ(text.size(), 3u);
    EXPECT_TRUE(text[2].vorlaeufig);

    // The system words are gone from the new assembly: the echo mark goes too.
    LiveText::zeilen(stand, {fest[1]}, vorlaeufig);
    EXPECT_FALSE(stand.zeilen[0].echo);
}

TEST(LiveText, NurNotizenDesErkennersSindKeineZeile) {
    struct Fall {
        std::string text;
        bool worte;
    };
    const Fall faelle[] = {
        {"[Musik]", false},
        {"(lacht) *Stille* ", false},
        {" ... !", false},
        {"(lacht) ja", true},
        {"[Musik] 42", true},
        {"Grüße", true},
        {"\u0928\u092e\u0938\u094d\u0924\u0947", true},  // letters and combining marks
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(LiveText::hatWorte(f.text), f.worte) << f.text;
    }
}

}  // namespace
}  // namespace quendira
