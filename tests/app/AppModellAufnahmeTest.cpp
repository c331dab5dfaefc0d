/*
 * Runs AppModell through complete recordings with a scripted recorder instead of audio devices,
 * then checks its state, the stored Aufnahme rows, the recorder calls and the log. A Buehne builds
 * the world, lets the test adjust it before the model exists, and wraps the coroutines for start
 * and stop so that a test can call them like plain functions. RekorderLage is the channel between
 * both sides: the test writes levels, silence, errors and results into it, and the FakeRekorder
 * reads them and logs its calls there. Tests move the clock with vorstellen and let pending work
 * finish with ruhe before they look at results. Later groups cover the auto-stop after silence,
 * the on-device actions and the device change of a test run.
 */
#include <gtest/gtest.h>
#include <QSignalSpy>

#include "ModellAufbau.h"
#include "app/Rekorderzugang.h"
#include "app/Testlauf.h"
#include "kit/Ablage.h"
#include "kit/erfassung/RekorderFehler.h"

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;

namespace {

// What the fake recorder is told and what it reports; shared between the test and the fake.
struct RekorderLage {
    // Held while calls are logged or counted and while levels, silence and result are read,
    // because the model starts the recorder on another thread than the test's.
    std::mutex sperre;
    std::vector<std::string> aufrufe;
    std::vector<RekorderAuftrag> auftraege;
    // When set, starten() throws a RekorderFehler with this text and code -1. "Mikrofon" reaches
    // the user as "Mikrofon fehlgeschlagen (-1)".
    std::optional<std::string> startFehler;
    // Not owned. When set, starten() blocks here until the test opens the gate, so the gate has to
    // outlive the blocked call.
    Schranke* startSchranke = nullptr;
    Pegel pegel;
    StilleStand stille;
    AufnahmeErgebnis ergebnis;

    // Takes the lock itself, and std::mutex is not recursive, so a caller must not hold sperre.
    void merke(const std::string& was) {
        std::lock_guard s(sperre);
        aufrufe.push_back(was);
    }
    // Counts exact matches under the lock, so a test can poll it while a recorder on another
    // thread is still logging.
    std::size_t zaehle(const std::string& was) {
        std::lock_guard s(sperre);
        return static_cast<std::size_t>(std::count(aufrufe.begin(), aufrufe.end(), was));
    }
};

// Answers from the shared RekorderLage. Holding it by shared_ptr keeps the script alive for as
// long as a recorder exists, whoever lets go first.
class FakeRekorder : public Rekorderzugang {
public:
    explicit FakeRekorder(std::shared_ptr<RekorderLage> lage) : lage_(std::move(lage)) {}
    void starten() override {
        // Logged before the gate and the error, so a test can see that the start was reached while
        // it still hangs, and a failed start counts too.
        lage_->merke("starten");
        if (lage_->startSchranke) lage_->startSchranke->warte();
        if (lage_->startFehler) throw RekorderFehler(*lage_->startFehler, -1);
    }
    void pausieren() override { lage_->merke("pausieren"); }
    void fortsetzen() override { lage_->merke("fortsetzen"); }
    AufnahmeErgebnis beenden() override {
        // Has to come before the lock below, since merke() locks the same mutex and would
        // deadlock.
        lage_->merke("beenden");
        std::lock_guard s(lage_->sperre);
        return lage_->ergebnis;
    }
    Pegel pegel() override {
        std::lock_guard s(lage_->sperre);
        return lage_->pegel;
    }
    StilleStand stille() override {
        std::lock_guard s(lage_->sperre);
        return lage_->stille;
    }
    std::string stilleBericht() override { return "Stille: am Ende 0 s"; }
    // Drops the listener: no audio flows here, the tests script levels and silence directly.
    void setzeAbnehmer(std::shared_ptr<TonAbnehmer>) override {}
    void geraetewechselNachstellen() override { lage_->merke("geraetewechsel"); }

private:
    std::shared_ptr<RekorderLage> lage_;
};

// Awaits a task and hands its result to variables of the test, which must outlive the coroutine.
// fertig is set last, so true means that ziel is filled; if the task throws, both stay untouched.
template <typename T>
QCoro::Task<> merken(QCoro::Task<T> aufgabe, std::optional<T>& ziel, bool& fertig) {
    ziel = co_await std::move(aufgabe);
    fertig = true;
}

// The counterpart of merken for tasks without a result. The task is taken by value so that it
// lives in this coroutine's frame until the wait is over.
QCoro::Task<> abwarten(QCoro::Task<> aufgabe, bool& fertig) {
    co_await std::move(aufgabe);
    fertig = true;
}

// Builds the vault from a constant key, so the tests do not depend on a key stored on the machine.
Tresor testTresor() {
    Tresor::Schluessel s;
    s.fill(5);
    return Tresor(s);
}

// One model with a fake recorder on the world's parts.
struct Buehne {
    ModellAufbau welt;
    std::shared_ptr<RekorderLage> rekorder = std::make_shared<RekorderLage>();
    // Declared last and therefore destroyed first, while the world and the recorder script it
    // works with still exist.
    std::unique_ptr<AppModell> modell;

