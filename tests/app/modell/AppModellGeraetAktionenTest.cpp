// The actions on on-device work: its default and choice, cancelled work and hand-over.

#include <gtest/gtest.h>

#include "app/ModellAufbau.h"
#include "app/modell/Buehne.h"

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;

TEST(GeraetAktionen, StandardUndWaehlbar) {
    struct Fall {
        std::string name;
        std::optional<Ich::Wege> wege;
        bool standard;
        bool waehlbar;
    };
    // The order given to wegeMit matters: the first way is the default. So {server, geraet} starts
    // on the server and {geraet, server} on the device, unless nurGeraet overrides it.
    Ich::Wege nur = wegeMit({"geraet"});
    nur.nurGeraet = true;
    nur.nutzerWaehlt = true;
    Ich::Wege wahl = wegeMit({"server", "geraet"});
    wahl.nutzerWaehlt = true;
    Ich::Wege wahlOhneGeraet = wegeMit({"server"});
    wahlOhneGeraet.nutzerWaehlt = true;
    Ich::Wege geraetZuerst = wegeMit({"geraet", "server"});
    Ich::Wege nurOhneWahl = nur;
    nurOhneWahl.nutzerWaehlt = false;
    Ich::Wege nurMitServerStandard = wegeMit({"server", "geraet"});
    nurMitServerStandard.nurGeraet = true;
    // Just one row is selectable. It takes nutzerWaehlt, the device among the ways and nurGeraet
    // unset; the neighbouring rows show waehlbar turning false when one of these is missing.
    const std::vector<Fall> faelle = {
        {"nur Gerät", nur, true, false},
        {"nur Gerät ohne Wahl", nurOhneWahl, true, false},
        {"nur Gerät, Standard Server", nurMitServerStandard, true, false},
        {"Wahl, Standard Server", wahl, false, true},
        {"Wahl ohne Gerät", wahlOhneGeraet, false, false},
        {"Standard Gerät ohne Wahl", geraetZuerst, true, false},
        {"ohne Wege", std::nullopt, false, false},
    };
    for (const auto& fall : faelle) {
        Buehne b([&](ModellAufbau& w) { kontoMit(w, fall.wege); });
        EXPECT_EQ(b.modell->geraetStandard(), fall.standard) << fall.name;
        EXPECT_EQ(b.modell->geraetWaehlbar(), fall.waehlbar) << fall.name;
    }
}

