#include "kit/geraet/Sprecher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

using namespace quendira;
using Teil = Trennung::Teil;

namespace {

// Answers every range with a vector chosen by the test, and notes what was asked.
class SkriptEinbetter : public Einbetter {
public:
    using Antwort = std::function<Einbettung(const Zeitbereich&)>;
    explicit SkriptEinbetter(Antwort antwort) : antwort_(std::move(antwort)) {}

    std::vector<Einbettung> einbetten(const std::vector<Zeitbereich>& bereiche) override {
        std::vector<Einbettung> ergebnis;
        for (const auto& b : bereiche) {
            gefragt.push_back(b);
            ergebnis.push_back(antwort_(b));
        }
        return ergebnis;
    }
    std::vector<Zeitbereich> gefragt;

private:
    Antwort antwort_;
};

const Einbettung kA{1, 0, 0, 0};
const Einbettung kB{0, 1, 0, 0};
const Einbettung kStill{0, 0, 0, 1};

Wort wort(std::string text, std::int64_t startMs, std::int64_t endMs) {
    return {std::move(text), 0.9, startMs, endMs};
}

Abschnitt abschnitt(std::vector<Wort> woerter, std::optional<std::string> sprecher = std::nullopt) {
    Abschnitt a;
    a.startMs = woerter.front().startMs;
    a.endMs = woerter.back().endMs;
    for (const auto& w : woerter) a.text += (a.text.empty() ? "" : " ") + w.text;
    a.woerter = std::move(woerter);
    a.sprecher = std::move(sprecher);
    return a;
}

// Words "w" of 500 ms each with 100 ms between them; the last one ends with `schluss`.
std::vector<Wort> woerter(std::int64_t abMs, int anzahl, const std::string& schluss = ".") {
    std::vector<Wort> ergebnis;
    for (int i = 0; i < anzahl; ++i) {
        const std::int64_t s = abMs + i * 600;
        ergebnis.push_back(wort(i + 1 == anzahl ? "w" + schluss : "w", s, s + 500));
    }
    return ergebnis;
}

std::shared_ptr<const ErkennungsTon> stummerTon(double sekunden) {
    auto ton = std::make_shared<ErkennungsTon>();
    ton->wav = GeraetTon::wav(std::vector<std::int16_t>(static_cast<std::size_t>(sekunden * 16000)));
    return ton;
}

// A Trennung with two speakers 0 (kA) and 5 (kB) and an Einbetter that answers by time.
struct ZweiSprecher {
    std::shared_ptr<SkriptEinbetter> einbetter;
    Trennung trennung;
    explicit ZweiSprecher(SkriptEinbetter::Antwort antwort, std::vector<Teil> teile = {{0, 100, 0}}) {
        einbetter = std::make_shared<SkriptEinbetter>(std::move(antwort));
        trennung.teile = std::move(teile);
        trennung.zentren.setzen(0, kA);
        trennung.zentren.setzen(5, kB);
        trennung.ton = stummerTon(1);
        trennung.einbetter = einbetter;
    }
};

}  // namespace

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

TEST(SprecherGruppieren, SchwelleUndNachbarn) {
    // Distance 1 - x with x = 1 - 0.65f is exactly 0.65f: grouped; one step further: apart.
    const float x = 1.0f - 0.65f;
    EXPECT_EQ(1.0f - x, 0.65f);
    EXPECT_EQ(Sprecher::gruppieren({{1, 0}, {x, 0}}, 0.65f), (Sprecher::Labels{0, 0}));
    EXPECT_EQ(Sprecher::gruppieren({{1, 0}, {x - 1e-6f, 0}}, 0.65f), (Sprecher::Labels{0, 1}));
    EXPECT_EQ(Sprecher::gruppieren({{1, 0}}, 0.65f), (Sprecher::Labels{0}));
    EXPECT_TRUE(Sprecher::gruppieren({}, 0.65f).empty());
    // 0 and 2 are each other's nearest, 1 is far from both.
    EXPECT_EQ(Sprecher::gruppieren({{1, 0}, {0, 1}, {0.9f, 0.1f}}, 0.65f), (Sprecher::Labels{0, 1, 0}));
    // A zero embedding has distance 1 to everything and is never grouped.
    EXPECT_EQ(Sprecher::gruppieren({{1, 0}, {0, 0}, {1, 0}}, 0.65f), (Sprecher::Labels{0, 1, 0}));
}

