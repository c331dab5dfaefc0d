#include "kit/geraet/Sprecher.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "SprecherHilfe.h"

using namespace quendira;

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
