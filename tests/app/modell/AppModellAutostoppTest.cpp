// The auto-stop: when a silent recording is asked about, stopped, or goes on.

#include <gtest/gtest.h>

#include "app/ModellAufbau.h"
#include "app/modell/Buehne.h"

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;

namespace {

// `sekunden` is the current silence and `ton` the sound heard so far. The recorder's lock is held
// so that both change together.
void stille(Buehne& b, double sekunden, double ton = 0) {
    std::lock_guard s(b.rekorder->sperre);
    b.rekorder->stille = StilleStand{sekunden, ton};
}

// Starts a recording that is silent for `sekunden` and is asked whether it may stop.
void gefragt(Buehne& b, double sekunden = 300) {
    b.starten();
    stille(b, sekunden);
    b.vorstellen(100ms);
    // On failure this leaves only the helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end
    // the test as well.
    ASSERT_TRUE(b.modell->autostoppBis());
}

}  // namespace

TEST(Autostopp, StilleUndTonInFolge) {
    // One step: the recorder reports `stille` seconds of silence after `ton` seconds of sound,
    // then 100 ms pass, or the open question is answered "Weiter aufnehmen". After it a question
    // is open or not; `gefragtMinuten`: it was asked just now, about that many minutes, with the
    // countdown of 60 s.
    struct Schritt {
        double stille;
        double ton = 0;
        bool weiter = false;
        bool frageOffen = false;
        std::int64_t gefragtMinuten = 0;
    };
    struct Fall {
        std::string name;
        std::vector<Schritt> schritte;
        std::vector<std::string> zeilen;
    };
    // The limit is 300 s. Answering at 320 s moves the next question to 320 + 300 = 620 s, shown
    // as 10 whole minutes. In the second case the question opens at 10 s of sound: 11.9 s is 1.9 s
    // more and leaves it open, 12 s is the full two seconds and closes it.
    const std::vector<Fall> faelle = {
        {"Rechenbeispiel: Frage, Weiter, neue Frage nach der doppelten Stille",
         {{.stille = 299.9},
          {.stille = 300, .frageOffen = true, .gefragtMinuten = 5},
          {.stille = 320, .weiter = true},
          {.stille = 619},
          {.stille = 620, .frageOffen = true, .gefragtMinuten = 10}},
         {"Autostopp: 300 s still, frage (Countdown 60 s)", "Autostopp: bleibt an (Weiter aufnehmen)"}},
        {"wieder Ton ab zwei Sekunden",
         {{.stille = 300, .ton = 10, .frageOffen = true, .gefragtMinuten = 5},
          {.stille = 0.5, .ton = 11.9, .frageOffen = true},
          {.stille = 0.5, .ton = 12}},
         {"Autostopp: bleibt an (wieder Ton)"}},
        // Sound came back: the silence count starts again, and the answered 320 s no longer count.
        {"Ton nach dem Weiter zählt von vorn",
         {{.stille = 300, .frageOffen = true, .gefragtMinuten = 5},
          {.stille = 320, .weiter = true},
          {.stille = 4, .ton = 30},
          {.stille = 299.9, .ton = 30},
          {.stille = 300, .ton = 30, .frageOffen = true, .gefragtMinuten = 5}},
         {}},
    };
    for (const Fall& fall : faelle) {
        Buehne b;
        b.starten();
        for (std::size_t i = 0; i < fall.schritte.size(); ++i) {
            const Schritt& s = fall.schritte[i];
            const std::string wo = fall.name + ", Schritt " + std::to_string(i + 1);
            stille(b, s.stille, s.ton);
            if (s.weiter) {
                // The answer takes effect without the clock moving, so the check below sees the
                // question closed by the call itself.
                b.modell->autostoppWeiter("Weiter aufnehmen");
            } else {
                b.vorstellen(100ms);
            }
            EXPECT_EQ(b.modell->autostoppBis().has_value(), s.frageOffen) << wo;
            // The second condition keeps an empty optional from being read if the check above has
            // already failed.
            if (s.gefragtMinuten > 0 && b.modell->autostoppBis()) {
                EXPECT_EQ(b.modell->autostoppMinuten(), s.gefragtMinuten) << wo;
                // Exact, because the question came up in the tick just run and nothing of the
                // countdown has passed yet.
                EXPECT_EQ(*b.modell->autostoppBis(), b.welt.uhr->jetzt() + 60s) << wo;
            }
        }
        // An empty list leaves the log unchecked for that case.
        for (const auto& zeile : fall.zeilen) EXPECT_TRUE(b.geloggt(zeile)) << fall.name << ": " << zeile;
    }
}

TEST(Autostopp, PauseBeendetDieFrageUndWirdNieGefragt) {
    Buehne b;
    ASSERT_NO_FATAL_FAILURE(gefragt(b, 400));
    b.modell->pause();
    EXPECT_FALSE(b.modell->autostoppBis());
    // Far beyond the limit, so that only the pause can be what keeps the question away.
    stille(b, 2000);
    b.vorstellen(2s);
    EXPECT_FALSE(b.modell->autostoppBis());
    EXPECT_TRUE(b.geloggt("Autostopp: bleibt an (Pause)"));
}