TEST(SprecherGruppieren, MittlereVerknuepfung) {
    // 0 and 1 merge at 0.1; window 2 is 0.6 from 0, so it joins by the mean of its two distances:
    // with 0.75 to window 1 the mean 0.675 keeps it apart, with 0.68 the mean 0.64 lets it in.
    const float s = std::sqrt(1.0f - 0.81f);
    const auto fenster2 = [&](float d12) {
        const float b = (1.0f - d12 - 0.36f) / s;
        return Einbettung{0.4f, b, std::sqrt(1.0f - 0.16f - b * b)};
    };
    const Einbettung e0{1, 0, 0}, e1{0.9f, s, 0};
    EXPECT_EQ(Sprecher::gruppieren({e0, e1, fenster2(0.75f)}, 0.65f), (Sprecher::Labels{0, 0, 2}));
    EXPECT_EQ(Sprecher::gruppieren({e0, e1, fenster2(0.68f)}, 0.65f), (Sprecher::Labels{0, 0, 0}));
}

TEST(SprecherZentren, ZusammenlegenUndAufloesen) {
    // Centroids at distance 0.3 are merged below the threshold 0.4.
    const Sprecher::Einbettungen nah{{1, 0}, {0.8f, 0.6f}, {0, 1}};
    EXPECT_EQ(Sprecher::zentrenZusammenlegen(nah, {0, 1, 2}, 0.4f), (Sprecher::Labels{0, 0, 2}));

    // 100 s of A, 6 s of a small speaker: kept when far from A, dissolved into A when close or lighter.
    struct Fall {
        Einbettung klein;
        double kleineSekunden;
        bool behalten;
    };
    const Fall faelle[] = {
        {{0, 1}, 6.0, true},         // distance 1 from A, weight above 5 s
        {{0.6f, 0.8f}, 6.0, false},  // distance 0.4 from A
        {{0, 1}, 4.0, false},        // below the 5 s minimum
    };
    for (const auto& f : faelle) {
        Sprecher::Einbettungen e;
        Sprecher::Labels l;
        std::vector<double> g;
        for (int i = 0; i < 100; ++i) e.push_back({1, 0}), l.push_back(0), g.push_back(1.0);
        for (int i = 0; i < 2; ++i) e.push_back(f.klein), l.push_back(100), g.push_back(f.kleineSekunden / 2);
        const auto neu = Sprecher::kleineAufloesen(e, l, g);
        EXPECT_EQ(neu.back(), f.behalten ? 100 : 0) << f.kleineSekunden;
    }
    // A zero embedding that is not kept goes to the first kept speaker.
    Sprecher::Einbettungen e;
    Sprecher::Labels l;
    std::vector<double> g;
    for (int i = 0; i < 50; ++i) e.push_back({1, 0}), l.push_back(3), g.push_back(1.0);
    for (int i = 0; i < 50; ++i) e.push_back({0, 1}), l.push_back(7), g.push_back(1.0);
    e.push_back({0, 0}), l.push_back(100), g.push_back(0.75);
    EXPECT_EQ(Sprecher::kleineAufloesen(e, l, g).back(), 3);
}

