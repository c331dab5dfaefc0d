#include "kit/erfassung/Eingang.h"

#include <gtest/gtest.h>

#include "gemeinsam/Aufnahmeplatz.h"
#include "gemeinsam/Tonhilfe.h"

using namespace quendira;

namespace {

const std::string id = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

// An intake on fresh writers; times are synthetic seconds since the start at 0.
struct Aufbau : test::Aufnahmeplatz {
    Aufbau() {
        aufnahme(id);
        for (Spur spur : alleSpuren)
            schreiber[spur] =
                std::make_unique<StueckSchreiber>(spur, id, tresor, ablage, nullptr, 0, 100000000u);
        eingang = std::make_unique<Eingang>(
            0.0,
            std::map<Spur, StueckSchreiber*>{{Spur::system, schreiber[Spur::system].get()},
                                             {Spur::mic, schreiber[Spur::mic].get()}},
            [this](Spur spur, std::string grund) { geplant.emplace_back(spur, grund); });
    }
    // A buffer of `frames` whose hand-over time puts the track's end `fehlt` frames behind the clock.
    void puffer(Spur spur, std::uint32_t frames, double t, float pegel = 0.5f) {
        eingang->verarbeiten(spur, testton::sinus(kanaele(spur), frames, 440.0, 0, pegel), t);
    }
    // The time at which a buffer of `frames` leaves exactly `fehlt` frames missing.
    double zeitFuer(Spur spur, std::uint32_t frames, std::int64_t fehlt) const {
        return (double(geschrieben(spur) + frames + fehlt) + 0.5) / 48000.0;
    }
    std::int64_t geschrieben(Spur spur) const { return schreiber.at(spur)->geschrieben(); }

    std::map<Spur, std::unique_ptr<StueckSchreiber>> schreiber;
    std::unique_ptr<Eingang> eingang;
    std::vector<std::pair<Spur, std::string>> geplant;
};

}  // namespace

TEST(Eingang, AnlaufUndLueckenschwelle) {
    Aufbau a;
    a.puffer(Spur::mic, 4800, 0.35);
    EXPECT_EQ(a.geschrieben(Spur::mic), 16800);  // 12000 frames of silence before it
    EXPECT_EQ(a.log.zaehle("Anlauf mic: 250 ms Stille vorn"), 1);
    EXPECT_TRUE(a.eingang->luecken().empty());

    struct Fall {
        std::int64_t fehlt;
        bool luecke;
    } faelle[] = {{12000, false}, {1, false}, {12001, true}};
    for (const auto& f : faelle) {
        const auto vorher = a.geschrieben(Spur::mic);
        const auto luecken = a.eingang->luecken().size();
        a.puffer(Spur::mic, 4800, a.zeitFuer(Spur::mic, 4800, f.fehlt));
        EXPECT_EQ(a.eingang->luecken().size(), luecken + (f.luecke ? 1 : 0)) << f.fehlt;
        if (f.luecke) {
            EXPECT_EQ(a.geschrieben(Spur::mic), vorher + 4800 + f.fehlt);
            EXPECT_EQ(a.eingang->luecken().back(), (Luecke{"mic", vorher * 1000 / 48000, 250, "Aussetzer"}));
            EXPECT_EQ(a.log.zaehle("Lücke mic bei "), 1);
            EXPECT_EQ(a.log.zaehle(": 250 ms (Aussetzer), mit Stille gefüllt"), 1);
        } else {
            EXPECT_EQ(a.geschrieben(Spur::mic), vorher + 4800);
        }
    }
    // The lag below the threshold added up and was filled as part of that one gap: the track is on time.
    const double jetzt = a.zeitFuer(Spur::mic, 4800, 0);
    a.puffer(Spur::mic, 4800, jetzt);
    EXPECT_EQ(a.eingang->luecken().size(), 1u);
}

