// The auto-stop: when a silent recording is asked about, stopped, or goes on.

#include <gtest/gtest.h>

#include "app/ModellAufbau.h"
#include "app/modell/Buehne.h"

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;

namespace {

void stille(Buehne& b, double sekunden, double ton = 0) {
    std::lock_guard s(b.rekorder->sperre);
    b.rekorder->stille = StilleStand{sekunden, ton};
}

}  // namespace

TEST(Autostopp, RechenbeispielFrageWeiterUndNeueFrage) {
    Buehne b;
    b.starten();
    stille(b, 299.9);
    b.vorstellen(100ms);
    EXPECT_FALSE(b.modell->autostoppBis());
    stille(b, 300);
    b.vorstellen(100ms);
    ASSERT_TRUE(b.modell->autostoppBis());
    EXPECT_EQ(b.modell->autostoppMinuten(), 5);
    EXPECT_EQ(*b.modell->autostoppBis(), b.welt.uhr->jetzt() + 60s);
    stille(b, 320);
    b.modell->autostoppWeiter("Weiter aufnehmen");
    EXPECT_FALSE(b.modell->autostoppBis());
    stille(b, 619);
    b.vorstellen(100ms);
    EXPECT_FALSE(b.modell->autostoppBis());
    stille(b, 620);
    b.vorstellen(100ms);
    ASSERT_TRUE(b.modell->autostoppBis());
    EXPECT_EQ(b.modell->autostoppMinuten(), 10);
    const auto zeilen = b.welt.protokoll();
    EXPECT_NE(std::find(zeilen.begin(), zeilen.end(), "Autostopp: 300 s still, frage (Countdown 60 s)"),
              zeilen.end());
    EXPECT_NE(std::find(zeilen.begin(), zeilen.end(), "Autostopp: bleibt an (Weiter aufnehmen)"),
              zeilen.end());
}

TEST(Autostopp, WiederTonAbZweiSekunden) {
    Buehne b;
    b.starten();
    stille(b, 300, 10.0);
    b.vorstellen(100ms);
    ASSERT_TRUE(b.modell->autostoppBis());
    stille(b, 0.5, 11.9);
    b.vorstellen(100ms);
    EXPECT_TRUE(b.modell->autostoppBis());
    stille(b, 0.5, 12.0);
    b.vorstellen(100ms);
    EXPECT_FALSE(b.modell->autostoppBis());
    const auto zeilen = b.welt.protokoll();
    EXPECT_NE(std::find(zeilen.begin(), zeilen.end(), "Autostopp: bleibt an (wieder Ton)"), zeilen.end());
}

TEST(Autostopp, PauseBeendetDieFrageUndWirdNieGefragt) {
    Buehne b;
    b.starten();
    stille(b, 400);
    b.vorstellen(100ms);
    ASSERT_TRUE(b.modell->autostoppBis());
    b.modell->pause();
    EXPECT_FALSE(b.modell->autostoppBis());
    stille(b, 2000);
    b.vorstellen(2s);
    EXPECT_FALSE(b.modell->autostoppBis());
    const auto zeilen = b.welt.protokoll();
    EXPECT_NE(std::find(zeilen.begin(), zeilen.end(), "Autostopp: bleibt an (Pause)"), zeilen.end());
}

TEST(Autostopp, FristAbgelaufenBeendetEinmal) {
    Buehne b([](ModellAufbau& w) { w.vorgaben->setze("autostoppCountdown", 90); });
    b.starten();
    stille(b, 300);
    b.vorstellen(100ms);
    ASSERT_TRUE(b.modell->autostoppBis());
    b.vorstellen(89s);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::laeuft);
    b.vorstellen(2s);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::ruhe);
    EXPECT_EQ(b.rekorder->zaehle("beenden"), 1u);
    const auto zeilen = b.welt.protokoll();
    EXPECT_EQ(std::count(zeilen.begin(), zeilen.end(), "Autostopp: keine Reaktion, Aufnahme wird beendet"),
              1);
}

TEST(Autostopp, TonNachDemWeiterZaehltVonVorn) {
    Buehne b;
    b.starten();
    stille(b, 300);
    b.vorstellen(100ms);
    stille(b, 320);
    b.modell->autostoppWeiter("Weiter aufnehmen");
    // Sound came back: the silence count starts again, and the answered 320 s no longer count.
    stille(b, 4, 30);
    b.vorstellen(100ms);
    stille(b, 299.9, 30);
    b.vorstellen(100ms);
    EXPECT_FALSE(b.modell->autostoppBis());
    stille(b, 300, 30);
    b.vorstellen(100ms);
    ASSERT_TRUE(b.modell->autostoppBis());
    EXPECT_EQ(b.modell->autostoppMinuten(), 5);
}

TEST(Autostopp, FrageUndAntwortenAmHinweis) {
    Buehne b([](ModellAufbau& w) { w.vorgaben->setze("autostoppCountdown", 90); });
    b.starten();
    stille(b, 300);
    b.vorstellen(100ms);
    ASSERT_EQ(b.hinweise->fragen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 90}}));
    EXPECT_EQ(*b.modell->autostoppBis(), b.welt.uhr->jetzt() + 90s);
    EXPECT_TRUE(b.geloggt("Autostopp: 300 s still, frage (Countdown 90 s)"));
    const int wegVorher = b.hinweise->weg;
    b.modell->autostoppWeiter("Weiter aufnehmen");
    EXPECT_EQ(b.hinweise->weg, wegVorher + 1);
    b.modell->autostoppWeiter("Weiter aufnehmen");  // no question open: nothing
    b.modell->autostoppBeenden();
    b.welt.ruhe(*b.modell);
    EXPECT_EQ(b.hinweise->weg, wegVorher + 1);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::laeuft);

    // The stop answer ends the recording once.
    stille(b, 900);
    b.vorstellen(100ms);
    ASSERT_EQ(b.hinweise->fragen.size(), 2u);
    EXPECT_EQ(b.hinweise->fragen[1].first, 15);
    b.modell->autostoppBeenden();
    b.modell->autostoppBeenden();
    b.welt.ruhe(*b.modell);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::ruhe);
    EXPECT_EQ(b.rekorder->zaehle("beenden"), 1u);
    EXPECT_TRUE(b.geloggt("Autostopp: beendet auf Wunsch"));
}

TEST(Autostopp, OffeneFrageLaeuftNachDemAbschaltenZuEnde) {
    Buehne b;
    b.starten();
    stille(b, 300);
    b.vorstellen(100ms);
    ASSERT_TRUE(b.modell->autostoppBis());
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
            stille(b, fall.fragtAb - 0.1);
            b.vorstellen(100ms);
            EXPECT_FALSE(b.modell->autostoppBis()) << fall.name;
        }
        stille(b, fall.fragtAb > 0 ? fall.fragtAb : 1e7);
        b.vorstellen(100ms);
        EXPECT_EQ(b.modell->autostoppBis().has_value(), fall.fragtAb > 0) << fall.name;
        if (fall.fragtAb > 0) {
            EXPECT_EQ(b.modell->autostoppMinuten(), fall.minuten) << fall.name;
        }
    }
}