TEST(SprecherGlaetten, AbaWirdAaa) {
    const auto nah = [](int n, double luecke) {
        std::vector<Zeitbereich> w;
        for (int i = 0; i < n; ++i) w.push_back({i * (1.0 + luecke), i * (1.0 + luecke) + 1.0});
        return w;
    };
    EXPECT_EQ(Sprecher::glaetten({1, 2, 1}, nah(3, 0.2)), (Sprecher::Labels{1, 1, 1}));
    EXPECT_EQ(Sprecher::glaetten({1, 2, 1, 2, 1}, nah(5, 0.2)), (Sprecher::Labels{1, 1, 1, 1, 1}));
    // Window 2 starts 1.5 s after window 0 ends: too far.
    EXPECT_EQ(Sprecher::glaetten({1, 2, 1}, nah(3, 0.25)), (Sprecher::Labels{1, 2, 1}));
    EXPECT_EQ(Sprecher::glaetten({1, 2}, nah(2, 0.0)), (Sprecher::Labels{1, 2}));
}

TEST(SprecherZuordnen, SprecherBeiUeberlappungUndNaehe) {
    const std::vector<Teil> teile{{0.0, 1.0, 5}, {1.0, 1.3, 3}, {1.3, 1.6, 3}, {5.0, 6.0, 8}};
    const std::vector<double> starts{0.0, 1.0, 1.3, 5.0};
    // Overlaps are summed per label: 3 covers 0.6 s, 5 covers 0.5 s.
    EXPECT_EQ(Sprecher::sprecherBei(teile, starts, 0.5, 1.6), 3);
    EXPECT_EQ(Sprecher::sprecherBei(teile, starts, 0.2, 0.4), 5);
    // No overlap: the nearer edge of the turns around the midpoint; on equal distance the earlier.
    const std::vector<Teil> zwei{{0.0, 1.0, 3}, {2.5, 3.0, 8}};
    const std::vector<double> zweiStarts{0.0, 2.5};
    EXPECT_EQ(Sprecher::sprecherBei(zwei, zweiStarts, 1.2, 1.4), 3);
    EXPECT_EQ(Sprecher::sprecherBei(zwei, zweiStarts, 2.0, 2.2), 8);
    EXPECT_EQ(Sprecher::sprecherBei(zwei, zweiStarts, 1.5, 2.0), 3);
    EXPECT_EQ(Sprecher::sprecherBei(zwei, zweiStarts, 4.0, 4.5), 8);
    EXPECT_EQ(Sprecher::sprecherBei({}, {}, 0, 1), std::nullopt);
}

TEST(SprecherZuordnen, StimmeBrauchtAbstand) {
    struct Fall {
        float a, b;
        std::optional<int> erwartet;
    };
    const Fall faelle[] = {
        {0.62f, 0.55f, std::nullopt}, {0.70f, 0.55f, 0}, {0.55f, 0.70f, 5}, {0.6f, 0.6f, std::nullopt}};
    for (const auto& f : faelle) {
        ZweiSprecher z([&](const Zeitbereich&) { return Einbettung{f.a, f.b, 0, 0}; });
        EXPECT_EQ(z.trennung.stimme(0, 2), f.erwartet) << f.a << " " << f.b;
        EXPECT_EQ(z.trennung.stimme(0, 0.9), std::nullopt);  // shorter than 1 s
    }
    ZweiSprecher z([](const Zeitbereich&) { return kA; });
    z.trennung.ton.reset();
    EXPECT_EQ(z.trennung.stimme(0, 2), std::nullopt);
}

TEST(SprecherZuordnen, EinSatzOhneEinbettung) {
    ZweiSprecher z([](const Zeitbereich&) -> Einbettung { throw std::runtime_error("nicht fragen"); },
                   {{0, 2.0, 5}, {2.0, 10, 0}});
    // One sentence from 1.0 to 4.0 s: mostly in label 0's turn. Names follow first appearance.
    const auto aus = Sprecher::zuordnen({abschnitt(woerter(1000, 5)), abschnitt(woerter(0, 2))}, z.trennung);
    ASSERT_EQ(aus.size(), 2u);
    EXPECT_EQ(aus[0].sprecher, "S1");
    EXPECT_EQ(aus[1].sprecher, "S2");
    EXPECT_EQ(z.trennung.stimmeVon("S1"), 0);
    EXPECT_EQ(z.trennung.stimmeVon("S2"), 5);
    EXPECT_EQ(z.trennung.stimmeVon("S3"), std::nullopt);
}

