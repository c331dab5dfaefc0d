/*
 * Checks which field changes the app model announces, what else its setters set off, how often its
 * timed refresh runs, and what becomes of background jobs whose model is destroyed first. A
 * ModellAufbau is built before the model it creates, so that world goes after the model. Accounts
 * and tokens are put in place before the model starts. From there ruhe lets pending work settle
 * and vorstellen moves the test clock, and results are read from signals, call counters and
 * recorded events.
 */
#include <atomic>

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QThread>

#include "app/ModellAufbau.h"

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;

namespace {

// One row per field. The loop runs gleich first and anders second on the same model, so gleich
// must assign what the field holds at that moment.
struct Zuweisung {
    AppModell::Feld feld;
    std::function<void(AppModell&)> gleich;  // assigns the value the field already holds
    std::function<void(AppModell&)> anders;  // assigns a different value
    bool immer;                              // notifies also on the same value
};

Termin termin(std::string id) {
    Termin t;
    t.id = std::move(id);
    t.title = "Runde";
    return t;
}

}  // namespace

TEST(AppModellFelder, MeldenNurBeiAenderungAusserDenSechsOhneGleichheit) {
    using F = AppModell::Feld;
    Konto k{"https://a.example/", "1", {}, {}, {}, {}, {}};
    // The literals in the gleich column (nullopt, 0, an empty text or list) must match the settled
    // start state; change a start value and its row has to follow. For aufnahmen and stand the
    // other value is {}, which may equal what is held. That is enough there, because these fields
    // announce equal values too.
    const std::vector<Zuweisung> tabelle = {
        {F::server, [](AppModell& m) { m.setzeServer(m.server()); },
         [](AppModell& m) { m.setzeServer("https://n/"); }, false},
        {F::konten, [](AppModell& m) { m.setzeKonten(m.konten()); },
         [k](AppModell& m) { m.setzeKonten({k}); }, false},
        {F::aktivId, [](AppModell& m) { m.setzeAktivId(m.aktivId()); },
         [](AppModell& m) { m.setzeAktivId("x"); }, false},
        {F::token, [](AppModell& m) { m.setzeToken(std::nullopt); }, [](AppModell& m) { m.setzeToken("t"); },
         false},
        {F::ich, [](AppModell& m) { m.setzeIch(std::nullopt); },
         [](AppModell& m) { m.setzeIch(ichMit("1")); }, true},
        {F::abmeldenFrage, [](AppModell& m) { m.setzeAbmeldenFrage(std::nullopt); },
         [k](AppModell& m) { m.setzeAbmeldenFrage(k); }, false},
        {F::hinweis, [](AppModell& m) { m.setzeHinweis(std::nullopt); },
         [](AppModell& m) { m.setzeHinweis("h"); }, false},
        {F::geraetecode, [](AppModell& m) { m.setzeGeraetecode(std::nullopt); },
         [](AppModell& m) { m.setzeGeraetecode(Geraetecode{}); }, true},
        {F::anmeldeMeldung, [](AppModell& m) { m.setzeAnmeldeMeldung(std::nullopt); },
         [](AppModell& m) { m.setzeAnmeldeMeldung("m"); }, false},
        {F::meldeAn, [](AppModell& m) { m.setzeMeldeAn(false); }, [](AppModell& m) { m.setzeMeldeAn(true); },
         false},
        {F::zustand, [](AppModell& m) { m.setzeZustand(AufnahmeZustand::ruhe); },
         [](AppModell& m) { m.setzeZustand(AufnahmeZustand::laeuft); }, false},
        {F::titel, [](AppModell& m) { m.setzeTitel(""); }, [](AppModell& m) { m.setzeTitel("T"); }, false},
        {F::laufzeit, [](AppModell& m) { m.setzeLaufzeit(0); }, [](AppModell& m) { m.setzeLaufzeit(0.1); },
         false},
        {F::pegel, [](AppModell& m) { m.setzePegel(m.pegel()); },
         [](AppModell& m) {
             m.setzePegel({0.5f, 0});
         },
         true},
        {F::welle, [](AppModell& m) { m.setzeWelle({}); }, [](AppModell& m) { m.setzeWelle({Pegel{}}); },
         true},
        {F::aufnahmen, [](AppModell& m) { m.setzeAufnahmen(m.aufnahmen()); },
         [](AppModell& m) { m.setzeAufnahmen({}); }, true},
        {F::serverAufnahmen, [](AppModell& m) { m.setzeServerAufnahmen({}); },
         [](AppModell& m) { m.setzeServerAufnahmen({ServerAufnahme{}}); }, false},
        {F::stand, [](AppModell& m) { m.setzeStand(m.stand()); }, [](AppModell& m) { m.setzeStand({}); },
         true},
        {F::fehlermeldung, [](AppModell& m) { m.setzeFehlermeldung(std::nullopt); },
         [](AppModell& m) { m.setzeFehlermeldung("f"); }, false},
        {F::termine, [](AppModell& m) { m.setzeTermine({}); },
         [](AppModell& m) { m.setzeTermine({termin("1")}); }, false},
        {F::leistenText, [](AppModell& m) { m.setzeLeistenText(std::nullopt); },
         [](AppModell& m) { m.setzeLeistenText("l"); }, false},
        {F::kalenderStatus, [](AppModell& m) { m.setzeKalenderStatus(std::nullopt); },
         [](AppModell& m) { m.setzeKalenderStatus("ok"); }, false},
        {F::vorgemerkt, [](AppModell& m) { m.setzeVorgemerkt(std::nullopt); },
         [](AppModell& m) { m.setzeVorgemerkt(termin("1")); }, false},
        {F::fortsetzenVon, [](AppModell& m) { m.setzeFortsetzenVon(std::nullopt); },
         [](AppModell& m) { m.setzeFortsetzenVon(ServerAufnahme{}); }, false},
        {F::fensterWunsch, [](AppModell& m) { m.setzeFensterWunsch(std::nullopt); },
         [](AppModell& m) { m.setzeFensterWunsch(FensterId::portal); }, false},
        {F::stichpunkte, [](AppModell& m) { m.setzeStichpunkte({}); },
         [](AppModell& m) {
             m.setzeStichpunkte({Stichpunkt{"1", 5, "x"}});
         },
         false},
        {F::geraetAnzeige, [](AppModell& m) { m.setzeGeraetAnzeige(std::nullopt); },
         [](AppModell& m) { m.setzeGeraetAnzeige(GeraetAnzeige{}); }, false},
        {F::modelleFehlen, [](AppModell& m) { m.setzeModelleFehlen(m.modelleFehlen()); },
         [](AppModell& m) { m.setzeModelleFehlen(5); }, false},
        {F::liveFragen, [](AppModell& m) { m.setzeLiveFragen({}); },
         [](AppModell& m) {
             m.setzeLiveFragen({LiveFrage{"1", "?", 0, {}, {}}});
         },
         false},
        {F::autostoppBis, [](AppModell& m) { m.setzeAutostoppBis(std::nullopt); },
         [](AppModell& m) { m.setzeAutostoppBis(m.uhr().jetzt()); }, false},
        {F::autostoppMinuten, [](AppModell& m) { m.setzeAutostoppMinuten(0); },
         [](AppModell& m) { m.setzeAutostoppMinuten(3); }, false},
        {F::portalZiel, [](AppModell& m) { m.setzePortalZiel(m.portalZiel()); },
         [](AppModell& m) { m.setzePortalZiel(PortalZiel::neu("/")); }, false},
    };
    ModellAufbau welt;
    auto modell = welt.erschaffen();
    // Settles the start-up work before the first row, so the fields have their resting values and
    // nothing of the start falls into a row's count.
    welt.ruhe(*modell);
    // No row is undone. After the zustand row the model stays in laeuft and the later rows run in
    // that state, so a setter must not touch the field of a row still to come.
    for (const auto& z : tabelle) {
        SCOPED_TRACE(QMetaEnum::fromType<AppModell::Feld>().valueToKey(static_cast<int>(z.feld)));
        QSignalSpy spion(modell.get(), &AppModell::geaendert);
        z.gleich(*modell);
        EXPECT_EQ(spion.count(), z.immer ? 1 : 0);
        z.anders(*modell);
        // The count runs on from the gleich step: pegel gives 1 + 1 = 2, titel 0 + 1 = 1. A setter
        // that announced a second field as well would exceed it. ASSERT, because last() below
        // needs an entry.
        ASSERT_EQ(spion.count(), z.immer ? 2 : 1);
        EXPECT_EQ(spion.last().at(0).value<AppModell::Feld>(), z.feld);
    }
}