    // vorher runs after the default vault is set, so a test can replace that too, and before the
    // model is built, so accounts, settings and rows are in place when it starts up.
    explicit Buehne(std::function<void(ModellAufbau&)> vorher = {},
                    std::vector<std::string> args = {"quendira"}) {
        welt.tresorLaden = [] { return testTresor(); };
        if (vorher) vorher(welt);
        // Collected after vorher, so that services and stores swapped there are the ones handed
        // over.
        Mitwirkende t = welt.teile();
        // Each call logs its order and makes a new recorder on the same RekorderLage, so the lists
        // span several recordings of one Buehne.
        t.rekorder = [lage = rekorder](const RekorderAuftrag& auftrag) {
            {
                std::lock_guard s(lage->sperre);
                lage->auftraege.push_back(auftrag);
            }
            return std::make_unique<FakeRekorder>(lage);
        };
        modell = std::make_unique<AppModell>(t, Befehlszeile{std::move(args)});
        // Lets the model's start-up work finish, so that a test begins from a settled state.
        welt.ruhe(*modell);
    }

    // Starts a recording, waits until the world is quiet and returns the message for the user.
    // nullopt means no message: the recording runs, or the call was ignored because one was
    // already running.
    std::optional<std::string> starten(std::string titel = "Besprechung", bool einwilligung = true,
                                       std::optional<Termin> termin = std::nullopt,
                                       std::optional<bool> aufDemGeraet = std::nullopt,
                                       std::optional<ServerAufnahme> fortsetzen = std::nullopt) {
        // Two levels: the outer one is empty until the coroutine has returned, the inner one is
        // empty when there was no error message.
        std::optional<std::optional<std::string>> ergebnis;
        bool fertig = false;
        nebenher(
            merken(modell->starten(titel, einwilligung, termin, aufDemGeraet, fortsetzen), ergebnis, fertig));
        welt.ruhe(*modell);
        // An unfinished start would look like a success below, because value_or turns a missing
        // result into nullopt.
        EXPECT_TRUE(fertig);
        return ergebnis.value_or(std::nullopt);
    }
    // May also be called when nothing is recording; the model's coroutine then has to finish all
    // the same.
    void beenden() {
        bool fertig = false;
        nebenher(abwarten(modell->beenden(), fertig));
        welt.ruhe(*modell);
        EXPECT_TRUE(fertig);
    }
    std::vector<Aufnahme> aufnahmen() { return welt.ablage->alle(); }
    void vorstellen(Uhr::Dauer d) { welt.vorstellen(*modell, d); }
};

}  // namespace

// A refused start must leave no trace: no row in the store and, without consent, no call to the
// recorder.
TEST(Aufnahmesteuerung, StartPruefungenAendernNichts) {
    Buehne b;
    EXPECT_EQ(b.starten("x", false), "Ohne Bestätigung, dass alle Bescheid wissen, startet keine Aufnahme.");
    EXPECT_TRUE(b.aufnahmen().empty());
    EXPECT_EQ(b.rekorder->zaehle("starten"), 0u);

    // Loading the vault throws, so the model comes up without a usable buffer. A start then
    // answers with the pending error message, and with the fixed text once that is cleared; it is
    // refused either way.
    Buehne ohneSchluessel(
        [](ModellAufbau& w) { w.tresorLaden = []() -> Tresor { throw std::runtime_error("gesperrt"); }; });
    const auto meldung = ohneSchluessel.modell->fehlermeldung();
    EXPECT_EQ(ohneSchluessel.starten(), meldung.value_or("Puffer nicht bereit"));
    ohneSchluessel.modell->setzeFehlermeldung(std::nullopt);
    EXPECT_EQ(ohneSchluessel.starten(), "Puffer nicht bereit");
    EXPECT_TRUE(ohneSchluessel.aufnahmen().empty());
}