namespace {

// Builds a record finished on this computer and routed to the device. stellen runs last, so it can
// alter or even remove what was preset. The fixed start time makes the order depend only on what a
// test adds.
Aufnahme geraetAufnahme(const std::string& id, std::function<void(Aufnahme&)> stellen) {
    Aufnahme a(id, id, Zeitpunkt(std::chrono::seconds(1'700'000'000)), {"system", "mic"});
    a.weg = "geraet";
    a.geraet = GeraetStand{};
    a.lokalFertig = true;
    stellen(a);
    return a;
}

}  // namespace

TEST(GeraetAktionen, UnterbrochenUndAktionen) {
    Ich::Wege wahl = wegeMit({"server", "geraet"});
    Buehne b([&](ModellAufbau& w) {
        kontoMit(w, wahl);
        w.geraet = std::make_shared<MerkGeraet>(w.ereignisse);
        w.ablage->neu(geraetAufnahme("abgebrochen", [](Aufnahme& a) { a.geraet->abgebrochen = true; }));
        // abgebrochen alone is not enough: work that is also finished, or already handed to the
        // server, no longer counts as interrupted. Of the four records one remains.
        w.ablage->neu(geraetAufnahme("fertig", [](Aufnahme& a) {
            a.geraet->abgebrochen = true;
            a.geraet->fertig = true;
        }));
        w.ablage->neu(geraetAufnahme("uebergeben", [](Aufnahme& a) {
            a.geraet->abgebrochen = true;
            a.geraet->anServer = "server";
        }));
        w.ablage->neu(geraetAufnahme("laeuft", [](Aufnahme&) {}));
    });
    const auto liste = b.modell->unterbrochen();
    ASSERT_EQ(liste.size(), 1u);
    EXPECT_EQ(liste[0].id, "abgebrochen");

    b.modell->geraetAbbrechen();
    b.modell->geraetFortsetzen(liste[0]);
    b.modell->modelleLaden();
    b.modell->geraetAnServer(liste[0]);
    // A copy of the same record whose sound must not go to the server. Its hand-over is refused,
    // so the count for this id stays at 1 after two requests.
    Aufnahme hierBleiben = liste[0];
    hierBleiben.tonAnServer = false;
    b.modell->geraetAnServer(hierBleiben);
    // The events are counted only after this, when work started by the actions has settled.
    b.welt.ruhe(*b.modell);
    EXPECT_EQ(b.welt.ereignisse.zaehle("geraet.abbrechen"), 1u);
    EXPECT_EQ(b.welt.ereignisse.zaehle("geraet.fortsetzen abgebrochen"), 1u);
    EXPECT_EQ(b.welt.ereignisse.zaehle("geraet.modelle"), 1u);
    EXPECT_EQ(b.welt.ereignisse.zaehle("geraet.anServer abgebrochen server"), 1u);
}

TEST(GeraetAktionen, FortsetzenZeigtDieArbeitSobaldSieBeginnt) {
    Buehne b([&](ModellAufbau& w) {
        kontoMit(w, wegeMit({"server", "geraet"}));
        w.geraet = std::make_shared<MerkGeraet>(w.ereignisse);
        w.ablage->neu(geraetAufnahme("abgebrochen", [](Aufnahme& a) { a.geraet->abgebrochen = true; }));
    });
    GeraetAnzeige laeuft;
    laeuft.aufnahmeId = "abgebrochen";
    laeuft.stufe = GeraetStufe::ton;
    {
        // The refresh right after the click comes before the queue's first progress.
        std::lock_guard sperre(b.welt.geraet->sperre);
        // The first query finds nothing and the second finds work. The half-second timer must
        // therefore start with the click even though the first answer is empty, or the progress
        // would wait for a regular refresh.
        b.welt.geraet->anzeigen = {std::nullopt, laeuft};
    }
    b.modell->geraetFortsetzen(b.modell->unterbrochen().at(0));
    b.welt.ruhe(*b.modell);
    EXPECT_FALSE(b.modell->geraetAnzeige());
    // One half-second step. The regular 2 s tick is not due yet, so the second answer can only
    // come from the fast timer.
    b.welt.vorstellen(*b.modell, 500ms);
    EXPECT_EQ(b.modell->geraetAnzeige(), laeuft);
}

TEST(GeraetAktionen, UnterbrochenNeuesteZuerstNurAufDiesemComputer) {
    Buehne b([&](ModellAufbau& w) {
        // The records are stored with +0 s, +3600 s and +60 s, so the expected neu, mitte, alt is
        // neither the order of storing nor its reverse.
        auto abgebrochen = [](std::chrono::seconds spaeter) {
            return [spaeter](Aufnahme& a) {
                a.geraet->abgebrochen = true;
                a.beginn += spaeter;
            };
        };
        w.ablage->neu(geraetAufnahme("alt", abgebrochen(0s)));
        w.ablage->neu(geraetAufnahme("neu", abgebrochen(3600s)));
        w.ablage->neu(geraetAufnahme("mitte", abgebrochen(60s)));
        // Cancelled work of a record that is not (or no longer) on this computer's route.
        w.ablage->neu(geraetAufnahme("serverweg", [](Aufnahme& a) {
            a.weg.reset();
            a.geraet->abgebrochen = true;
        }));
        // Routed to the device but without any state: the filter has to notice that before it
        // reads abgebrochen.
        w.ablage->neu(geraetAufnahme("ohneStand", [](Aufnahme& a) { a.geraet.reset(); }));
    });
    std::vector<std::string> ids;
    for (const auto& a : b.modell->unterbrochen()) ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"neu", "mitte", "alt"}));
}

TEST(GeraetAktionen, AbgabeNurMitServerweg) {
    Ich::Wege nurGeraet = wegeMit({"geraet"});
    Buehne b([&](ModellAufbau& w) {
        kontoMit(w, nurGeraet);
        w.geraet = std::make_shared<MerkGeraet>(w.ereignisse);
    });
    b.modell->geraetAnServer(geraetAufnahme("a", [](Aufnahme&) {}));
    // Without an account there are no ways to look at, which has to lead to the same refusal.
    Buehne ohneKonto([&](ModellAufbau& w) { w.geraet = std::make_shared<MerkGeraet>(w.ereignisse); });
    ohneKonto.modell->geraetAnServer(geraetAufnahme("a", [](Aufnahme&) {}));
    // A count of zero means something only once both models have settled; a call still under way
    // would be missed.
    b.welt.ruhe(*b.modell);
    ohneKonto.welt.ruhe(*ohneKonto.modell);
    EXPECT_EQ(b.welt.ereignisse.zaehle("geraet.anServer a server"), 0u);
    EXPECT_EQ(ohneKonto.welt.ereignisse.zaehle("geraet.anServer a server"), 0u);
}
