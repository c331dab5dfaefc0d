/*
 * Takes recordings through the model from start to stop and compares three things: what the model
 * shows, what the store keeps and what the recorder was told. A test sets the fake recorder's
 * result, level or error first, then lets time pass with vorstellen. A start answers with no text
 * if nothing went wrong and with a message otherwise. Where two calls have to overlap, a Schranke
 * holds the recorder's start or stop until the test opens it. Starts that continue an earlier
 * recording get the service's answer from WeiterDienst.
 */
#include <gtest/gtest.h>
#include <QSignalSpy>

#include "app/ModellAufbau.h"
#include "app/modell/Aufgabenhilfe.h"
#include "app/modell/Buehne.h"
#include "app/modell/Rekorderzugang.h"
#include "gemeinsam/Warten.h"
#include "kit/Ablage.h"
#include "kit/erfassung/RekorderFehler.h"

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;

// A refused start must leave no trace, neither a row in the store nor a call to the recorder.
TEST(Aufnahmesteuerung, StartPruefungenAendernNichts) {
    Buehne b;
    EXPECT_EQ(b.starten("x", false), "Ohne Bestätigung, dass alle Bescheid wissen, startet keine Aufnahme.");
    EXPECT_TRUE(b.aufnahmen().empty());
    EXPECT_EQ(b.rekorder->zaehle("starten"), 0u);

    // A vault that cannot be loaded leaves the model without a usable buffer, yet the model itself
    // still comes up and can be asked to start.
    Buehne ohneSchluessel(
        [](ModellAufbau& w) { w.tresorLaden = []() -> Tresor { throw std::runtime_error("gesperrt"); }; });
    const auto meldung = ohneSchluessel.modell->fehlermeldung();
    // The start repeats a message the model already carries; after that is cleared, the general
    // text takes its place.
    EXPECT_EQ(ohneSchluessel.starten(), meldung.value_or("Puffer nicht bereit"));
    ohneSchluessel.modell->setzeFehlermeldung(std::nullopt);
    EXPECT_EQ(ohneSchluessel.starten(), "Puffer nicht bereit");
    EXPECT_TRUE(ohneSchluessel.aufnahmen().empty());
}

// One recording through all its states: 10 s running, 5 s paused and 2 s running make a run time
// of 12 s.
TEST(Aufnahmesteuerung, ZustaendeVonStartBisStopp) {
    Buehne b;
    // Handed over at the stop. The recorder's 65000 ms become the stored length, not the 12 s that
    // the model's own clock counted.
    b.rekorder->ergebnis = AufnahmeErgebnis{
        65000, {{"system", 3}, {"mic", 3}}, {{"mic/2", "neu"}}, {Luecke{"mic", 1000, 200, "Gerät"}}};
    EXPECT_EQ(b.starten("  Planung\n"), std::nullopt);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::laeuft);
    ASSERT_EQ(b.aufnahmen().size(), 1u);
    const Aufnahme a = b.aufnahmen()[0];
    EXPECT_EQ(a.titel, "Planung");
    EXPECT_EQ(a.spuren, (std::vector<std::string>{"system", "mic"}));
    EXPECT_FALSE(a.weg);
    EXPECT_EQ(b.modell->titel(), "Planung");
    EXPECT_EQ(b.starten(), std::nullopt);  // already running: nothing new
    EXPECT_EQ(b.aufnahmen().size(), 1u);

    // Compared as a difference because ticks may have been counted before; 10 s at one tick every
    // 2 s make 5.
    const auto takte = b.modell->taktZaehler();
    b.vorstellen(10s);
    EXPECT_NEAR(b.modell->laufzeit(), 10.0, 0.05);
    EXPECT_EQ(b.modell->taktZaehler() - takte, 5) << "only the 2 s ticks count, not the fast ones";
    b.modell->pause();
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::pausiert);
    b.vorstellen(5s);
    b.modell->notieren("  während der Pause ");
    b.welt.ruhe(*b.modell);
    ASSERT_EQ(b.modell->stichpunkte().size(), 1u);
    // The note gets the run time, which stands at 10 s during the pause, not the 15 s that have
    // really passed.
    EXPECT_EQ(b.modell->stichpunkte()[0].beiMs, 10000);
    EXPECT_EQ(b.modell->stichpunkte()[0].text, "während der Pause");
    b.modell->fortsetzen();
    b.vorstellen(2s);
    EXPECT_NEAR(b.modell->laufzeit(), 12.0, 0.05);
    // The long note is cut to 2000 characters and the blank one is dropped, which leaves two notes
    // rather than three.
    b.modell->notieren(std::string(3000, 'n'));
    b.modell->notieren(" \n ");
    b.welt.ruhe(*b.modell);
    EXPECT_EQ(b.modell->stichpunkte().size(), 2u);
    EXPECT_EQ(b.modell->stichpunkte()[1].text.size(), 2000u);

    b.beenden();
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::ruhe);
    const Aufnahme fertig = *b.welt.ablage->hole(a.id);
    EXPECT_TRUE(fertig.lokalFertig);
    EXPECT_EQ(fertig.dauerMs, 65000);
    EXPECT_EQ(fertig.hashes.at("mic/2"), "neu");
    EXPECT_EQ(fertig.luecken, (std::vector<Luecke>{Luecke{"mic", 1000, 200, "Gerät"}}));
    ASSERT_TRUE(fertig.notizen);
    EXPECT_EQ(fertig.notizen->size(), 2u);
    EXPECT_EQ(fertig.notizenGesendet, false);
    EXPECT_EQ(b.rekorder->aufrufe,
              (std::vector<std::string>{"starten", "pausieren", "fortsetzen", "beenden"}));
    EXPECT_GE(b.welt.ereignisse.zaehle("hoch.anstossen"), 1u);

    b.beenden();  // a second stop does nothing
    EXPECT_EQ(b.rekorder->zaehle("beenden"), 1u);
    b.modell->notieren("nach dem Stopp");
    b.welt.ruhe(*b.modell);
    EXPECT_EQ(b.modell->stichpunkte().size(), 2u);
}