// Follows one recording from start through pause and resume to stop, with notes along the way. The
// calls that must have no effect, a second start and a second stop, are mixed in.
TEST(Aufnahmesteuerung, ZustaendeVonStartBisStopp) {
    Buehne b;
    // The recorder reports 65000 ms although the clock moves just 17 s in this test, so the
    // duration checked after the stop has to come from this result and not from the model's own
    // running time.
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

    b.vorstellen(10s);
    EXPECT_NEAR(b.modell->laufzeit(), 10.0, 0.05);
    b.modell->pause();
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::pausiert);
    // Time in the pause does not count: the note below is stamped 10000 ms although 15 s have
    // passed, and after 2 more seconds of recording the running time is 12 s.
    b.vorstellen(5s);
    b.modell->notieren("  während der Pause ");
    b.welt.ruhe(*b.modell);
    ASSERT_EQ(b.modell->stichpunkte().size(), 1u);
    EXPECT_EQ(b.modell->stichpunkte()[0].beiMs, 10000);
    EXPECT_EQ(b.modell->stichpunkte()[0].text, "während der Pause");
    b.modell->fortsetzen();
    b.vorstellen(2s);
    EXPECT_NEAR(b.modell->laufzeit(), 12.0, 0.05);
    // Of 3000 characters 2000 are kept. The note made of whitespace is dropped, so the list grows
    // from one to two entries, not three.
    b.modell->notieren(std::string(3000, 'n'));
    b.modell->notieren(" \n ");
    b.welt.ruhe(*b.modell);
    EXPECT_EQ(b.modell->stichpunkte().size(), 2u);
    EXPECT_EQ(b.modell->stichpunkte()[1].text.size(), 2000u);

    b.beenden();
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::ruhe);
    // Read again from the store, since the copy taken at the start does not follow later changes.
    const Aufnahme fertig = *b.welt.ablage->hole(a.id);
    EXPECT_TRUE(fertig.lokalFertig);
    EXPECT_EQ(fertig.dauerMs, 65000);
    EXPECT_EQ(fertig.hashes.at("mic/2"), "neu");
    EXPECT_EQ(fertig.luecken, (std::vector<Luecke>{Luecke{"mic", 1000, 200, "Gerät"}}));
    ASSERT_TRUE(fertig.notizen);
    EXPECT_EQ(fertig.notizen->size(), 2u);
    EXPECT_EQ(fertig.notizenGesendet, false);
    // The whole list is compared, so it also shows that the second start above did not reach the
    // recorder.
    EXPECT_EQ(b.rekorder->aufrufe,
              (std::vector<std::string>{"starten", "pausieren", "fortsetzen", "beenden"}));
    EXPECT_GE(b.welt.ereignisse.zaehle("hoch.anstossen"), 1u);

    b.beenden();  // a second stop does nothing
    EXPECT_EQ(b.rekorder->zaehle("beenden"), 1u);
    // Without a running recording a note has nothing to belong to and is ignored, so the count
    // stays at two.
    b.modell->notieren("nach dem Stopp");
    b.welt.ruhe(*b.modell);
    EXPECT_EQ(b.modell->stichpunkte().size(), 2u);
}

namespace {

// Lets a test decide how the server answers a request to continue a recording, by returning a
// value or by throwing. antwort must be set before such a start, as calling an empty std::function
// throws.
struct WeiterDienst : FakeDienst {
    std::function<FortsetzenAntwort()> antwort;
    FortsetzenAntwort fortsetzen(const std::string&) override { return antwort(); }
};

const std::string serverA = "https://a.example/";

// Prepares one signed-in account and has to run before the model is built. The saved account and
// the server's own answer carry the same wege, so asking the server again cannot change the case
// under test. The token is filed under "token " plus the account id, which joins server and user
// as server|1.
void kontoMit(ModellAufbau& w, std::optional<Ich::Wege> wege) {
    Konto k;
    k.server = serverA;
    k.userId = "1";
    k.name = "Anna";
    k.wege = wege;
    w.kontenDateiSchreiben(alsJson(KontenDatei{{k}, k.id()}).dump());
    w.bund->setze("token " + k.id(), "tok-a");
    w.dienst->ichAntwort = [wege] { return ichMit("1", "Anna", wege); };
}

}  // namespace

