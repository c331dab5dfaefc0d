#include "kit/geraet/Sprecher.h"

#include <gtest/gtest.h>

#include "SprecherHilfe.h"

using namespace quendira;
using Teil = Trennung::Teil;

using test::abschnitt;
using test::kA;
using test::kB;
using test::kStill;
using test::woerter;
using test::wort;
using test::ZweiSprecher;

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