TEST(Eingang, FrischerGrundSenktDieSchwelle) {
    Aufbau a;
    a.puffer(Spur::mic, 4800, 0.1);
    a.eingang->grundSetzen(Spur::mic, "Eingabegerät gewechselt", 0.5);
    a.puffer(Spur::mic, 4800, a.zeitFuer(Spur::mic, 4800, 481));  // about 1 s after the rebuild
    ASSERT_EQ(a.eingang->luecken().size(), 1u);
    EXPECT_EQ(a.eingang->luecken()[0], (Luecke{"mic", 100, 10, "Eingabegerät gewechselt"}));
    // More than 2 s later the reason has expired: 481 missing frames are no gap any more.
    a.schreiber[Spur::mic]->stille(std::int64_t(2.6 * 48000) - a.geschrieben(Spur::mic) - 4800);
    a.puffer(Spur::mic, 4800, a.zeitFuer(Spur::mic, 4800, 0));
    a.puffer(Spur::mic, 4800, a.zeitFuer(Spur::mic, 4800, 481));
    EXPECT_EQ(a.eingang->luecken().size(), 1u);
}

TEST(Eingang, GehaeufteAussetzerPlanenEinenNeuaufbau) {
    struct Fall {
        std::vector<double> zeiten;
        bool neuaufbau;
    } faelle[] = {{{10.0, 11.0, 12.9}, true}, {{10.0, 11.5, 13.0}, false}};
    for (const auto& f : faelle) {
        Aufbau a;
        a.puffer(Spur::system, 4800, 0.1);
        for (double t : f.zeiten) {
            // The track is on time until half a second before each of these times, then has a hole.
            a.schreiber[Spur::system]->stille(std::int64_t((t - 0.5) * 48000) - a.geschrieben(Spur::system));
            a.puffer(Spur::system, 4800, t);
        }
        EXPECT_EQ(a.eingang->luecken().size(), f.zeiten.size());
        ASSERT_EQ(a.geplant.size(), f.neuaufbau ? 1u : 0u);
        if (f.neuaufbau) {
            EXPECT_EQ(a.geplant[0],
                      (std::pair<Spur, std::string>{Spur::system, "Systemton: Aussetzer gehäuft"}));
        }
    }
}

TEST(Eingang, StilleUndPegel) {
    Aufbau a;
    a.puffer(Spur::mic, 4800, 0.1, 0.0f);  // all zeros
    EXPECT_EQ(a.eingang->pegel().mic, 0.0f);
    EXPECT_EQ(a.eingang->stille().tonSumme, 0.0);

    struct Fall {
        float spitze, pegel;
    } faelle[] = {{1.0f, 1.0f}, {0.1f, 2.0f / 3.0f}, {0.001f, 0.0f}};
    double t = 0.1;
    for (const auto& f : faelle) {
        t += 0.1;
        TonPuffer p(spurFormat(2), 4800);
        p.kanal(1)[7] = -f.spitze;
        a.eingang->verarbeiten(Spur::system, p, t);
        EXPECT_NEAR(a.eingang->pegel().system, f.pegel, 1e-5) << f.spitze;
    }
    a.puffer(Spur::system, 4800, t += 0.1);
    a.puffer(Spur::mic, 4800, t);
    EXPECT_EQ(a.eingang->stille().sekunden, 0.0);
    for (int i = 0; i < 100; ++i) {
        t += 0.1;
        a.puffer(Spur::system, 4800, t, 0.0f);
        a.puffer(Spur::mic, 4800, t, 0.0f);
    }
    EXPECT_NEAR(a.eingang->stille().sekunden, 10.0, 1e-9);
    // Audible: the buffer with one full-scale sample (-40 dB RMS) and the two tones.
    EXPECT_NEAR(a.eingang->stille().tonSumme, 0.3, 1e-9);
    EXPECT_EQ(a.eingang->stilleBericht(),
              "Stille: am Ende 10 s, hörbar System 0 s, Mikrofon 0 s, lautester Puffer -9 dB");
    a.eingang->beenden();
    EXPECT_EQ(a.eingang->pegel(), Pegel{});
}