TEST(Aufnahmesteuerung, TitelLeerOderZuLang) {
    Buehne b;
    // A title of nothing but whitespace counts as missing and is replaced by one derived from the
    // recording's start time.
    EXPECT_EQ(b.starten(" \t\n"), std::nullopt);
    EXPECT_EQ(b.aufnahmen()[0].titel, AppModell::standardTitel(b.aufnahmen()[0].beginn));
    EXPECT_TRUE(b.aufnahmen()[0].titel.starts_with("Aufnahme "));
    b.beenden();
    // Trimming comes before cutting: of two spaces and 250 letters, 200 letters remain. The other
    // way round, 198 would be left.
    EXPECT_EQ(b.starten("  " + std::string(250, 't')), std::nullopt);
    EXPECT_EQ(b.modell->titel(), std::string(200, 't'));
}

// Checks which route a new recording gets from the account's rules and the user's choice. weg is
// set for processing on the device and stays empty for the server.
TEST(Aufnahmesteuerung, WegEntscheidung) {
    struct Fall {
        std::string name;
        std::optional<Ich::Wege> wege;
        // What the user picked: true for on the device, false for not, nullopt when nobody was
        // asked.
        std::optional<bool> wahl;
        std::optional<std::string> weg;
        // false forbids handing the audio to the server; it is expected just for accounts limited
        // to the device.
        std::optional<bool> tonAnServer;
    };
    // Three rules decide. nurGeraet forces the device, whatever was chosen. nutzerWaehlt makes the
    // choice count. Otherwise the first entry of the wege is the default, which is why the order
    // of the two names matters here.
    Ich::Wege nur = wegeMit({"geraet"});
    nur.nurGeraet = true;
    Ich::Wege waehlbar = wegeMit({"server", "geraet"});
    waehlbar.nutzerWaehlt = true;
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
        // A fresh stage per case, because the account has to be in place before its model starts.
        Buehne b([&](ModellAufbau& w) { kontoMit(w, fall.wege); });
        EXPECT_EQ(b.starten("x", true, std::nullopt, fall.wahl), std::nullopt) << fall.name;
        ASSERT_EQ(b.aufnahmen().size(), 1u) << fall.name;
        const Aufnahme a = b.aufnahmen()[0];
        EXPECT_EQ(a.weg, fall.weg) << fall.name;
        EXPECT_EQ(a.tonAnServer, fall.tonAnServer) << fall.name;
        // The on-device progress record exists exactly when the route is the device.
        EXPECT_EQ(a.geraet.has_value(), fall.weg.has_value()) << fall.name;
        EXPECT_EQ(a.konto, serverA + "|1") << fall.name;
    }
    // Without an account there are no wege, so the device is neither the default nor on offer.
    Buehne ohneKonto;
    EXPECT_FALSE(ohneKonto.modell->geraetStandard());
    EXPECT_FALSE(ohneKonto.modell->geraetWaehlbar());
}

