#include "kit/geraet/Sprecher.h"

#include <gtest/gtest.h>

#include "SprecherHilfe.h"

using namespace quendira;

using test::abschnitt;
using test::kA;
using test::kB;
using test::kStill;
using test::SkriptEinbetter;
using test::stummerTon;
using test::woerter;
using test::wort;

TEST(SprecherTrennen, SpurOhneSpracheFragtNichts) {
    auto einbetter = std::make_shared<SkriptEinbetter>([](const Zeitbereich&) { return kA; });
    Abschnitt leer;
    leer.startMs = 2000;
    leer.endMs = 2000;
    const auto t = Sprecher::trennen(stummerTon(10), {leer}, einbetter);
    EXPECT_TRUE(t.teile.empty());
    EXPECT_TRUE(t.zentren.schluessel.empty());
    EXPECT_FALSE(t.ton);
    EXPECT_FALSE(t.einbetter);
    EXPECT_TRUE(einbetter->gefragt.empty());
}

TEST(SprecherTrennen, EinFensterIstEinSprecher) {
    auto einbetter =
        std::make_shared<SkriptEinbetter>([](const Zeitbereich& b) { return b.start < 0 ? kStill : kA; });
    const auto t = Sprecher::trennen(stummerTon(10), {abschnitt({wort("Hallo.", 1000, 1400)})}, einbetter);
    ASSERT_EQ(t.teile.size(), 1u);
    EXPECT_EQ(t.teile[0].label, 0);
    EXPECT_EQ(t.zentren.schluessel, std::vector<int>{0});
    EXPECT_TRUE(t.ton && t.einbetter);
    // The window of the 0.4 s region is 1.0 s centred on it, then the silence request.
    ASSERT_EQ(einbetter->gefragt.size(), 2u);
    EXPECT_NEAR(einbetter->gefragt[0].start, 0.7, 1e-9);
    EXPECT_NEAR(einbetter->gefragt[0].ende, 1.7, 1e-9);
    EXPECT_EQ(einbetter->gefragt[1], (Zeitbereich{-1, -1}));
}

TEST(SprecherTrennen, ZweiStimmenGebenWechsel) {
    // Speaker A talks from 0 to 10 s, B from 10 to 20 s; one stretch of silence in the middle of A.
    auto einbetter = std::make_shared<SkriptEinbetter>([](const Zeitbereich& b) {
        if (b.start < 0) return kStill;
        if (b.start >= 4.5 && b.ende <= 6.1) return kStill;
        return (b.start + b.ende) / 2 < 10 ? kA : kB;
    });
    std::vector<Wort> ws;
    for (int ms = 0; ms < 20000; ms += 400) ws.push_back(wort("x", ms, ms + 350));
    const auto t = Sprecher::trennen(stummerTon(20), {abschnitt(ws)}, einbetter);
    ASSERT_EQ(t.teile.size(), 2u);
    EXPECT_NE(t.teile[0].label, t.teile[1].label);
    EXPECT_NEAR(t.teile[0].ende, 10.0, 0.8);
    EXPECT_EQ(t.teile[0].ende, t.teile[1].start);
    EXPECT_EQ(t.zentren.schluessel.size(), 2u);
}

TEST(SprecherTrennen, FastAllesStillLaesstAlleFenster) {
    // Three windows, two of them silent: only one has a voice, so none is dropped.
    int n = 0;
    auto einbetter = std::make_shared<SkriptEinbetter>([&](const Zeitbereich& b) {
        if (b.start < 0) return kStill;
        return n++ == 1 ? kA : kStill;
    });
    const auto t =
        Sprecher::trennen(stummerTon(30),
                          {abschnitt({wort("a", 1000, 1500)}), abschnitt({wort("b", 10000, 10500)}),
                           abschnitt({wort("c", 20000, 20500)})},
                          einbetter);
    ASSERT_EQ(t.teile.size(), 3u);  // 10 s apart: no smoothing, no joining
    EXPECT_EQ(t.teile[0].label, t.teile[2].label);
    EXPECT_NE(t.teile[0].label, t.teile[1].label);
}