TEST(Eingang, MikrofonschwelleFolgtDemGrundrauschen) {
    Aufbau a;
    double t = 0;
    // A steady hum of -40 dB: the floor follows it, so after a while it no longer counts as sound.
    for (int i = 0; i < 100; ++i) a.puffer(Spur::mic, 4800, t += 0.1, 0.01f * float(M_SQRT2));
    const double summe = a.eingang->stille().tonSumme;
    EXPECT_LT(summe, 0.5);
    a.puffer(Spur::mic, 4800, t += 0.1, 0.5f);  // speech well above it
    EXPECT_NEAR(a.eingang->stille().tonSumme, summe + 0.1, 1e-9);
}

TEST(Eingang, PauseZaehltNichtAlsLueckeUndDiePegelRuhen) {
    Aufbau a;
    a.puffer(Spur::mic, 4800, 0.1);
    a.puffer(Spur::system, 4800, 0.1);
    EXPECT_GT(a.eingang->pegel().system, 0.8f);
    a.eingang->pausieren(0.1);
    EXPECT_EQ(a.eingang->pegel(), Pegel{}) << "nothing is recorded: no track may look as if it were";
    a.eingang->pausieren(5.0);  // a second pause does nothing
    a.puffer(Spur::mic, 4800, 10.0);
    a.puffer(Spur::system, 4800, 10.0);
    EXPECT_EQ(a.geschrieben(Spur::mic), 4800);
    EXPECT_EQ(a.eingang->pegel(), Pegel{});
    a.eingang->fortsetzen(20.1);
    a.eingang->fortsetzen(21.0);
    a.puffer(Spur::mic, 4800, 20.2);
    EXPECT_GT(a.eingang->pegel().mic, 0.8f);
    EXPECT_TRUE(a.eingang->luecken().empty());
    EXPECT_NEAR(a.eingang->dauer(30.1), 10.1, 1e-9);
    EXPECT_EQ(a.log.zaehle("Pause"), 1);
    EXPECT_EQ(a.log.zaehle("weiter"), 1);
}

TEST(Eingang, UnwandelbaresFormatWirdVerworfenUndEinmalGemeldet) {
    Aufbau a;
    a.puffer(Spur::mic, 4800, 0.1);
    for (int i = 0; i < 5; ++i)
        a.eingang->verarbeiten(Spur::mic, TonPuffer(TonFormat{0.0, 3, true}, 480), 0.2 + 0.1 * i);
    EXPECT_EQ(a.geschrieben(Spur::mic), 4800);
    EXPECT_EQ(a.log.zaehle("Puffer verworfen"), 1);
    a.puffer(Spur::mic, 4800, 1.0);  // the clock fills the dropped time as one gap
    ASSERT_EQ(a.eingang->luecken().size(), 1u);
    EXPECT_EQ(a.eingang->luecken()[0].grund, "Aussetzer");
}

namespace {
struct Abnehmer : TonAbnehmer {
    std::vector<std::pair<Spur, std::int64_t>> erhalten;
    void ton(Spur spur, const TonPuffer& p, std::int64_t ab) override {
        EXPECT_EQ(p.format(), spurFormat(kanaele(spur)));
        erhalten.emplace_back(spur, ab);
    }
};
}  // namespace

TEST(Eingang, AbnehmerBekommtGewandeltenTonMitPosition) {
    Aufbau a;
    auto abnehmer = std::make_shared<Abnehmer>();
    a.eingang->setzeAbnehmer(abnehmer);
    std::vector<float> d(4410 * 2, 0.1f);
    a.eingang->verarbeiten(Spur::mic, TonPuffer::ausVerschraenkt(TonFormat{44100.0, 2, true}, d.data(), 4410),
                           0.35);
    a.eingang->pausieren(0.4);
    a.puffer(Spur::mic, 4800, 0.5);
    ASSERT_EQ(abnehmer->erhalten.size(), 1u);
    EXPECT_EQ(abnehmer->erhalten[0].first, Spur::mic);
    EXPECT_GT(abnehmer->erhalten[0].second, 11000);  // after the lead-in silence
}