// Continues a recording the server already holds. Times of the new part are shifted behind the old
// one, and the time in between is stored as a gap.
TEST(Aufnahmesteuerung, FortsetzungMitPauseUndVersatz) {
    Buehne b([](ModellAufbau& w) {
        auto dienst = std::make_shared<WeiterDienst>();
        // The server holds 600000 ms and names 20 as the next piece for "system". It says nothing
        // about "mic", which therefore starts at piece 0 below.
        dienst->antwort = [] { return FortsetzenAntwort{600000, {{"system", 20}}, {}}; };
        w.dienst = dienst;
    });
    ServerAufnahme alt;
    alt.id = "srv-7";
    alt.titel = "Alt";
    alt.status = "ready";
    alt.beginn = b.welt.uhr->jetzt() - 15min;  // started 10:00:00, continued 10:15:00
    // These times count from the start of the new part: 30 s of audio with a gap after the first
    // second.
    b.rekorder->ergebnis =
        AufnahmeErgebnis{30000, {{"system", 21}, {"mic", 1}}, {}, {Luecke{"mic", 1000, 50, "x"}}};
    EXPECT_EQ(b.starten("Weiter", true, std::nullopt, std::nullopt, alt), std::nullopt);
    const Aufnahme a = b.aufnahmen()[0];
    EXPECT_EQ(a.serverId, "srv-7");
    EXPECT_EQ(a.stuecke, (std::map<std::string, std::int64_t>{{"system", 20}, {"mic", 0}}));
    ASSERT_TRUE(a.fortsetzung);
    EXPECT_EQ(a.fortsetzung->abMs, 600000);
    // The old recording began 900000 ms ago and holds 600000 ms, so 300000 ms are missing. Both
    // tracks get that gap, placed at the point where the old audio ends.
    EXPECT_EQ(a.luecken, (std::vector<Luecke>{Luecke{"system", 600000, 300000, "Pause"},
                                              Luecke{"mic", 600000, 300000, "Pause"}}));
    EXPECT_FALSE(a.weg);
    // The recorder has to number its pieces from the same values as the row, or new pieces would
    // collide with those on the server.
    EXPECT_EQ(b.rekorder->auftraege.at(0).abStueck, a.fortsetzung->abStueck);
    // The running time continues from the old part: 600 s plus 1 s. The pause is not counted.
    b.vorstellen(1s);
    EXPECT_NEAR(b.modell->laufzeit(), 601.0, 0.05);

    b.beenden();
    const Aufnahme fertig = *b.welt.ablage->hole(a.id);
    // 600000 ms from before plus 30000 ms from the recorder. The recorder's gap moves in the same
    // way, from 1000 to 601000.
    EXPECT_EQ(fertig.dauerMs, 630000);
    EXPECT_EQ(fertig.luecken.back(), (Luecke{"mic", 601000, 50, "x"}));
    // The piece numbers come from a map sorted by key, so "mic" stands before "system" in the log
    // line.
    const auto zeilen = b.welt.protokoll();
    EXPECT_NE(
        std::find(
            zeilen.begin(), zeilen.end(),
            "Aufnahme " + a.id +
                ": weiter an srv-7, ab 600000 ms, Stücke ab [\"mic\": 0, \"system\": 20], Pause 300000 ms"),
        zeilen.end());
}