TEST(SprecherZuordnen, SchwacheStueckeGehenZumNachbarn) {
    // Embedding answer by piece: the first at 0 s, the middle at 10 s, the last at 20 s.
    const auto antwort = [](std::optional<Einbettung> mitte, Einbettung letztes) {
        return [=](const Zeitbereich& b) -> Einbettung {
            if (b.start < 5) return kA;
            if (b.start < 15) return mitte.value_or(Einbettung{0.5f, 0.5f, 0, 0});
            return letztes;
        };
    };
    // Two sentences, 4 words over about 2 s and one word: the second is weak and joins the first.
    {
        ZweiSprecher z(antwort(std::nullopt, kB));
        auto ws = woerter(0, 4);
        ws.push_back(wort("ja.", 20000, 20300));
        const auto aus = Sprecher::zuordnen({abschnitt(ws)}, z.trennung);
        ASSERT_EQ(aus.size(), 1u);
        EXPECT_EQ(aus[0].sprecher, "S1");
        EXPECT_EQ(aus[0].woerter.size(), 5u);
    }
    // A, none, B: the middle goes to the neighbour with more words, the segment is cut in two.
    for (int mitteWoerter : {4, 5}) {
        ZweiSprecher z(antwort(std::nullopt, kB));
        auto ws = woerter(0, 4);
        for (const auto& w : woerter(10000, 4)) ws.push_back(w);
        for (const auto& w : woerter(20000, mitteWoerter)) ws.push_back(w);
        const auto aus = Sprecher::zuordnen({abschnitt(ws)}, z.trennung);
        ASSERT_EQ(aus.size(), 2u);
        // Equal counts: the one before (A); five words after: B.
        EXPECT_EQ(aus[0].woerter.size(), mitteWoerter == 4 ? 8u : 4u);
        EXPECT_EQ(aus[0].sprecher, "S1");
        EXPECT_EQ(aus[1].sprecher, "S2");
        EXPECT_EQ(aus[0].startMs, 0);
        EXPECT_EQ(aus[1].endMs, ws.back().endMs);
        EXPECT_EQ(aus[1].startMs, aus[1].woerter.front().startMs);
        if (mitteWoerter == 5) {
            EXPECT_EQ(aus[0].text, "w w w w.");
        }
    }
    // A at both ends: whole, with A.
    {
        ZweiSprecher z(antwort(std::nullopt, kA));
        auto ws = woerter(0, 4);
        for (const auto& w : woerter(10000, 4)) ws.push_back(w);
        for (const auto& w : woerter(20000, 4)) ws.push_back(w);
        const auto aus = Sprecher::zuordnen({abschnitt(ws)}, z.trennung);
        ASSERT_EQ(aus.size(), 1u);
        EXPECT_EQ(aus[0].sprecher, "S1");
    }
}

