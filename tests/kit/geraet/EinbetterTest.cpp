// The speaker-embedding client against the real quendira-stimmen with a generated model, and the
// whole speaker separation of a track made of two clearly different sounds.
#include "kit/geraet/Einbetter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "gemeinsam/Geraethilfe.h"
#include "gemeinsam/Testordner.h"
#include "kit/geraet/Lauf.h"
#include "kit/geraet/Sprecher.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

const fs::path modell = fs::path(QUENDIRA_TESTMODELLE) / "sprecher.onnx";

// A voice-like sound: a fundamental with falling harmonics.
std::vector<float> klang(double grundHz, double sekunden) {
    std::vector<float> p(static_cast<std::size_t>(sekunden * 16000));
    for (std::size_t i = 0; i < p.size(); ++i) {
        double v = 0;
        for (int h = 1; h <= 6; ++h) v += std::sin(2 * std::numbers::pi * grundHz * h * i / 16000.0) / h;
        p[i] = static_cast<float>(0.2 * v);
    }
    return p;
}

// The samples as the audio preparation hands them on: quantised, in a WAV.
ErkennungsTon alsTon(const std::vector<float>& proben) {
    std::vector<std::int16_t> ganz;
    for (float x : proben) ganz.push_back(GeraetTon::quantisieren(x));
    ErkennungsTon ton;
    ton.wav = GeraetTon::wav(ganz);
    return ton;
}

float laenge(const Einbettung& e) {
    float s = 0;
    for (float v : e) s += v * v;
    return std::sqrt(s);
}

class HelferOrdner {
public:
    HelferOrdner() { ::setenv("QUENDIRA_HELFER", ordner_.pfad().c_str(), 1); }
    ~HelferOrdner() { ::unsetenv("QUENDIRA_HELFER"); }
    // A stand-in for the helper: reads the sample count of an empty track and answers `dim`.
    void stimmenMitDim(const std::string& bytes) {
        const fs::path p = ordner_ / "quendira-stimmen";
        std::ofstream(p) << "#!/bin/sh\nhead -c 8 >/dev/null\nprintf '" << bytes << "'\ncat >/dev/null\n";
        fs::permissions(p, fs::perms::owner_all);
    }

private:
    test::Testordner ordner_;
};

}  // namespace

TEST(StimmenEinbetter, EinbettungenVonEchtemHelfer) {
    auto ton = klang(150, 3);
    const auto stille = std::vector<float>(16000, 0.0f);
    ton.insert(ton.end(), stille.begin(), stille.end());
    const auto r = test::rauschen(3, 16000, 3);
    ton.insert(ton.end(), r.begin(), r.end());
    Lauf lauf;
    StimmenEinbetter einbetter(alsTon(ton), modell, 1, lauf);
    EXPECT_EQ(einbetter.dim(), 80);
    EXPECT_TRUE(einbetter.einbetten({}).empty());

    // 65 ranges cross the batch of 64; each answer agrees with the same range asked alone.
    std::vector<Zeitbereich> bereiche;
    for (int i = 0; i < 65; ++i) bereiche.push_back({0.01 * i, 0.01 * i + 1.5});
    const auto alle = einbetter.einbetten(bereiche);
    ASSERT_EQ(alle.size(), 65u);
    for (const auto& e : alle) {
        EXPECT_NEAR(laenge(e), 1.0f, 1e-5f);
    }
    EXPECT_EQ(einbetter.einbetten({bereiche[64]})[0], alle[64]);

    // An empty range is answered with zeros, which stay zeros.
    const auto leer = einbetter.einbetten({{1.0, 1.0}})[0];
    EXPECT_EQ(leer, Einbettung(80, 0.0f));

    // The silence differs from both sounds; asked twice, it is the same vector.
    const auto& s = einbetter.stille();
    const auto klangE = einbetter.einbetten({{0.5, 2.5}})[0];
    const auto rauschE = einbetter.einbetten({{4.5, 6.5}})[0];
    EXPECT_LT(Sprecher::punkt(s, klangE), 0.5f);
    EXPECT_LT(Sprecher::punkt(s, rauschE), 0.5f);
    EXPECT_LT(Sprecher::punkt(klangE, rauschE), 0.35f);
    EXPECT_EQ(&einbetter.stille(), &s);
}