// If the server refuses to continue, nothing is recorded. The caller gets the message as the
// return value, while the model's own error message stays empty and no row is written.
TEST(Aufnahmesteuerung, FortsetzungAbgelehnt) {
    struct Fall {
        SchnittstellenFehler fehler;
        std::string meldung;
    };
    // 404 and 409 have their own wording; the network error is appended to a general sentence
    // instead.
    const std::vector<Fall> faelle = {
        {SchnittstellenFehler::http(404, ""), "Diese Aufnahme wurde im Portal gelöscht."},
        {SchnittstellenFehler::http(409, ""), "Diese Aufnahme lässt sich nicht fortsetzen."},
        {SchnittstellenFehler::netz("weg"), "Weiter aufnehmen geht gerade nicht: Netz: weg"},
    };
    for (const auto& fall : faelle) {
        Buehne b([&](ModellAufbau& w) {
            auto dienst = std::make_shared<WeiterDienst>();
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

// A failed recorder start still leaves a row, which must be closed at once. How it is closed
// depends on whether the server already holds an earlier part.
TEST(Aufnahmesteuerung, RekorderStartScheitert) {
    Ich::Wege nur = wegeMit({"geraet"});
    nur.nurGeraet = true;
    Buehne b([&](ModellAufbau& w) { kontoMit(w, nur); });
    b.rekorder->startFehler = "Tap-Format";
    const std::string text = "Aufnahme ließ sich nicht starten: Tap-Format fehlgeschlagen (-1)";
    EXPECT_EQ(b.starten(), text);
    EXPECT_EQ(b.modell->fehlermeldung(), text);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::ruhe);
    // A new recording that failed has nothing to deliver: it is marked as finished and as
    // reported, keeps its error and has no duration.
    const Aufnahme a = b.aufnahmen()[0];
    EXPECT_TRUE(a.lokalFertig);
    EXPECT_TRUE(a.fertigGemeldet);
    EXPECT_FALSE(a.dauerMs);
    EXPECT_EQ(a.fehler, "Start fehlgeschlagen: Tap-Format fehlgeschlagen (-1)");
    // Nothing on this computer can ever come of a recording without audio.
    EXPECT_FALSE(a.weg);
    EXPECT_FALSE(a.geraet);
    EXPECT_FALSE(a.aufDemGeraet());

    // With an earlier part on the server the row is finished but not yet reported, so that the
    // server still gets to hear of it. Its duration is the old 90000 ms, and no gap is stored
    // although an hour has passed, since no audio follows it.
    Buehne weiter([](ModellAufbau& w) {
        auto dienst = std::make_shared<WeiterDienst>();
        dienst->antwort = [] { return FortsetzenAntwort{90000, {}, {}}; };
        w.dienst = dienst;
    });
    weiter.rekorder->startFehler = "Mikrofon";
    ServerAufnahme alt;
    alt.id = "srv-2";
    alt.beginn = weiter.welt.uhr->jetzt() - 1h;
    // Starting up may already trigger this event, so the test compares with the count before the
    // start instead of with zero.
    const auto anstoesseVorher = weiter.welt.ereignisse.zaehle("hoch.anstossen");
    EXPECT_EQ(weiter.starten("x", true, std::nullopt, std::nullopt, alt),
              "Aufnahme ließ sich nicht starten: Mikrofon fehlgeschlagen (-1)");
    const Aufnahme w = weiter.aufnahmen()[0];
    EXPECT_TRUE(w.lokalFertig);
    EXPECT_FALSE(w.fertigGemeldet);
    EXPECT_EQ(w.dauerMs, 90000);
    EXPECT_TRUE(w.luecken.empty());
    EXPECT_GT(weiter.welt.ereignisse.zaehle("hoch.anstossen"), anstoesseVorher);
}

// While the first start is still waiting for the recorder, a second one must return at once,
// without an error, a second row or a second recorder.
TEST(Aufnahmesteuerung, ZweiterStartWaehrendDesErstenTutNichts) {
    Buehne b;
    Schranke tor;
    b.rekorder->startSchranke = &tor;
    std::optional<std::optional<std::string>> erstes, zweites;
    bool f1 = false, f2 = false;
    // Buehne::starten is no use here, because it waits for the start to finish and the gate
    // prevents that.
    nebenher(merken(b.modell->starten("a", true, std::nullopt, std::nullopt, std::nullopt), erstes, f1));
    // Waits about one second at most, 200 rounds of 5 ms. Events are processed meanwhile because
    // the coroutine needs them to get as far as the recorder.
    for (int i = 0; i < 200 && b.rekorder->zaehle("starten") == 0; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    ASSERT_EQ(b.rekorder->zaehle("starten"), 1u);
    nebenher(merken(b.modell->starten("b", true, std::nullopt, std::nullopt, std::nullopt), zweites, f2));
    // True without any events processed since the call, so the second start did not wait for the
    // first.
    EXPECT_TRUE(f2);
    ASSERT_TRUE(zweites.has_value());
    EXPECT_FALSE(zweites->has_value());
    // Must be opened before ruhe, as the first start cannot end while the recorder is blocked.
    tor.oeffnen();
    b.welt.ruhe(*b.modell);
    EXPECT_TRUE(f1);
    EXPECT_EQ(b.aufnahmen().size(), 1u);
    EXPECT_EQ(b.rekorder->auftraege.size(), 1u);
    EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::laeuft);
}

// Levels rise at once and fall slowly. In one 100 ms step "mic" jumps from 0.2 to 0.3, while
// "system", now silent, sinks from 0.5 to 0.5 * 0.85 = 0.425.
TEST(Aufnahmesteuerung, PegelUndWelle) {
    Buehne b;
    b.starten();
    b.rekorder->pegel = Pegel{0.5f, 0.2f};
    b.vorstellen(100ms);
    EXPECT_EQ(b.modell->pegel(), (Pegel{0.5f, 0.2f}));
    b.rekorder->pegel = Pegel{0.0f, 0.3f};
    b.vorstellen(100ms);
    EXPECT_FLOAT_EQ(b.modell->pegel().system, 0.5f * 0.85f);
    EXPECT_FLOAT_EQ(b.modell->pegel().mic, 0.3f);
    EXPECT_TRUE(b.modell->welle().empty());  // the bar is not on screen
    b.beenden();
    // The stop clears the levels directly instead of letting them fade.
    EXPECT_EQ(b.modell->pegel(), Pegel{});
}

// ---- auto-stop ---------------------------------------------------------------------------------

namespace {

// Sets what the recorder reports next: sekunden is the current stretch of silence, ton the seconds
// of sound so far. Takes the lock itself, so it must not be called with sperre held. The model
// sees the values at its next tick, hence the short vorstellen after each call.
void stille(Buehne& b, double sekunden, double ton = 0) {
    std::lock_guard s(b.rekorder->sperre);
    b.rekorder->stille = StilleStand{sekunden, ton};
}

}  // namespace

// The question appears after 300 s of silence. Answering at 320 s moves the next threshold to 320
// + 300 = 620 s, although the silence itself was never interrupted.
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
    // The deadline is the moment of the question plus the default countdown of 60 s.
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
    // 620 s are shown as 10 full minutes.
    EXPECT_EQ(b.modell->autostoppMinuten(), 10);
    const auto zeilen = b.welt.protokoll();
    EXPECT_NE(std::find(zeilen.begin(), zeilen.end(), "Autostopp: 300 s still, frage (Countdown 60 s)"),
              zeilen.end());
    EXPECT_NE(std::find(zeilen.begin(), zeilen.end(), "Autostopp: bleibt an (Weiter aufnehmen)"),
              zeilen.end());
}

// A brief noise does not dismiss the question. Sound stood at 10.0 s when it came up, so 11.9 s is
// too little and 12.0 s, two seconds more, ends it. That the silence has dropped to 0.5 s is not
// enough by itself.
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
    // A pause is silent by nature, so even 2000 s must not raise the question again.
    stille(b, 2000);
    b.vorstellen(2s);
    EXPECT_FALSE(b.modell->autostoppBis());
    const auto zeilen = b.welt.protokoll();
    EXPECT_NE(std::find(zeilen.begin(), zeilen.end(), "Autostopp: bleibt an (Pause)"), zeilen.end());
}

// With the countdown set to 90 s the recording is still running 89 s after the question and has
// stopped at 91 s.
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
    // Counted rather than searched, because later ticks after the deadline must not stop the
    // recording a second time.
    EXPECT_EQ(std::count(zeilen.begin(), zeilen.end(), "Autostopp: keine Reaktion, Aufnahme wird beendet"),
              1);
}