// Both callbacks leave their value as it was, and still two notifications come: changes in place
// are announced without comparing. setzeKonten, by contrast, is silent on an equal list.
TEST(AppModellFelder, AenderungAnOrtMeldetImmer) {
    ModellAufbau welt;
    auto modell = welt.erschaffen();
    QSignalSpy spion(modell.get(), &AppModell::geaendert);
    modell->aendereStand([](UebertragungsStand&) {});
    modell->aendereKonten([](std::vector<Konto>&) {});
    EXPECT_EQ(spion.count(), 2);
}

TEST(AppModellFelder, Reaktionen) {
    ModellAufbau welt;
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);

    // server: written to the settings on every assignment, also of the same value.
    welt.vorgaben->setze(einstellung::server, "https://anders.example/");
    // The model still holds the built-in address while the settings already hold another. The
    // write must therefore not depend on the value being different, or the other address would
    // stay stored.
    modell->setzeServer(modell->server());
    EXPECT_EQ(welt.vorgaben->lies(einstellung::server), AppModell::eingebauterServer);

    // zustand and autostoppBis: the bar is aligned on every assignment.
    int vorher = welt.leisteAbgleiche;
    // The first two assignments repeat the values held after ruhe and the third changes the state,
    // so a count of 3 needs the alignment to run without regard to equality.
    modell->setzeZustand(AufnahmeZustand::ruhe);
    modell->setzeAutostoppBis(std::nullopt);
    modell->setzeZustand(AufnahmeZustand::pausiert);
    EXPECT_EQ(welt.leisteAbgleiche, vorher + 3);

    // termine: only a list that differs replans the prompts.
    Termin t;
    t.id = "1";
    // Going from empty to {t} plans once, the same list again plans nothing, and a new title under
    // the same id plans again: two in all. The comparison therefore covers more than the id.
    int planungen = welt.terminePlanungen;
    modell->setzeTermine({t});
    modell->setzeTermine({t});
    t.title = "anders";
    modell->setzeTermine({t});
    EXPECT_EQ(welt.terminePlanungen, planungen + 2);
}

