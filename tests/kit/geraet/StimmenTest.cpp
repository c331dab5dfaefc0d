// quendira-stimmen end to end: the real program with the real sherpa-onnx library and a generated
// speaker-embedding model, driven through the runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>

#include "gemeinsam/Geraethilfe.h"
#include "gemeinsam/Testordner.h"
#include "kit/geraet/Helfer.h"
#include "kit/geraet/Lauf.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

const fs::path stimmen = fs::path(QUENDIRA_HELFER_BAU) / "quendira-stimmen";
const fs::path modell = fs::path(QUENDIRA_TESTMODELLE) / "sprecher.onnx";
constexpr int dimension = 80;

template <typename T>
void anhaengen(Bytes& ziel, T wert) {
    std::uint8_t roh[sizeof(T)];
    std::memcpy(roh, &wert, sizeof(T));
    ziel.insert(ziel.end(), roh, roh + sizeof(T));
}

struct Bereich {
    double start;
    double ende;
};

Bytes eingabe(const std::vector<float>& proben, const std::vector<Bereich>& bereiche) {
    Bytes b;
    anhaengen<std::uint64_t>(b, proben.size());
    for (float p : proben) anhaengen(b, p);
    for (const auto& r : bereiche) {
        anhaengen(b, r.start);
        anhaengen(b, r.ende);
    }
    return b;
}

std::vector<float> ton(double hz, double sekunden, double pegel = 0.3) {
    std::vector<float> p(static_cast<std::size_t>(sekunden * 16000));
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<float>(pegel * std::sin(2 * std::numbers::pi * hz * i / 16000));
    return p;
}

using Einbettung = std::vector<float>;

struct Antwort {
    std::int32_t code = -1;
    std::string err;
    Bytes aus;
    std::int32_t dim() const {
        std::int32_t d = -1;
        if (aus.size() >= 4) std::memcpy(&d, aus.data(), 4);
        return d;
    }
    std::vector<Einbettung> einbettungen() const {
        std::vector<Einbettung> alle;
        const std::size_t d = static_cast<std::size_t>(dim());
        for (std::size_t pos = 4; d > 0 && pos + 4 * d <= aus.size(); pos += 4 * d) {
            Einbettung e(d);
            std::memcpy(e.data(), aus.data() + pos, 4 * d);
            alle.push_back(e);
        }
        return alle;
    }
};

// Runs the program on input from a file, so that it sees the true end of its input wherever the
// bytes stop, and reads its binary output to the end; the end reports the exit code.
Antwort ausfuehren(const Bytes& ein, std::vector<std::string> argumente = {modell.string(), "1"}) {
    const test::Testordner ordner;
    const fs::path datei = ordner / "ein.bin";
    {
        std::ofstream aus(datei, std::ios::binary);
        aus.write(reinterpret_cast<const char*>(ein.data()), static_cast<std::streamsize>(ein.size()));
    }
    std::vector<std::string> sh = {"-c", "f=$1; shift; exec \"$0\" \"$@\" < \"$f\"", stimmen.string(),
                                   datei.string()};
    sh.insert(sh.end(), argumente.begin(), argumente.end());
    Lauf lauf;
    auto p = lauf.dauerhaft("/bin/sh", sh);
    Antwort a;
    try {
        for (;;) {
            const Bytes stueck = p->lesen(4);
            a.aus.insert(a.aus.end(), stueck.begin(), stueck.end());
        }
    } catch (const LaufFehler& f) {
        a.code = f.code();
        a.err = f.text();
    }
    return a;
}

float aehnlichkeit(const Einbettung& a, const Einbettung& b) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return static_cast<float>(ab / std::sqrt(aa * bb));
}

bool nullen(const Einbettung& e) {
    return std::all_of(e.begin(), e.end(), [](float x) { return x == 0.0f; });
}

}  // namespace

TEST(Stimmen, AufrufFehler) {
    for (const auto& argumente : {std::vector<std::string>{}, std::vector<std::string>{modell.string()}}) {
        const auto a = ausfuehren(eingabe(ton(200, 1), {{0, 1}}), argumente);
        EXPECT_EQ(a.code, 2);
        EXPECT_EQ(a.err, "Aufruf: quendira-stimmen <modell.onnx> <threads>\n");
        EXPECT_EQ(a.err.size(), 49u);
        EXPECT_TRUE(a.aus.empty());
    }
    const auto fehlt = ausfuehren(eingabe(ton(200, 1), {}), {"/gibt/es/nicht.onnx", "1"});
    EXPECT_EQ(fehlt.code, 3);
    EXPECT_TRUE(fehlt.err.ends_with("Modell nicht lesbar: /gibt/es/nicht.onnx\n")) << fehlt.err;
    EXPECT_TRUE(fehlt.aus.empty());

    // A model that makes the library end the process: contained in the helper, seen as its exit.
    const auto kaputt =
        ausfuehren(eingabe(ton(200, 1), {}),
                   {(fs::path(QUENDIRA_TESTMODELLE) / "sprecher-ohne-sprache.onnx").string(), "1"});
    EXPECT_NE(kaputt.code, 0);
    EXPECT_TRUE(kaputt.aus.empty());
}