TEST(SprecherZuordnen, StueckeEndenNurAnSatzzeichen) {
    const auto stuecke = [](std::vector<std::string> texte) {
        std::vector<Wort> ws;
        for (std::size_t i = 0; i < texte.size(); ++i) ws.push_back(wort(texte[i], i * 100, i * 100 + 50));
        return Sprecher::stuecke(abschnitt(ws));
    };
    using Stuecke = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(stuecke({"Ja.", "Nein?", "Gut!", "so"}), (Stuecke{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
    EXPECT_EQ(stuecke({"also\u2026", "\u201Eja.\u201C", "gut"}), (Stuecke{{0, 3}}));
    EXPECT_EQ(stuecke({"", "a", ".\u0301", "b"}), (Stuecke{{0, 4}}));  // a mark on the dot: no end
    EXPECT_EQ(Sprecher::stuecke(Abschnitt{}), (Stuecke{{0, 0}}));
}

TEST(SprecherZuordnen, SprachZaehlung) {
    struct Fall {
        std::string text;
        Sprecher::Sprachzaehlung erwartet;
    };
    const Fall faelle[] = {
        {"The Bäcker", {1, 1}},              // one English word, an umlaut, no German word
        {"it's fine", {0, 0}},               // a contraction is one word
        {"DER Hund UND die Katze", {0, 3}},  // lower-cased first
        {"STRAẞE", {0, 1}},                  // capital sharp s lower-cases to ß
        {"yes—thanks,please", {3, 0}},       // punctuation separates words
        {"Ünd ja", {0, 2}},                  // "ünd" is no listed word; ja is, and the umlaut counts
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(Sprecher::sprache(f.text), f.erwartet) << f.text;
    }
}

TEST(SprecherZuordnen, FremdeSpracheBekommtEigenenSprecher) {
    // A German meeting; two English segments from 10 s on, of a voice that fits no centroid.
    const Einbettung fremd{0, 0, 1, 0};
    const auto deutsch = [](std::int64_t ab) {
        return abschnitt(
            {wort("ich", ab, ab + 500), wort("bin", ab + 600, ab + 1100), wort("da.", ab + 1200, ab + 2000)});
    };
    const auto englisch = [](std::int64_t ab) {
        return abschnitt({wort("thank", ab, ab + 500), wort("you", ab + 600, ab + 1100),
                          wort("now.", ab + 1200, ab + 1800)});
    };
    for (bool zweiFremde : {true, false}) {
        ZweiSprecher z(
            [&](const Zeitbereich& b) {
                if (b.start < 0) return kStill;
                if (b.start >= 10 && b.start < 12) return fremd;
                if (b.start >= 13) return zweiFremde ? fremd : kA;
                return kA;
            },
            {{0, 30, 5}});
        const std::vector<Abschnitt> ein{deutsch(0), deutsch(3000), deutsch(6000), englisch(10000),
                                         englisch(13000)};
        const auto vorher = z.trennung.teile;
        const auto aus = Sprecher::zuordnen(ein, z.trennung);
        ASSERT_EQ(aus.size(), 5u);
        if (!zweiFremde) {
            for (const auto& a : aus) {
                EXPECT_EQ(a.sprecher, "S1");
            }
            EXPECT_EQ(z.trennung.teile, vorher);
            EXPECT_EQ(z.trennung.zentren.schluessel, (std::vector<int>{0, 5}));
            continue;
        }
        EXPECT_EQ(aus[0].sprecher, "S1");
        EXPECT_EQ(aus[3].sprecher, "S2");
        EXPECT_EQ(aus[4].sprecher, "S2");
        EXPECT_EQ(z.trennung.zentren.schluessel, (std::vector<int>{0, 5, 6}));
        EXPECT_EQ(z.trennung.stimmeVon("S2"), 6);
        EXPECT_EQ(
            z.trennung.teile,
            (std::vector<Teil>{{0, 10, 5}, {10, 11.8, 6}, {11.8, 13, 5}, {13, 14.8, 6}, {14.8, 30, 5}}));
    }
}

TEST(SprecherSatz, SaetzeUeberAbschnitte) {
    Abschnitt leer;
    leer.startMs = 5000;
    leer.endMs = 6000;
    leer.sprecher = "S2";
    const auto s =
        Sprecher::saetze({abschnitt({wort("a", 0, 1), wort("b.", 1, 2), wort("c", 2, 3)}, "S1"), leer,
                          abschnitt({wort("d", 7, 8), wort("", 8, 9), wort("e!", 9, 10)}, "S1")});
    using ST = Sprecher::SatzTeil;
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0], (Sprecher::Satz{ST{0, 0, 2, "S1"}}));
    EXPECT_EQ(s[1], (Sprecher::Satz{ST{0, 2, 3, "S1"}}));
    EXPECT_EQ(s[2], (Sprecher::Satz{ST{1, 0, 0, "S2"}}));
    EXPECT_EQ(s[3], (Sprecher::Satz{ST{2, 0, 2, "S1"}}));  // an empty word ends a sentence
    EXPECT_EQ(s[4], (Sprecher::Satz{ST{2, 2, 3, "S1"}}));
}

TEST(SprecherSatz, WechselImSatz) {
    // S1 ends a segment with the start of a sentence that S2's segment finishes.
    const auto fall = [](std::int64_t teilMs, std::int64_t s1Wortms, Einbettung pruefung1,
                         Einbettung pruefung2) {
        struct Ergebnis {
            std::vector<Abschnitt> aus;
            std::vector<Abschnitt> ein;
            std::size_t fragen;
        };
        ZweiSprecher z([=](const Zeitbereich& b) { return b.start < 24.5 ? pruefung1 : pruefung2; });
        z.trennung.namen = {{0, "S1"}, {5, "S2"}};
        std::vector<Wort> s1{wort("Vorher.", 0, 1000)};
        for (std::int64_t t = 20000; t < 20000 + teilMs; t += s1Wortms)
            s1.push_back(wort("x", t, t + s1Wortms));
        std::vector<Wort> s2;
        const std::int64_t ab = 20000 + teilMs;
        for (std::int64_t t = ab; t < ab + teilMs; t += 1000) s2.push_back(wort("y", t, t + 1000));
        s2.back().text = "y.";
        s2.push_back(wort("Danach", ab + teilMs, ab + teilMs + 500));
        std::vector<Abschnitt> ein{abschnitt(s1, "S1"), abschnitt(s2, "S2")};
        auto aus = Sprecher::satzSprecher(ein, z.trennung);
        return Ergebnis{aus, ein, z.einbetter->gefragt.size()};
    };
    // 5 s sentence, more speaking time for S2: the S1 segment is cut at its sentence boundary.
    {
        const auto e = fall(2500, 500, kA, kB);
        ASSERT_EQ(e.aus.size(), 3u);
        EXPECT_EQ(e.aus[0].sprecher, "S1");
        EXPECT_EQ(e.aus[0].text, "Vorher.");
        EXPECT_EQ(e.aus[0].startMs, 0);
        EXPECT_EQ(e.aus[1].sprecher, "S2");
        EXPECT_EQ(e.aus[1].text, "x x x x x");
        EXPECT_EQ(e.aus[1].endMs, e.ein[0].endMs);
        EXPECT_EQ(e.aus[2], e.ein[1]);
        EXPECT_EQ(e.fragen, 0u);
    }
    // 10 s, each part 5 s and confirmed by its embedding: the change stays, segments unchanged.
    {
        const auto e = fall(5000, 1000, kA, kB);
        EXPECT_EQ(e.aus, (std::vector<Abschnitt>{e.ein[0], e.ein[1]}));
        EXPECT_EQ(e.fragen, 2u);
    }
    // Not confirmed: the whole sentence goes to the earlier part on equal speaking time.
    {
        const auto e = fall(5000, 1000, kA, kA);
        ASSERT_EQ(e.aus.size(), 3u);
        EXPECT_EQ(e.aus[0].sprecher, "S1");
        EXPECT_EQ(e.aus[1].sprecher, "S1");
        EXPECT_EQ(e.aus[2].sprecher, "S2");
        EXPECT_EQ(e.aus[2].text, "Danach");
    }
}

TEST(SprecherSatz, SprechzeitUndDreiLaeufe) {
    // S1 S2 S1 in one short sentence: the S2 part has words of 2 s (counted 1.2 s each) and one
    // word whose end lies before its start (counted 0); S1's two parts sum to more.
    ZweiSprecher z([](const Zeitbereich&) { return kA; });
    z.trennung.namen = {{0, "S1"}, {5, "S2"}};
    const std::vector<Abschnitt> ein{
        abschnitt({wort("a", 0, 1300), wort("b", 1300, 2600)}, "S1"),
        abschnitt({wort("c", 2600, 4600), wort("d", 4600, 4000)}, "S2"),
        abschnitt({wort("e.", 4600, 5900)}, "S1"),
    };
    const auto aus = Sprecher::satzSprecher(ein, z.trennung);
    ASSERT_EQ(aus.size(), 3u);
    for (const auto& a : aus) {
        EXPECT_EQ(a.sprecher, "S1");
    }
    EXPECT_EQ(aus[1].woerter, ein[1].woerter);
    EXPECT_EQ(aus[1].startMs, ein[1].startMs);
    // A segment without words stays as it is.
    Abschnitt leer;
    leer.startMs = 100;
    leer.endMs = 200;
    leer.sprecher = "S2";
    EXPECT_EQ(Sprecher::satzSprecher({leer}, z.trennung), std::vector<Abschnitt>{leer});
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

namespace {

// The clustering written out the plain way, on the full matrix, as the reference for the fast one.
Sprecher::Labels gruppierenSchlicht(const Sprecher::Einbettungen& e, float schwelle) {
    const std::size_t n = e.size();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::vector<float>> d(n, std::vector<float>(n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) d[i][j] = i == j ? inf : 1.0f - Sprecher::punkt(e[i], e[j]);
    std::vector<float> groesse(n, 1.0f), naechst(n);
    std::vector<std::size_t> partner(n), eltern(n);
    std::vector<bool> aktiv(n, true);
    const auto suchen = [&](std::size_t i) {
        naechst[i] = inf;
        partner[i] = i == 0 ? 1 : 0;
        for (std::size_t k = 0; k < n; ++k)
            if (d[i][k] < naechst[i]) naechst[i] = d[i][k], partner[i] = k;
    };
    for (std::size_t i = 0; i < n; ++i) eltern[i] = i, suchen(i);
    for (;;) {
        const std::size_t o =
            static_cast<std::size_t>(std::min_element(naechst.begin(), naechst.end()) - naechst.begin());
        if (!(naechst[o] <= schwelle)) break;
        const std::size_t p = partner[o];
        for (std::size_t k = 0; k < n; ++k)
            d[o][k] = (groesse[o] * d[o][k] + groesse[p] * d[p][k]) / (groesse[o] + groesse[p]);
        for (std::size_t k = 0; k < n; ++k) d[k][o] = d[o][k], d[p][k] = d[k][p] = inf;
        d[o][o] = inf;
        groesse[o] += groesse[p];
        aktiv[p] = false;
        eltern[p] = o;
        naechst[p] = inf;
        std::vector<std::size_t> neu{o};
        for (std::size_t k = 0; k < n; ++k)
            if (aktiv[k] && k != o && (partner[k] == o || partner[k] == p)) neu.push_back(k);
        for (std::size_t k : neu) suchen(k);
        for (std::size_t k = 0; k < n; ++k)
            if (aktiv[k] && naechst[k] > d[k][o]) naechst[k] = d[k][o], partner[k] = o;
    }
    Sprecher::Labels l(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t w = i;
        while (eltern[w] != w) w = eltern[w];
        l[i] = static_cast<int>(w);
    }
    return l;
}

}  // namespace

TEST(SprecherGruppieren, GleichDerSchlichtenRechnung) {
    // Noisy voices around a few centroids, some windows copied exactly (ties), some zero.
    for (unsigned saat : {1u, 2u, 3u}) {
        std::mt19937 zufall(saat);
        std::normal_distribution<float> normal;
        const std::size_t dim = 24;
        std::vector<Einbettung> zentren(5, Einbettung(dim));
        for (auto& z : zentren) {
            for (float& v : z) v = normal(zufall);
            Einbetter::normieren(z);
        }
        Sprecher::Einbettungen e;
        for (std::size_t i = 0; i < 403; ++i) {
            if (i % 50 == 7) {
                e.emplace_back(dim, 0.0f);
            } else if (i % 13 == 5) {
                e.push_back(e[i - 1]);
            } else {
                Einbettung v = zentren[(i / 40 + saat) % zentren.size()];
                for (float& x : v) x += 0.4f * normal(zufall);
                Einbetter::normieren(v);
                e.push_back(v);
            }
        }
        for (float schwelle : {0.65f, 0.9f}) {
            EXPECT_EQ(Sprecher::gruppieren(e, schwelle), gruppierenSchlicht(e, schwelle))
                << saat << " " << schwelle;
        }
    }
}

TEST(SprecherGruppieren, GleicheAbstaendeInBeliebigerZahl) {
    // Many windows at one and the same distance from a row: whether they are more than the row's
    // remembered candidates or not, the nearest is the first column holding the smallest value.
    const Einbettung a{1, 0}, b{0, 1}, null{0, 0};
    const float x = 1.0f - 0.65f;  // (x, 0) lies exactly 0.65f from a
    const auto mal = [](const Einbettung& e, std::size_t n) { return Sprecher::Einbettungen(n, e); };
    const auto und = [](Sprecher::Einbettungen e, const Sprecher::Einbettungen& f) {
        e.insert(e.end(), f.begin(), f.end());
        return e;
    };
    // Runs of one label each; the label -1 stands for windows that stay on their own.
    const auto labels = [](std::initializer_list<std::pair<int, std::size_t>> laeufe) {
        Sprecher::Labels l;
        for (const auto& [label, n] : laeufe) {
            for (std::size_t i = 0; i < n; ++i) l.push_back(label < 0 ? static_cast<int>(l.size()) : label);
        }
        return l;
    };
    Sprecher::Einbettungen wechselnd;
    for (int i = 0; i < 80; ++i) wechselnd.push_back(i % 2 ? b : a);
    Sprecher::Labels wechselndLabels;
    for (int i = 0; i < 80; ++i) wechselndLabels.push_back(i % 2);

    struct Fall {
        const char* name;
        Sprecher::Einbettungen einbettungen;
        float schwelle;
        Sprecher::Labels erwartet;
    };
    const std::vector<Fall> faelle{
        {"16 gleiche", und(mal(a, 16), mal(b, 3)), 0.65f, labels({{0, 16}, {16, 3}})},
        {"17 gleiche", und(mal(a, 17), mal(b, 3)), 0.65f, labels({{0, 17}, {17, 3}})},
        {"18 gleiche", und(mal(a, 18), mal(b, 3)), 0.65f, labels({{0, 18}, {18, 3}})},
        {"200 gleiche", und(mal(a, 200), mal(b, 30)), 0.65f, labels({{0, 200}, {200, 30}})},
        {"abwechselnd", wechselnd, 0.65f, wechselndLabels},
        // The first (x, 0) joins a at exactly the threshold; the mean then lies above it.
        {"30 genau an der Schwelle", und(mal(a, 1), mal({x, 0}, 30)), 0.65f, labels({{0, 2}, {-1, 29}})},
        {"40 Nullen unter Schwelle 1", mal(null, 40), 1.0f, labels({{0, 40}})},
        {"40 Nullen unter Schwelle 0,65", mal(null, 40), 0.65f, labels({{-1, 40}})},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(Sprecher::gruppieren(fall.einbettungen, fall.schwelle), fall.erwartet) << fall.name;
        EXPECT_EQ(gruppierenSchlicht(fall.einbettungen, fall.schwelle), fall.erwartet) << fall.name;
    }
}