TEST(StimmenEinbetter, LeereSpurUndFehler) {
    {
        Lauf lauf;
        StimmenEinbetter einbetter({}, modell, 1, lauf);
        EXPECT_EQ(einbetter.dim(), 80);
    }
    // An unreadable model: the helper ends with 3 while the samples are still being written.
    {
        Lauf lauf;
        try {
            StimmenEinbetter einbetter(alsTon(std::vector<float>(4u << 20, 0.1f)), "/nirgends/modell.onnx", 1,
                                       lauf);
            FAIL() << "kein Fehler";
        } catch (const LaufFehler& f) {
            EXPECT_EQ(f.fall(), LaufFehler::Fall::programm);
            EXPECT_EQ(f.code(), 3);
            EXPECT_NE(f.text().find("Modell nicht lesbar: /nirgends/modell.onnx"), std::string::npos)
                << f.what();
        }
    }
    // A cancelled runner ends the helper; the next request fails with code 143.
    {
        Lauf lauf;
        StimmenEinbetter einbetter(alsTon(klang(200, 2)), modell, 1, lauf);
        lauf.abbrechen();
        try {
            einbetter.einbetten({{0, 1.5}});
            FAIL() << "kein Fehler";
        } catch (const LaufFehler& f) {
            EXPECT_EQ(f.code(), 143) << f.what();
        }
    }
    {
        Lauf lauf;
        lauf.abbrechen();
        try {
            StimmenEinbetter einbetter({}, modell, 1, lauf);
            FAIL() << "kein Fehler";
        } catch (const LaufFehler& f) {
            EXPECT_EQ(f.fall(), LaufFehler::Fall::abgebrochen);
        }
    }
}

TEST(StimmenEinbetter, PrueftDieGroesse) {
    HelferOrdner helfer;
    {
        Lauf lauf;
        EXPECT_THROW(StimmenEinbetter({}, modell, 1, lauf), LaufFehler);  // no helper there
    }
    struct Fall {
        std::string bytes;
        std::string text;
    };
    const Fall faelle[] = {
        {"\\000\\000\\000\\000", "0"},
        {"\\377\\377\\377\\377", "-1"},
        {"\\050\\043\\000\\000", "9000"},
    };
    for (const auto& f : faelle) {
        helfer.stimmenMitDim(f.bytes);
        Lauf lauf;
        try {
            StimmenEinbetter einbetter({}, modell, 1, lauf);
            FAIL() << f.text;
        } catch (const EinbetterFehler& e) {
            EXPECT_EQ(std::string(e.what()),
                      "quendira-stimmen meldet eine unbrauchbare Größe der Einbettungen: " + f.text);
        }
    }
    helfer.stimmenMitDim("\\000\\040\\000\\000");  // 8192 is still accepted
    Lauf lauf;
    EXPECT_EQ(StimmenEinbetter({}, modell, 1, lauf).dim(), 8192);
}

TEST(SprecherEndeZuEnde, ZweiKlaengeZweiSprecher) {
    // 8 s of one sound, then 8 s of a very different one, spoken as words every 0.4 s.
    auto ton = klang(140, 8);
    const auto zweiter = test::rauschen(8, 16000, 3);
    ton.insert(ton.end(), zweiter.begin(), zweiter.end());
    const auto segment = [](std::int64_t abMs, std::int64_t bisMs) {
        Abschnitt a;
        a.startMs = abMs;
        a.endMs = bisMs;
        for (std::int64_t t = abMs; t + 350 <= bisMs; t += 400)
            a.woerter.push_back({"wort", 0.9, t, t + 350});
        a.woerter.back().text = "wort.";
        for (const auto& w : a.woerter) a.text += (a.text.empty() ? "" : " ") + w.text;
        return a;
    };
    const std::vector<Abschnitt> abschnitte{segment(0, 4000), segment(4000, 8000), segment(8000, 12000),
                                            segment(12000, 16000)};

    Lauf lauf;
    const auto geteilt = std::make_shared<const ErkennungsTon>(alsTon(ton));
    auto einbetter = std::make_shared<StimmenEinbetter>(*geteilt, modell, 1, lauf);
    auto trennung = Sprecher::trennen(geteilt, abschnitte, einbetter);
    einbetter.reset();
    ASSERT_EQ(trennung.zentren.schluessel.size(), 2u);
    ASSERT_EQ(trennung.teile.size(), 2u);
    EXPECT_NEAR(trennung.teile[0].ende, 8.0, 0.8);
    EXPECT_EQ(trennung.teile[0].ende, trennung.teile[1].start);

    const auto benannt = Sprecher::satzSprecher(Sprecher::zuordnen(abschnitte, trennung), trennung);
    ASSERT_EQ(benannt.size(), 4u);
    EXPECT_EQ(benannt[0].sprecher, "S1");
    EXPECT_EQ(benannt[1].sprecher, "S1");
    EXPECT_EQ(benannt[2].sprecher, "S2");
    EXPECT_EQ(benannt[3].sprecher, "S2");
}