// Each case brings the model into a state, uses a control that does not apply there and expects
// state, recorder calls, rows and upload pushes to be the same as before.
TEST(Aufnahmesteuerung, BedienungAusserhalbIhresZustandsTutNichts) {
    struct Fall {
        std::string name;
        AufnahmeZustand vorher;
        std::function<void(Buehne&)> tun;
    };
    const std::vector<Fall> faelle = {
        {"Pause in Ruhe", AufnahmeZustand::ruhe, [](Buehne& b) { b.modell->pause(); }},
        {"Fortsetzen in Ruhe", AufnahmeZustand::ruhe, [](Buehne& b) { b.modell->fortsetzen(); }},
        {"Stopp in Ruhe", AufnahmeZustand::ruhe, [](Buehne& b) { b.beenden(); }},
        {"Fortsetzen während der Aufnahme", AufnahmeZustand::laeuft,
         [](Buehne& b) { b.modell->fortsetzen(); }},
        {"Pause in der Pause", AufnahmeZustand::pausiert, [](Buehne& b) { b.modell->pause(); }},
        {"Start in der Pause", AufnahmeZustand::pausiert,
         [](Buehne& b) { EXPECT_EQ(b.starten("zweite"), std::nullopt); }},
    };
    for (const auto& fall : faelle) {
        Buehne b;
        // A pause can only be reached through a running recording, so both of the other states
        // begin with a start.
        if (fall.vorher != AufnahmeZustand::ruhe) b.starten();
        if (fall.vorher == AufnahmeZustand::pausiert) b.modell->pause();
        // Taken after the preparation, whose own start and pause would otherwise count as a
        // change.
        const auto aufrufe = b.rekorder->aufrufe;
        const auto anstoesse = b.welt.ereignisse.zaehle("hoch.anstossen");
        fall.tun(b);
        b.welt.ruhe(*b.modell);
        EXPECT_EQ(b.modell->zustand(), fall.vorher) << fall.name;
        EXPECT_EQ(b.rekorder->aufrufe, aufrufe) << fall.name;
        // The start during the pause reports no error either, so the row count is what shows that
        // no second recording was made.
        EXPECT_EQ(b.aufnahmen().size(), fall.vorher == AufnahmeZustand::ruhe ? 0u : 1u) << fall.name;
        EXPECT_EQ(b.welt.ereignisse.zaehle("hoch.anstossen"), anstoesse) << fall.name;
    }
}