// Each case changes one setting and looks for the exact threshold, from just below and then on it.
TEST(Autostopp, EinstellungenUndGrenzen) {
    struct Fall {
        std::string name;
        std::function<void(Vorgaben&)> setzen;
        double fragtAb;  // s of silence; 0: never
        std::int64_t minuten;
    };
    // Zero and negative minutes fall back to the default of 5. Half a minute asks after 30 s but
    // is shown as 1, not 0. A huge value has to be accepted without overflow and simply puts the
    // threshold out of reach.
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
        // Where no question is expected, the silence lasts 1e7 s, about 115 days, far beyond the
        // thresholds of the other cases.
        stille(b, fall.fragtAb > 0 ? fall.fragtAb : 1e7);
        b.vorstellen(100ms);
        EXPECT_EQ(b.modell->autostoppBis().has_value(), fall.fragtAb > 0) << fall.name;
        if (fall.fragtAb > 0) EXPECT_EQ(b.modell->autostoppMinuten(), fall.minuten) << fall.name;
    }
}

// ---- on-device actions -------------------------------------------------------------------------

TEST(GeraetAktionen, StandardUndWaehlbar) {
    struct Fall {
        std::string name;
        std::optional<Ich::Wege> wege;
        bool standard;
        bool waehlbar;
    };
    // nutzerWaehlt is set as well, yet nurGeraet wins: the device is the default and no choice is
    // offered.
    Ich::Wege nur = wegeMit({"geraet"});
    nur.nurGeraet = true;
    nur.nutzerWaehlt = true;
    Ich::Wege wahl = wegeMit({"server", "geraet"});
    wahl.nutzerWaehlt = true;
    Ich::Wege wahlOhneGeraet = wegeMit({"server"});
    wahlOhneGeraet.nutzerWaehlt = true;
    Ich::Wege geraetZuerst = wegeMit({"geraet", "server"});
    // A choice is offered when the account allows it and "geraet" is among the wege. Without that
    // permission the first entry decides alone.
    const std::vector<Fall> faelle = {
        {"nur Gerät", nur, true, false},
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

// Notes the calls, with their ids, in the event list instead of carrying them out, so a test can
// count what the model passed on.
struct MerkGeraet : FakeGeraet {
    using FakeGeraet::FakeGeraet;
    void abbrechen() override { ereignisse.merke("geraet.abbrechen"); }
    void fortsetzen(const std::string& id) override { ereignisse.merke("geraet.fortsetzen " + id); }
    void anServerGeben(const std::string& id, const std::string& weg) override {
        ereignisse.merke("geraet.anServer " + id + " " + weg);
    }
    void modelleLaden() override { ereignisse.merke("geraet.modelle"); }
};

// Makes a completed recording routed to the device, with the id as its title too. stellen runs
// last, so it can override the defaults and rely on geraet being set.
Aufnahme geraetAufnahme(const std::string& id, std::function<void(Aufnahme&)> stellen) {
    Aufnahme a(id, id, Zeitpunkt(std::chrono::seconds(1'700'000'000)), {"system", "mic"});
    a.weg = "geraet";
    a.geraet = GeraetStand{};
    a.lokalFertig = true;
    stellen(a);
    return a;
}

}  // namespace

// Interrupted means cancelled, not finished and not handed to the server. Of the four rows one
// fits; the others each miss a condition.
TEST(GeraetAktionen, UnterbrochenUndAktionen) {
    Ich::Wege wahl = wegeMit({"server", "geraet"});
    Buehne b([&](ModellAufbau& w) {
        kontoMit(w, wahl);
        w.geraet = std::make_shared<MerkGeraet>(w.ereignisse);
        w.ablage->neu(geraetAufnahme("abgebrochen", [](Aufnahme& a) { a.geraet->abgebrochen = true; }));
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
    // A recording whose audio must stay here is not handed over. The copy keeps the same id, so
    // the count of 1 below shows that this second call was ignored.
    Aufnahme hierBleiben = liste[0];
    hierBleiben.tonAnServer = false;
    b.modell->geraetAnServer(hierBleiben);
    b.welt.ruhe(*b.modell);
    EXPECT_EQ(b.welt.ereignisse.zaehle("geraet.abbrechen"), 1u);
    EXPECT_EQ(b.welt.ereignisse.zaehle("geraet.fortsetzen abgebrochen"), 1u);
    EXPECT_EQ(b.welt.ereignisse.zaehle("geraet.modelle"), 1u);
    EXPECT_EQ(b.welt.ereignisse.zaehle("geraet.anServer abgebrochen server"), 1u);
}

// Handing over needs a server route in the active account. Neither an account limited to the
// device nor a missing account has one, so both calls end without an effect.
TEST(GeraetAktionen, AbgabeNurMitServerweg) {
    Ich::Wege nurGeraet = wegeMit({"geraet"});
    Buehne b([&](ModellAufbau& w) {
        kontoMit(w, nurGeraet);
        w.geraet = std::make_shared<MerkGeraet>(w.ereignisse);
    });
    b.modell->geraetAnServer(geraetAufnahme("a", [](Aufnahme&) {}));
    Buehne ohneKonto([&](ModellAufbau& w) { w.geraet = std::make_shared<MerkGeraet>(w.ereignisse); });
    ohneKonto.modell->geraetAnServer(geraetAufnahme("a", [](Aufnahme&) {}));
    b.welt.ruhe(*b.modell);
    ohneKonto.welt.ruhe(*ohneKonto.modell);
    EXPECT_EQ(b.welt.ereignisse.zaehle("geraet.anServer a server"), 0u);
    EXPECT_EQ(ohneKonto.welt.ereignisse.zaehle("geraet.anServer a server"), 0u);
}

// ---- the test run's device change ----------------------------------------------------------------

TEST(Testlauf, GeraetewechselTrifftNurDenLaufendenRekorder) {
    struct Fall {
        std::string nach;
        std::size_t wechsel;  // device changes the recorder saw
    };
    // 3 s falls within the 10 s recording; 20 s comes after its stop, when no recorder exists.
    for (const Fall& fall : {Fall{"3", 1}, Fall{"20", 0}}) {
        Buehne b([](ModellAufbau& w) { kontoMit(w, std::nullopt); },
                 {"quendira", "--test-aufnahme", "10", "--einwilligung-bestaetigt", "--geraetewechsel-nach",
                  fall.nach});
        std::vector<int> codes;
        // Declared after the stage it refers to, so it is destroyed before the model.
        Testlauf lauf(*b.modell, [&](int code) { codes.push_back(code); });
        nebenher(lauf.laufen());
        b.welt.ruhe(*b.modell);
        ASSERT_EQ(b.modell->zustand(), AufnahmeZustand::laeuft) << fall.nach;
        // Just short of the 3 s mark. The 30 s that follow cover both change times and the stop of
        // the recording.
        b.vorstellen(2900ms);
        EXPECT_EQ(b.rekorder->zaehle("geraetewechsel"), 0u) << fall.nach;
        b.vorstellen(30s);
        EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::ruhe) << fall.nach;
        EXPECT_EQ(b.rekorder->zaehle("geraetewechsel"), fall.wechsel) << fall.nach;
        // The recorder has stopped, but the run has not reported an exit code yet.
        EXPECT_TRUE(codes.empty()) << fall.nach;
    }
}