TEST(AppModellFelder, AufnahmeAnfragenUndAbgeleiteteWerte) {
    ModellAufbau welt;
    // Written before the model is created, so it starts with this account. No token is stored for
    // it, which is what the first request runs into.
    welt.kontenDateiSchreiben(R"({"konten":[{"server":"https://a.example/","userId":"1"}]})");
    auto modell = welt.erschaffen();
    Termin t;
    t.id = "t";
    modell->setzeVorgemerkt(t);
    modell->aufnahmeAnfragen();
    EXPECT_EQ(modell->fensterWunsch(), FensterId::anmelden) << "no token";
    EXPECT_FALSE(modell->vorgemerkt());

    modell->setzeToken("tok");
    modell->setzeFensterWunsch(std::nullopt);
    modell->aufnahmeAnfragen();
    EXPECT_EQ(modell->fensterWunsch(), FensterId::einwilligung);

    modell->setzeFensterWunsch(std::nullopt);
    modell->setzeVorgemerkt(t);
    // A pause counts as recording: the request sets no window and keeps the reservation made just
    // above, unlike the case without a token, which drops it.
    modell->setzeZustand(AufnahmeZustand::pausiert);
    modell->aufnahmeAnfragen();
    EXPECT_FALSE(modell->fensterWunsch());
    EXPECT_TRUE(modell->vorgemerkt()) << "while recording nothing changes";

    EXPECT_EQ(modell->symbol(), "menue-aufnahme-graublau-hell");
    modell->setzeZustand(AufnahmeZustand::ruhe);
    EXPECT_EQ(modell->symbol(), "menue-ruheTemplate");

    EXPECT_TRUE(modell->aktiv());
    // aktivId may name an account that is not in the list; aktiv() then yields nothing. The id
    // joins server and userId with a bar, and this server has no account here.
    modell->setzeAktivId("https://weg.example/|1");
    EXPECT_FALSE(modell->aktiv());
}

TEST(AppModellTakte, JederFuenfteTaktInRuheSonstJeder) {
    ModellAufbau welt;
    welt.kontenDateiSchreiben(R"({"konten":[{"server":"https://a.example/","userId":"1"}]})");
    welt.bund->setze("token https://a.example/|1", "tok");
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);
    const int start = welt.katalog->aufrufe;

    // Five idle minutes: a refresh on every fifth 2 s tick, the status poll every 20 s.
    welt.vorstellen(*modell, 300s);
    // 300 s / 2 s = 150 ticks. A refresh on each fifth gives 150 / 5 = 30 catalogue calls, and a
    // status poll every 20 s gives 300 / 20 = 15.
    EXPECT_EQ(modell->taktZaehler(), 150);
    EXPECT_EQ(welt.katalog->aufrufe - start, 30);
    EXPECT_EQ(welt.ereignisse.zaehle("hoch.status"), 15u);

    // A paused recording refreshes on every tick.
    modell->setzeZustand(AufnahmeZustand::pausiert);
    int vorher = welt.katalog->aufrufe;
    welt.vorstellen(*modell, 20s);
    EXPECT_EQ(welt.katalog->aufrufe - vorher, 10);
    modell->setzeZustand(AufnahmeZustand::ruhe);

    // One pending chunk: every tick until a refresh finds none pending.
    Aufnahme a("a1", "Eins", welt.uhr->jetzt(), {"mic"});
    a.konto = "https://a.example/|1";
    welt.ablage->neu(a);
    modell->tresor()->legeAb("a1", "mic", 0, alsDaten("ton"));
    welt.vorstellen(*modell, 10s);  // the next fifth tick sees the chunk
    EXPECT_EQ(modell->stand().ausstehend, 1);
    vorher = welt.katalog->aufrufe;
    welt.vorstellen(*modell, 8s);
    // 8 s are 4 ticks and all of them refresh, where idle ticks would give at most one: the
    // pending chunk keeps the fast rate going.
    EXPECT_EQ(welt.katalog->aufrufe - vorher, 4);
    welt.ablage->tonLoeschen("a1");
    welt.vorstellen(*modell, 2s);
    EXPECT_EQ(modell->stand().ausstehend, 0);
    vorher = welt.katalog->aufrufe;
    welt.vorstellen(*modell, 8s);
    // By now 150 + 10 + 5 + 4 + 1 = 170 ticks had passed before these 8 s. The four ticks in them
    // are 171 to 174, none a fifth one, so with nothing pending no refresh falls due.
    EXPECT_EQ(welt.katalog->aufrufe - vorher, 0);
}

TEST(AppModellTakte, GeraetefortschrittMitHalbsekundentakt) {
    ModellAufbau welt;
    GeraetAnzeige an;
    an.aufnahmeId = "a1";
    an.anteil = 0.5;
    auto modell = welt.erschaffen();
    // Settled before the answers are laid out, so that start-up queries do not use them up.
    welt.ruhe(*modell);
    EXPECT_FALSE(modell->geraetAnzeige());
    {
        std::lock_guard sperre(welt.geraet->sperre);
        // The answers are used up in order, one per query. The refresh at 10 s takes the first and
        // starts the timer, the query at 10.5 s takes the second, and at 11 s nullopt ends both
        // the work and the timer.
        welt.geraet->anzeigen = {an, an, std::nullopt};
    }

    // The next refresh finds work: the 0.5 s timer runs until the work is gone.
    welt.vorstellen(*modell, 10s);
    EXPECT_EQ(modell->geraetAnzeige(), an);
    EXPECT_TRUE(AppModellPruefer::geraetTakt(*modell));
    welt.vorstellen(*modell, 1s);
    EXPECT_FALSE(modell->geraetAnzeige());
    EXPECT_FALSE(AppModellPruefer::geraetTakt(*modell));
}

TEST(AppModellLebensdauer, ModelleGehenMitOffenenAuftraegen) {
    // Models that go while their jobs still wait for the store, the queues and the service;
    // under AddressSanitizer this shows no job touches a model that is gone, and nothing leaks.
    for (int runde = 0; runde < 5; ++runde) {
        ModellAufbau welt;
        // The closed gates hold calls of the service and the status. They live outside the model's
        // block, so held calls can go on after the model is gone.
        Schranke dienstTor;
        Schranke standTor;
        welt.dienst->ichSchranke = &dienstTor;
        welt.hoch->standSchranke = &standTor;
        welt.bund->setze("token " + std::string(AppModell::eingebauterServer), "alt");
        {
            auto modell = welt.erschaffen({"quendira", "--anmelden"});
            // A few event rounds get the jobs going. Waiting for them to settle is no option, as
            // they hang at the closed gates.
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            welt.uhr->vorstellen(4s);
            // Even rounds destroy the model at 4 s and odd ones at 14 s, so it goes at different
            // points of its waiting jobs.
            if (runde % 2 == 1) welt.uhr->vorstellen(10s);
        }
        dienstTor.oeffnen();
        standTor.oeffnen();
        // The jobs still use the gates and welt, so the pool has to be idle before the round ends
        // and destroys them.
        ASSERT_TRUE(auftrag::leerlauf(std::chrono::seconds(10)));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(welt.uhr->laufendeWecker(), 0u);
        EXPECT_EQ(welt.ereignisse.zaehle("testlauf"), 0u);
    }
}

TEST(AppModellLebensdauer, StartarbeitInDerWarteschlangeBeginntNichtMehr) {
    // Every worker busy: the start-up's first blocking call (the rescue) waits in the pool's
    // queue while the model and its whole world go. It must not begin afterwards, when the
    // parts it would use are gone (under AddressSanitizer a use after free, else a crash).
    Schranke tor;
    // Opens the gate also when an ASSERT leaves the test early; otherwise the workers would still
    // wait at tor while it is destroyed. On the normal path the gate is already open by then, so
    // oeffnen has to bear a second call.
    struct Oeffnen {
        Schranke& tor;
        ~Oeffnen() {
            tor.oeffnen();
            auftrag::leerlauf(std::chrono::seconds(10));
        }
    } zumSchluss{tor};
    std::atomic<int> belegt{0};
    // One job per worker, stopping at the gate, leaves none free for what the model queues. The
    // loop below waits until they have started; otherwise a start-up job could still find a free
    // worker.
    for (int i = 0; i < auftrag::arbeiter(); ++i) {
        auftrag::imHintergrund([&] {
            ++belegt;
            tor.warte();
        });
    }
    while (belegt < auftrag::arbeiter()) QThread::yieldCurrentThread();
    {
        ModellAufbau welt;
        auto modell = welt.erschaffen();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        ASSERT_EQ(AppModellPruefer::offen(*modell), 2)
            << "the rescue and the first refresh wait for a worker";
        EXPECT_EQ(welt.ereignisse.zaehle("retten"), 0u);
    }
    tor.oeffnen();
    ASSERT_TRUE(auftrag::leerlauf(std::chrono::seconds(10)));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}