// A stop during the pause goes straight to the recorder's beenden, without a fortsetzen in
// between. Title, notes and run time stay readable afterwards, while the level falls to zero.
TEST(Aufnahmesteuerung, StoppAusDerPauseBehaeltDieAnzeige) {
    Buehne b;
    b.rekorder->ergebnis = AufnahmeErgebnis{4000, {{"system", 1}, {"mic", 1}}, {}, {}};
    b.starten("Kurz");
    b.vorstellen(4s);
    b.modell->notieren("Punkt");
    b.modell->pause();
    b.vorstellen(30s);
    EXPECT_NEAR(b.modell->laufzeit(), 4.0, 0.05);  // the clock stands while paused
    // The recorder keeps reporting sound although paused, so a level that slips through would show
    // after the stop.
    b.rekorder->pegel = Pegel{0.7f, 0.7f};
    b.vorstellen(100ms);
    // Other timers may be running too, so the test looks for exactly one fewer instead of none.
    const auto wecker = b.welt.uhr->laufendeWecker();
    b.beenden();
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::ruhe);
    EXPECT_EQ(b.rekorder->aufrufe, (std::vector<std::string>{"starten", "pausieren", "beenden"}));
    EXPECT_EQ(b.modell->pegel(), Pegel{});
    EXPECT_NEAR(b.modell->laufzeit(), 4.0, 0.05);
    EXPECT_EQ(b.modell->titel(), "Kurz");
    EXPECT_EQ(b.modell->stichpunkte().size(), 1u);
    EXPECT_EQ(b.aufnahmen()[0].dauerMs, 4000);
    // The fast timer is gone with the recording.
    EXPECT_EQ(b.welt.uhr->laufendeWecker(), wecker - 1);
}

TEST(Aufnahmesteuerung, PegelStehenInDerPauseAufNull) {
    Buehne b;
    b.starten();
    b.rekorder->pegel = Pegel{0.8f, 0.3f};
    b.vorstellen(1s);
    EXPECT_EQ(b.modell->pegel(), (Pegel{0.8f, 0.3f}));
    // The recorder takes the pause on its own queue and may still report the last buffer.
    b.modell->pause();
    // The clock has not moved since the pause, so pause() itself has to clear the level and cannot
    // leave it to the next tick.
    EXPECT_EQ(b.modell->pegel(), Pegel{});
    // The recorder still reports 0.8 and 0.3 during these 3 s; the model has to ignore them until
    // the recording goes on.
    b.vorstellen(3s);
    EXPECT_EQ(b.modell->pegel(), Pegel{});
    b.modell->fortsetzen();
    b.vorstellen(100ms);
    EXPECT_EQ(b.modell->pegel(), (Pegel{0.8f, 0.3f}));
}

// Notes are taken while a recording runs or is paused, up to the moment a stop is requested.
// Before the start and from that request on they are dropped without an error.
TEST(Aufnahmesteuerung, NotizenInPauseUndRuhe) {
    Buehne b;
    b.modell->notieren("vor dem Start");
    b.welt.ruhe(*b.modell);
    EXPECT_TRUE(b.modell->stichpunkte().empty());

    b.starten();
    const std::string id = b.aufnahmen()[0].id;
    b.vorstellen(10s);
    b.modell->pause();
    b.vorstellen(5s);
    // The notes sent so far: a new note must make the upload send them again.
    b.welt.ablage->aendere(id, [](Aufnahme& a) { a.notizenGesendet = true; });
    b.modell->notieren("geheimer Inhalt");
    b.welt.ruhe(*b.modell);
    ASSERT_EQ(b.modell->stichpunkte().size(), 1u);
    EXPECT_EQ(b.modell->stichpunkte()[0].beiMs, 10000);  // the run time before the pause
    Aufnahme a = *b.welt.ablage->hole(id);
    ASSERT_TRUE(a.notizen);
    ASSERT_EQ(a.notizen->size(), 1u);
    EXPECT_EQ((*a.notizen)[0], b.modell->stichpunkte()[0]);
    EXPECT_EQ(a.notizenGesendet, false);
    EXPECT_TRUE(b.geloggt("Aufnahme " + id + ": Notiz bei 10000 ms"));
    // The log may say when a note was made but not what it contains, so every line is searched for
    // the text.
    for (const auto& zeile : b.welt.protokoll())
        EXPECT_EQ(zeile.find("geheimer Inhalt"), std::string::npos) << zeile;

    // While the stop waits for the recorder, and after it, notes go nowhere.
    Schranke tor;
    // The gate holds the stop open, so the next note falls between the request and its end, while
    // the recording has not yet left its state.
    b.rekorder->beendenSchranke = &tor;
    bool fertig = false;
    nebenher(abwarten(b.modell->beenden(), fertig));
    b.modell->notieren("während des Stopps");
    tor.oeffnen();
    b.welt.ruhe(*b.modell);
    ASSERT_TRUE(fertig);
    b.modell->notieren("nach dem Stopp");
    b.welt.ruhe(*b.modell);
    EXPECT_EQ(b.modell->stichpunkte().size(), 1u);
    EXPECT_EQ(b.welt.ablage->hole(id)->notizen->size(), 1u);
}