TEST(Stimmen, KurzeEingabeEndetMitVier) {
    Bytes vierVonAcht(4, 0x10);
    Bytes halbeProben;
    anhaengen<std::uint64_t>(halbeProben, 100);
    for (int i = 0; i < 50; ++i) anhaengen(halbeProben, 0.5f);
    // Counts no track of ours can have: refused before any allocation, not killed later.
    Bytes riesig;
    anhaengen<std::uint64_t>(riesig, std::numeric_limits<std::uint64_t>::max() / 2);
    Bytes ueberEinemTag;
    anhaengen<std::uint64_t>(ueberEinemTag, 24ull * 3600 * 16000 + 1);
    for (const Bytes& ein : {Bytes{}, vierVonAcht, halbeProben, riesig, ueberEinemTag}) {
        const auto a = ausfuehren(ein);
        EXPECT_EQ(a.code, 4);
        EXPECT_TRUE(a.aus.empty());
        EXPECT_TRUE(a.err.empty()) << a.err;
    }
}

TEST(Stimmen, EinbettungenUnterscheidenSounds) {
    std::vector<float> spur = ton(200, 2);
    const auto zweiter = test::rauschen(2, 16000, 7);
    spur.insert(spur.end(), zweiter.begin(), zweiter.end());
    const auto leise = ton(200, 2, 0.05);
    spur.insert(spur.end(), leise.begin(), leise.end());
    const auto a = ausfuehren(eingabe(spur, {{0, 2}, {2, 4}, {4, 6}, {0, 2}}));
    EXPECT_EQ(a.code, 0);
    ASSERT_EQ(a.dim(), dimension);
    const auto e = a.einbettungen();
    ASSERT_EQ(e.size(), 4u);
    ASSERT_FALSE(nullen(e[0]));
    EXPECT_LT(aehnlichkeit(e[0], e[1]), 0.35f);  // tone and noise: two speakers apart
    EXPECT_GT(aehnlichkeit(e[0], e[2]), 0.9f);   // the same tone, softer: one speaker
    EXPECT_EQ(e[0], e[3]);                       // each request on a fresh stream
}

TEST(Stimmen, StilleLeereUndGekappteBereiche) {
    std::vector<float> spur(24000, 0.0f);  // 1.5 s of zeros, then 2 s of tone
    const auto t = ton(300, 2);
    spur.insert(spur.end(), t.begin(), t.end());
    const double ende = spur.size() / 16000.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double unendlich = std::numeric_limits<double>::infinity();
    const auto a = ausfuehren(eingabe(spur, {
                                                {-1, -1},           // 0: silence
                                                {-7, 100},          // 1: any negative start is silence
                                                {0, 1.5},           // 2: the track's own zeros
                                                {1.5, ende},        // 3: the tone
                                                {1.5, 1e9},         // 4: cut at the end
                                                {1.5, 1e300},       // 5: far outside, clamped first
                                                {2.0, 1.0},         // 6: end before start
                                                {1.0, -1.0},        // 7: negative end
                                                {ende, unendlich},  // 8: starts at the end
                                                {nan, 1.5},         // 9: not a number counts as 0
                                            }));
    EXPECT_EQ(a.code, 0);
    const auto e = a.einbettungen();
    ASSERT_EQ(e.size(), 10u);
    EXPECT_FALSE(nullen(e[0]));
    EXPECT_EQ(e[1], e[0]);
    EXPECT_EQ(e[2], e[0]);
    EXPECT_FALSE(nullen(e[3]));
    EXPECT_EQ(e[4], e[3]);
    EXPECT_EQ(e[5], e[3]);
    for (int leer : {6, 7, 8}) {
        EXPECT_TRUE(nullen(e[leer])) << leer;
    }
    EXPECT_EQ(e[9], e[0]);
    EXPECT_LT(std::abs(aehnlichkeit(e[0], e[3])), 0.3f);
}

TEST(Stimmen, OhneProbenUndAbgeschnitteneAnfrage) {
    Bytes ein = eingabe({}, {{0, 1}, {-1, -1}});
    ein.insert(ein.end(), 10, 0);  // 10 of the 16 bytes of a third request
    const auto a = ausfuehren(ein);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.dim(), dimension);
    const auto e = a.einbettungen();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(a.aus.size(), 4u + 2 * 4 * dimension);
    EXPECT_TRUE(nullen(e[0]));
    EXPECT_FALSE(nullen(e[1]));
}

TEST(Stimmen, ImWechselUeberDenRunner) {
    // As the speaker separation talks to it: samples once, then requests and answers in turns.
    const auto spur = ton(250, 3);
    Lauf lauf;
    auto p = lauf.dauerhaft(stimmen, {modell.string(), std::to_string(Helfer::threads())});
    p->schreiben(eingabe(spur, {}));
    std::int32_t d = 0;
    const Bytes kopf = p->lesen(4);
    std::memcpy(&d, kopf.data(), 4);
    ASSERT_EQ(d, dimension);
    for (int runde = 0; runde < 3; ++runde) {
        Bytes anfrage;
        anhaengen(anfrage, 0.5 * runde);
        anhaengen(anfrage, 0.5 * runde + 1.5);
        p->schreiben(anfrage);
        EXPECT_EQ(p->lesen(4 * dimension).size(), 4u * dimension);
    }
    p->schliessen();
    EXPECT_EQ(p->p().warten(), 0);
}