TEST(SprecherBereiche, WortlaengenUndLuecken) {
    struct Fall {
        std::vector<Wort> woerter;
        std::vector<Zeitbereich> erwartet;
    };
    const Fall faelle[] = {
        {{wort("a", 1000, 1050), wort("b", 1300, 1350)}, {{1.0, 1.4}}},  // 50 ms count 100 ms; 0.2 s apart
        {{wort("a", 1000, 4000)}, {{1.0, 2.2}}},                         // 3 s count 1.2 s
        {{wort("a", 1000, 1300), wort("b", 1500, 1800)}, {{1.0, 1.8}}},  // 0.2 s apart: one region
        {{wort("a", 1000, 1400), wort("b", 1800, 2200)}, {{1.0, 1.4}, {1.8, 2.2}}},  // 0.4 s apart
        {{wort("a", 1000, 1250), wort("b", 2000, 2500)}, {{2.0, 2.5}}},              // 0.25 s region dropped
        {{wort("a", 9500, 11000)}, {{9.5, 10.0}}},                                   // cut at the track's end
    };
    for (const auto& f : faelle) {
        const auto b = Sprecher::bereiche({abschnitt(f.woerter)}, 10.0, 0.3);
        ASSERT_EQ(b.size(), f.erwartet.size()) << f.woerter[0].startMs;
        for (std::size_t i = 0; i < b.size(); ++i) {
            EXPECT_NEAR(b[i].start, f.erwartet[i].start, 1e-9);
            EXPECT_NEAR(b[i].ende, f.erwartet[i].ende, 1e-9);
        }
    }
}

TEST(SprecherFenster, SchnitteUndSchritt) {
    struct Fall {
        std::vector<Zeitbereich> bereiche;
        std::vector<Zeitbereich> erwartet;
    };
    const Fall faelle[] = {
        {{{5.0, 5.4}}, {{4.7, 5.7}}},              // short region: 1.0 s centred
        {{{0.1, 0.5}}, {{0.0, 0.8}}},              // cut at 0
        {{{3.0, 5.0}}, {{3.0, 4.5}, {3.5, 5.0}}},  // 2.0 s, step 0.75
        {{{9.5, 9.9}}, {{9.2, 10.0}}},             // cut at the track's end
    };
    for (const auto& f : faelle) {
        const auto w = Sprecher::fenster(f.bereiche, 10.0);
        ASSERT_EQ(w.size(), f.erwartet.size());
        for (std::size_t i = 0; i < w.size(); ++i) {
            EXPECT_NEAR(w[i].start, f.erwartet[i].start, 1e-9);
            EXPECT_NEAR(w[i].ende, f.erwartet[i].ende, 1e-9);
        }
    }
    EXPECT_EQ(Sprecher::schritt({{0, 4500}}), 0.75);
    EXPECT_EQ(Sprecher::schritt({{0, 9000}}), 1.5);
    // With the step rule a track has at most 6000 windows plus two per region.
    EXPECT_LE(Sprecher::fenster({{0, 9000}}, 9000).size(), 6002u);
}
TEST(Einbetter, StilleWirdEinmalGefragt) {
    SkriptEinbetter einbetter([](const Zeitbereich&) { return kStill; });
    EXPECT_EQ(einbetter.stille(), kStill);
    EXPECT_EQ(einbetter.stille(), kStill);
    EXPECT_EQ(einbetter.gefragt, std::vector<Zeitbereich>{(Zeitbereich{-1, -1})});
    Einbettung null(3, 0.0f), drei{3, 0, 4};
    Einbetter::normieren(null);
    Einbetter::normieren(drei);
    EXPECT_EQ(null, Einbettung(3, 0.0f));
    EXPECT_EQ(drei, (Einbettung{0.6f, 0, 0.8f}));
}