// Two stops that overlap must end the recording once: one call to the recorder and one push to the
// upload.
TEST(Aufnahmesteuerung, ZweiterStoppWaehrendDesErstenTutNichts) {
    Buehne b;
    b.starten();
    // Taken after the start, so that pushes made up to here stay out of the comparison at the end.
    const auto anstoesse = b.welt.ereignisse.zaehle("hoch.anstossen");
    Schranke tor;
    // The recorder keeps a pointer to this local gate, so the gate has to be opened and the stop
    // finished before the test returns.
    b.rekorder->beendenSchranke = &tor;
    bool erster = false, zweiter = false;
    nebenher(abwarten(b.modell->beenden(), erster));
    // The stop need not reach the recorder before the call returns, so the test runs the event
    // loop until it is counted. The 60 s are an upper limit, not a delay.
    ASSERT_TRUE(bisWahrMitEreignissen([&] { return b.rekorder->zaehle("beenden") > 0; }, 60s));
    ASSERT_EQ(b.rekorder->zaehle("beenden"), 1u);
    // The second stop (the auto-stop's, say) returns at once; a start still sees the recording.
    nebenher(abwarten(b.modell->beenden(), zweiter));
    // Already done while the gate is still closed, which proves that the second stop did not wait
    // for the first.
    EXPECT_TRUE(zweiter);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::laeuft);
    std::optional<std::optional<std::string>> start;
    bool gestartet = false;
    nebenher(
        merken(b.modell->starten("neu", true, std::nullopt, std::nullopt, std::nullopt), start, gestartet));
    // The state is still laeuft, so this start counts as one during a recording: it returns at
    // once and adds no row.
    EXPECT_TRUE(gestartet);
    tor.oeffnen();
    b.welt.ruhe(*b.modell);
    EXPECT_TRUE(erster);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::ruhe);
    EXPECT_EQ(b.rekorder->zaehle("beenden"), 1u);
    EXPECT_EQ(b.aufnahmen().size(), 1u);
    EXPECT_EQ(b.welt.ereignisse.zaehle("hoch.anstossen"), anstoesse + 1);
}

// A successful start uses up what was prepared for it: the remembered event, the wish to continue
// and an old message are gone afterwards.
TEST(Aufnahmesteuerung, StartMitTerminRaeumtAuf) {
    Buehne b;
    Termin termin;
    termin.id = "termin-0123456789abcdefghijklmnop";
    termin.title = "Planung";
    b.modell->setzeVorgemerkt(termin);
    // This continuation is not passed to the start below, and yet it has to be cleared, or it
    // would linger on the model.
    b.modell->setzeFortsetzenVon(ServerAufnahme{});
    b.modell->setzeFehlermeldung("alte Meldung");
    EXPECT_EQ(b.starten("x", true, termin), std::nullopt);
    const Aufnahme a = b.aufnahmen()[0];
    EXPECT_EQ(a.terminId, termin.id);
    // The expected line holds the first 24 of the id's 33 characters.
    EXPECT_TRUE(b.geloggt("Aufnahme " + a.id + " mit Termin termin-0123456789abcdefg"));
    EXPECT_FALSE(b.modell->vorgemerkt());
    EXPECT_FALSE(b.modell->fortsetzenVon());
    EXPECT_FALSE(b.modell->fehlermeldung());
}

TEST(Aufnahmesteuerung, NachGescheitertemStartGehtDerNaechste) {
    Buehne b;
    b.rekorder->startFehler = "Mikrofon";
    ASSERT_TRUE(b.starten());
    EXPECT_TRUE(b.modell->fehlermeldung());
    // The failed recorder must be let go, so that the next start gets a new one.
    EXPECT_FALSE(b.modell->rekorder());
    b.rekorder->startFehler.reset();
    EXPECT_EQ(b.starten(), std::nullopt);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::laeuft);
    EXPECT_FALSE(b.modell->fehlermeldung());
    // The failed attempt keeps its row, so there are two: that one and the running recording.
    EXPECT_EQ(b.aufnahmen().size(), 2u);
}