// With the countdown set to 90 s the recording still runs after 89 s and has ended after 91 s.
TEST(Autostopp, FristAbgelaufenBeendetEinmal) {
    Buehne b([](ModellAufbau& w) { w.vorgaben->setze("autostoppCountdown", 90); });
    ASSERT_NO_FATAL_FAILURE(gefragt(b));
    b.vorstellen(89s);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::laeuft);
    b.vorstellen(2s);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::ruhe);
    EXPECT_EQ(b.rekorder->zaehle("beenden"), 1u);
    const auto zeilen = b.welt.protokoll();
    // Counted rather than just found: the tick that follows the deadline must not end the
    // recording a second time.
    EXPECT_EQ(std::count(zeilen.begin(), zeilen.end(), "Autostopp: keine Reaktion, Aufnahme wird beendet"),
              1);
}

TEST(Autostopp, FrageUndAntwortenAmHinweis) {
    Buehne b([](ModellAufbau& w) { w.vorgaben->setze("autostoppCountdown", 90); });
    ASSERT_NO_FATAL_FAILURE(gefragt(b));
    // The pair holds the minutes of silence and the seconds of the countdown, so the notice
    // receives the 90 s that were set and not the usual 60.
    ASSERT_EQ(b.hinweise->fragen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 90}}));
    EXPECT_EQ(*b.modell->autostoppBis(), b.welt.uhr->jetzt() + 90s);
    EXPECT_TRUE(b.geloggt("Autostopp: 300 s still, frage (Countdown 90 s)"));
    const int wegVorher = b.hinweise->weg;
    b.modell->autostoppWeiter("Weiter aufnehmen");
    EXPECT_EQ(b.hinweise->weg, wegVorher + 1);
    b.modell->autostoppWeiter("Weiter aufnehmen");  // no question open: nothing
    // With no question open, this must not stop the recording.
    b.modell->autostoppBeenden();
    b.welt.ruhe(*b.modell);
    EXPECT_EQ(b.hinweise->weg, wegVorher + 1);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::laeuft);

    // The stop answer ends the recording once.
    stille(b, 900);
    b.vorstellen(100ms);
    ASSERT_EQ(b.hinweise->fragen.size(), 2u);
    // The answer at 300 s put the next question at 600 s; 900 s is past that and is shown as 15
    // minutes.
    EXPECT_EQ(b.hinweise->fragen[1].first, 15);
    b.modell->autostoppBeenden();
    // The second tap finds the question already answered and must not reach the recorder.
    b.modell->autostoppBeenden();
    b.welt.ruhe(*b.modell);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::ruhe);
    EXPECT_EQ(b.rekorder->zaehle("beenden"), 1u);
    EXPECT_TRUE(b.geloggt("Autostopp: beendet auf Wunsch"));
}

// Switching the feature off prevents new questions but does not withdraw an open one: it is still
// there after 30 s and ends the recording once the 60 s are over, here after 61 s.
TEST(Autostopp, OffeneFrageLaeuftNachDemAbschaltenZuEnde) {
    Buehne b;
    ASSERT_NO_FATAL_FAILURE(gefragt(b));
    b.welt.vorgaben->setze("autostopp", false);
    b.vorstellen(30s);
    EXPECT_TRUE(b.modell->autostoppBis());
    b.vorstellen(31s);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::ruhe);
    EXPECT_FALSE(b.modell->autostoppBis());
}

TEST(Autostopp, EinstellungenUndGrenzen) {
    struct Fall {
        std::string name;
        std::function<void(Vorgaben&)> setzen;
        double fragtAb;  // s of silence; 0: never
        std::int64_t minuten;
    };
    // Zero and negative minutes fall back to 5. Fractions are allowed: 0.5 asks after 30 s but is
    // shown as 1 minute. A huge value is taken as it is, so the question does not come.
    const std::vector<Fall> faelle = {
        {"aus", [](Vorgaben& v) { v.setze("autostopp", false); }, 0, 0},
        {"Minuten 0", [](Vorgaben& v) { v.setze("autostoppMinuten", 0); }, 300, 5},
        {"Minuten negativ", [](Vorgaben& v) { v.setze("autostoppMinuten", -3); }, 300, 5},
        {"Minuten 2", [](Vorgaben& v) { v.setze("autostoppMinuten", 2); }, 120, 2},
        {"Minuten 0,5", [](Vorgaben& v) { v.setze("autostoppMinuten", 0.5); }, 30, 1},
        {"Minuten riesig", [](Vorgaben& v) { v.setze("autostoppMinuten", 1e300); }, 0, 0},
    };
    for (const auto& fall : faelle) {
        Buehne b([&](ModellAufbau& w) { fall.setzen(*w.vorgaben); });
        b.starten();
        if (fall.fragtAb > 0) {
            // Just below the limit there must be no question yet, which pins the threshold from
            // both sides.
            stille(b, fall.fragtAb - 0.1);
            b.vorstellen(100ms);
            EXPECT_FALSE(b.modell->autostoppBis()) << fall.name;
        }
        // Cases that never ask are tried with 1e7 s, about 115 days of silence.
        stille(b, fall.fragtAb > 0 ? fall.fragtAb : 1e7);
        b.vorstellen(100ms);
        EXPECT_EQ(b.modell->autostoppBis().has_value(), fall.fragtAb > 0) << fall.name;
        if (fall.fragtAb > 0) {
            EXPECT_EQ(b.modell->autostoppMinuten(), fall.minuten) << fall.name;
        }
    }
}