namespace {

// Lets a test decide what fortsetzen returns or throws. `antwort` must be set before the first
// call, since an empty std::function throws when called.
struct WeiterDienst : FakeDienst {
    std::function<FortsetzenAntwort()> antwort;
    FortsetzenAntwort fortsetzen(const std::string&) override { return antwort(); }
};

}  // namespace

TEST(Aufnahmesteuerung, TitelLeerOderZuLang) {
    Buehne b;
    // A title of nothing but white space counts as none, and the standard title is formed from the
    // recording's own start time.
    EXPECT_EQ(b.starten(" \t\n"), std::nullopt);
    EXPECT_EQ(b.aufnahmen()[0].titel, AppModell::standardTitel(b.aufnahmen()[0].beginn));
    EXPECT_TRUE(b.aufnahmen()[0].titel.starts_with("Aufnahme "));
    b.beenden();
    // Trimming comes before cutting: cut first, the two spaces would use up part of the 200
    // characters and only 198 letters would remain.
    EXPECT_EQ(b.starten("  " + std::string(250, 't')), std::nullopt);
    EXPECT_EQ(b.modell->titel(), std::string(200, 't'));
}

// An empty `weg` stands for the server. `wahl` is the user's answer to whether this computer
// transcribes, and is empty if the question was not put.
TEST(Aufnahmesteuerung, WegEntscheidung) {
    struct Fall {
        std::string name;
        std::optional<Ich::Wege> wege;
        std::optional<bool> wahl;
        std::optional<std::string> weg;
        std::optional<bool> tonAnServer;
    };
    // nurGeraet overrules the answer: even a "no" gives "geraet". It is also the one case here in
    // which the audio is marked as not going to the server.
    Ich::Wege nur = wegeMit({"geraet"});
    nur.nurGeraet = true;
    Ich::Wege waehlbar = wegeMit({"server", "geraet"});
    waehlbar.nutzerWaehlt = true;
    // The first way in the list is the default. nutzerWaehlt is not set here, so the answer "no"
    // is ignored and the default, this computer, stands.
    Ich::Wege vorgewaehlt = wegeMit({"geraet", "server"});
    const std::vector<Fall> faelle = {
        {"ohne Wege", std::nullopt, true, std::nullopt, std::nullopt},
        {"nur Gerät", nur, false, "geraet", false},
        {"gewählt", waehlbar, true, "geraet", std::nullopt},
        {"abgewählt", waehlbar, false, std::nullopt, std::nullopt},
        {"nicht gefragt, Standard Server", waehlbar, std::nullopt, std::nullopt, std::nullopt},
        {"Standard Gerät, Wahl nicht erlaubt", vorgewaehlt, false, "geraet", std::nullopt},
        {"nur Server", wegeMit({"server"}), true, std::nullopt, std::nullopt},
    };
    for (const auto& fall : faelle) {
        Buehne b([&](ModellAufbau& w) { kontoMit(w, fall.wege); });
        EXPECT_EQ(b.starten("x", true, std::nullopt, fall.wahl), std::nullopt) << fall.name;
        ASSERT_EQ(b.aufnahmen().size(), 1u) << fall.name;
        const Aufnahme a = b.aufnahmen()[0];
        EXPECT_EQ(a.weg, fall.weg) << fall.name;
        EXPECT_EQ(a.tonAnServer, fall.tonAnServer) << fall.name;
        EXPECT_EQ(a.geraet.has_value(), fall.weg.has_value()) << fall.name;
        EXPECT_EQ(a.konto, serverA + "|1") << fall.name;
        // The comparison holds only for an optional that contains false; an empty one adds nothing
        // to the line.
        const std::string zeile = "Aufnahme " + a.id + ": transkribiert auf diesem Computer" +
                                  (fall.tonAnServer == false ? ", Ton bleibt hier" : "");
        EXPECT_EQ(b.geloggt(zeile), fall.weg.has_value()) << fall.name;
    }
    Buehne ohneKonto;
    EXPECT_FALSE(ohneKonto.modell->geraetStandard());
    EXPECT_FALSE(ohneKonto.modell->geraetWaehlbar());
}

// The earlier part began 15 minutes ago and holds 10 minutes of audio, so 5 minutes, 300000 ms,
// are entered as a pause on both tracks.
TEST(Aufnahmesteuerung, FortsetzungMitPauseUndVersatz) {
    Buehne b([](ModellAufbau& w) {
        auto dienst = std::make_shared<WeiterDienst>();
        // Only the system track is named here. The microphone is unknown to the service and
        // therefore starts at piece 0.
        dienst->antwort = [] { return FortsetzenAntwort{600000, {{"system", 20}}, {}}; };
        w.dienst = dienst;
    });
    ServerAufnahme alt;
    alt.id = "srv-7";
    alt.titel = "Alt";
    alt.status = "ready";
    alt.beginn = b.welt.uhr->jetzt() - 15min;  // started 10:00:00, continued 10:15:00
    b.rekorder->ergebnis =
        AufnahmeErgebnis{30000, {{"system", 21}, {"mic", 1}}, {}, {Luecke{"mic", 1000, 50, "x"}}};
    EXPECT_EQ(b.starten("Weiter", true, std::nullopt, std::nullopt, alt), std::nullopt);
    const Aufnahme a = b.aufnahmen()[0];
    EXPECT_EQ(a.serverId, "srv-7");
    EXPECT_EQ(a.stuecke, (std::map<std::string, std::int64_t>{{"system", 20}, {"mic", 0}}));
    ASSERT_TRUE(a.fortsetzung);
    EXPECT_EQ(a.fortsetzung->abMs, 600000);
    EXPECT_EQ(a.luecken, (std::vector<Luecke>{Luecke{"system", 600000, 300000, "Pause"},
                                              Luecke{"mic", 600000, 300000, "Pause"}}));
    EXPECT_FALSE(a.weg);
    // The recorder must number its pieces from the same values as the row, or new pieces would
    // clash with those the service already has.
    EXPECT_EQ(b.rekorder->auftraege.at(0).abStueck, a.fortsetzung->abStueck);
    // The run time includes the earlier part: 600 s plus this second make 601.
    b.vorstellen(1s);
    EXPECT_NEAR(b.modell->laufzeit(), 601.0, 0.05);

    b.beenden();
    const Aufnahme fertig = *b.welt.ablage->hole(a.id);
    // What the recorder reports counts from its own start and is shifted by the earlier part:
    // 600000 + 30000 ms of length, and the gap at 1000 ms moves to 601000.
    EXPECT_EQ(fertig.dauerMs, 630000);
    EXPECT_EQ(fertig.luecken.back(), (Luecke{"mic", 601000, 50, "x"}));
    const auto zeilen = b.welt.protokoll();
    EXPECT_NE(
        std::find(
            zeilen.begin(), zeilen.end(),
            "Aufnahme " + a.id +
                ": weiter an srv-7, ab 600000 ms, Stücke ab [\"mic\": 0, \"system\": 20], Pause 300000 ms"),
        zeilen.end());
}

// The pause of a track is the time since the first start, less the earlier audio, less that
// track's own gaps. It is worked out per track, as gaps may differ.
TEST(Aufnahmesteuerung, FortsetzungsLueckeJeSpur) {
    struct Fall {
        std::string name;
        std::vector<Luecke> dienstLuecken;
        std::chrono::nanoseconds weiterNach;  // from the earlier part's start to the continuation
        std::int64_t system;                  // ms of pause per track
        std::int64_t mic;
        std::int64_t dauerMs = 600000;  // of the earlier part, as the service says
    };
    constexpr std::int64_t groesste = std::numeric_limits<std::int64_t>::max();
    // With 15 min since the start and 10 min of audio, 300000 ms remain. A system gap of 60000
    // leaves 240000 there; in the second case 1000 on one track and 500 + 500 on the other both
    // leave 299000. A continuation after 5 min would give a negative pause and counts as 0.
    const std::vector<Fall> faelle = {
        // 600 s of audio plus 60 s of gaps on the system track end at 10:11:00.
        {"Lücken einer Spur", {Luecke{"system", 1000, 60000, "Gerät"}}, 15min, 240000, 300000},
        {"Lücken beider Spuren",
         {Luecke{"system", 0, 1000, "x"}, Luecke{"mic", 0, 500, "x"}, Luecke{"mic", 9000, 500, "x"}},
         15min,
         299000,
         299000},
        {"Start vor dem Ende des ersten Teils", {}, 5min, 0, 0},
        {"Bruchteile werden abgeschnitten", {}, 10min + 1500us, 1, 1},
        // Numbers of a faulty service neither overflow nor wrap around.
        {"Dauer am Rand der Zahlen", {Luecke{"system", 0, groesste, "x"}}, 15min, 0, 0, groesste},
    };
    for (const auto& fall : faelle) {
        Buehne b([&](ModellAufbau& w) {
            auto dienst = std::make_shared<WeiterDienst>();
            // Holding `fall` by reference works because the Buehne ends with the loop body, while
            // the table outlives the loop.
            dienst->antwort = [&] { return FortsetzenAntwort{fall.dauerMs, {}, fall.dienstLuecken}; };
            w.dienst = dienst;
        });
        ServerAufnahme alt;
        alt.id = "srv-3";
        // The system clock's unit may be coarser than nanoseconds, and such a conversion has to be
        // spelled out.
        alt.beginn = b.welt.uhr->jetzt() -
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(fall.weiterNach);
        EXPECT_EQ(b.starten("x", true, std::nullopt, std::nullopt, alt), std::nullopt) << fall.name;
        const Aufnahme a = b.aufnahmen()[0];
        // Even a pause of 0 ms gets its entry on both tracks.
        EXPECT_EQ(a.luecken, (std::vector<Luecke>{Luecke{"system", fall.dauerMs, fall.system, "Pause"},
                                                  Luecke{"mic", fall.dauerMs, fall.mic, "Pause"}}))
            << fall.name;
        b.rekorder->ergebnis =
            AufnahmeErgebnis{2000, {{"system", 1}, {"mic", 1}}, {}, {Luecke{"mic", 500, 10, "x"}}};
        b.beenden();
        const Aufnahme fertig = *b.welt.ablage->hole(a.id);
        // The largest number plus 2000 would overflow, so the sum is expected to stop at the
        // limit; the position of the gap below follows the same rule.
        const std::int64_t nachher = fall.dauerMs == groesste ? groesste : fall.dauerMs + 2000;
        EXPECT_EQ(fertig.dauerMs, nachher) << fall.name;
        EXPECT_EQ(fertig.luecken.back().beiMs, fall.dauerMs == groesste ? groesste : fall.dauerMs + 500)
            << fall.name;
    }
}

// If the service refuses, nothing has been recorded: no row is made, and the message goes back to
// the caller without being set on the model. 404 and 409 have texts of their own, while a network
// error is quoted in a general one.
TEST(Aufnahmesteuerung, FortsetzungAbgelehnt) {
    struct Fall {
        SchnittstellenFehler fehler;
        std::string meldung;
    };
    const std::vector<Fall> faelle = {
        {SchnittstellenFehler::http(404, ""), "Diese Aufnahme wurde im Portal gelöscht."},
        {SchnittstellenFehler::http(409, ""), "Diese Aufnahme lässt sich nicht fortsetzen."},
        {SchnittstellenFehler::netz("weg"), "Weiter aufnehmen geht gerade nicht: Netz: weg"},
    };
    for (const auto& fall : faelle) {
        Buehne b([&](ModellAufbau& w) {
            auto dienst = std::make_shared<WeiterDienst>();
            // The return type has to be written out: a body that only throws would be deduced as
            // void and would not fit into `antwort`.
            dienst->antwort = [f = fall.fehler]() -> FortsetzenAntwort { throw f; };
            w.dienst = dienst;
        });
        ServerAufnahme alt;
        alt.id = "srv-1";
        alt.beginn = b.welt.uhr->jetzt() - 1h;
        EXPECT_EQ(b.starten("x", true, std::nullopt, std::nullopt, alt), fall.meldung);
        EXPECT_TRUE(b.aufnahmen().empty());
        EXPECT_FALSE(b.modell->fehlermeldung());
    }
}

// The row is made before the recorder starts, so a failure there has to close it. What is left to
// do depends on whether an earlier part exists at the service.
TEST(Aufnahmesteuerung, RekorderStartScheitert) {
    Ich::Wege nur = wegeMit({"geraet"});
    nur.nurGeraet = true;
    Buehne b([&](ModellAufbau& w) { kontoMit(w, nur); });
    b.rekorder->startFehler = "Tap-Format";
    const std::string text = "Aufnahme ließ sich nicht starten: Tap-Format fehlgeschlagen (-1)";
    EXPECT_EQ(b.starten(), text);
    // Unlike a refusal by the service, this failure is also shown on the model.
    EXPECT_EQ(b.modell->fehlermeldung(), text);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::ruhe);
    const Aufnahme a = b.aufnahmen()[0];
    EXPECT_TRUE(a.lokalFertig);
    EXPECT_TRUE(a.fertigGemeldet);
    EXPECT_FALSE(a.dauerMs);
    EXPECT_EQ(a.fehler, "Start fehlgeschlagen: Tap-Format fehlgeschlagen (-1)");
    // Nothing on this computer can ever come of a recording without audio.
    EXPECT_FALSE(a.weg);
    EXPECT_FALSE(a.geraet);
    EXPECT_FALSE(a.aufDemGeraet());

    // The same failure while continuing: the earlier part does exist, so the row keeps its 90000
    // ms, is not yet marked as reported and the upload is pushed.
    Buehne weiter([](ModellAufbau& w) {
        auto dienst = std::make_shared<WeiterDienst>();
        dienst->antwort = [] { return FortsetzenAntwort{90000, {}, {}}; };
        w.dienst = dienst;
    });
    weiter.rekorder->startFehler = "Mikrofon";
    ServerAufnahme alt;
    alt.id = "srv-2";
    alt.beginn = weiter.welt.uhr->jetzt() - 1h;
    const auto anstoesseVorher = weiter.welt.ereignisse.zaehle("hoch.anstossen");
    EXPECT_EQ(weiter.starten("x", true, std::nullopt, std::nullopt, alt),
              "Aufnahme ließ sich nicht starten: Mikrofon fehlgeschlagen (-1)");
    const Aufnahme w = weiter.aufnahmen()[0];
    EXPECT_TRUE(w.lokalFertig);
    EXPECT_FALSE(w.fertigGemeldet);
    EXPECT_EQ(w.dauerMs, 90000);
    // The pause before the continuation is not entered, as no new audio follows it.
    EXPECT_TRUE(w.luecken.empty());
    EXPECT_GT(weiter.welt.ereignisse.zaehle("hoch.anstossen"), anstoesseVorher);
}

TEST(Aufnahmesteuerung, ZweiterStartWaehrendDesErstenTutNichts) {
    Buehne b;
    Schranke tor;
    b.rekorder->startSchranke = &tor;
    // Two layers: the outer optional says whether the start has answered at all, the inner one
    // holds its message, if any.
    std::optional<std::optional<std::string>> erstes, zweites;
    bool f1 = false, f2 = false;
    nebenher(merken(b.modell->starten("a", true, std::nullopt, std::nullopt, std::nullopt), erstes, f1));
    ASSERT_TRUE(bisWahrMitEreignissen([&] { return b.rekorder->zaehle("starten") > 0; }, 60s));
    ASSERT_EQ(b.rekorder->zaehle("starten"), 1u);
    // The first start still waits at the gate, so the model is not yet laeuft; the second must be
    // turned away all the same.
    nebenher(merken(b.modell->starten("b", true, std::nullopt, std::nullopt, std::nullopt), zweites, f2));
    EXPECT_TRUE(f2);
    ASSERT_TRUE(zweites.has_value());
    EXPECT_FALSE(zweites->has_value());
    tor.oeffnen();
    b.welt.ruhe(*b.modell);
    EXPECT_TRUE(f1);
    EXPECT_EQ(b.aufnahmen().size(), 1u);
    EXPECT_EQ(b.rekorder->auftraege.size(), 1u);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::laeuft);
}

TEST(Aufnahmesteuerung, PegelUndWelle) {
    Buehne b;
    b.starten();
    b.rekorder->pegel = Pegel{0.5f, 0.2f};
    b.vorstellen(100ms);
    EXPECT_EQ(b.modell->pegel(), (Pegel{0.5f, 0.2f}));
    b.rekorder->pegel = Pegel{0.0f, 0.3f};
    b.vorstellen(100ms);
    // A level falls slowly and rises at once: after one fast tick the system track is at 85 % of
    // 0.5, which is 0.425, while the microphone jumps from 0.2 to 0.3.
    EXPECT_FLOAT_EQ(b.modell->pegel().system, 0.5f * 0.85f);
    EXPECT_FLOAT_EQ(b.modell->pegel().mic, 0.3f);
    EXPECT_TRUE(b.modell->welle().empty());  // the bar is not on screen
    b.beenden();
    EXPECT_EQ(b.modell->pegel(), Pegel{});
}
