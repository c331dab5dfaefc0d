// The live transcript of a recording as the model drives it, and the questions about it: a
// fake engine whose state the test sets, a fake recorder, the test clock and a service that
// answers as each case needs.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include "app/LiveAttrappen.h"
#include "app/ModellAufbau.h"
#include "app/modell/Aufgabenhilfe.h"
#include "kit/Ablage.h"

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;

namespace {

// A service that can also continue an earlier recording.
struct FortsetzenderDienst : FakeDienst {
    // The continue answer carries 600'000, which later comes back as the model's liveAbMs() and as
    // the abMs sent with each question.
    FortsetzenAntwort fortsetzen(const std::string&) override {
        return FortsetzenAntwort{600'000, {{"system", 20}, {"mic", 20}}, {}};
    }
};

// A service whose word list the test can make fail.
struct WortlistenDienst : FakeDienst {
    // Notes the id before it can throw, so a failed request still appears in gefragt.
    Wortliste wortliste(const std::string& serverId) override {
        gefragt.push_back(serverId);
        if (scheitern) throw SchnittstellenFehler::http(500, "");
        return Wortliste{{"Quendira"}, "en"};
    }
    std::vector<std::string> gefragt;
    // Atomic, so the test can flip it while another thread is inside wortliste().
    std::atomic<bool> scheitern{false};
};

// Wraps the model's start in a coroutine the test can launch without waiting for it. An empty
// result means the start succeeded; a message fails the check. The flag is held by reference and
// has to outlive the coroutine, so the caller runs the model until it is idle before reading it.
QCoro::Task<> gestartet(QCoro::Task<std::optional<std::string>> aufgabe, bool& fertig) {
    const auto meldung = co_await std::move(aufgabe);
    EXPECT_EQ(meldung, std::nullopt);
    fertig = true;
}

// Builds the signed-in account for the fixture. The server address is the one LiveStart expects as
// the engine's base, so both places must change together. An empty `live` stands for an account
// that came without switches.
Konto kontoMit(std::optional<Ich::Live> live) {
    Konto k;
    k.server = "http://127.0.0.1:9/";
    k.userId = "u1";
    k.live = live;
    return k;
}

// One complete setup for each case: the surroundings, the shared states of the two fakes, and the
// model on top. The tests steer and inspect the fakes through `live` and `rekorder`. The model is
// declared last and is therefore destroyed first, while everything it was built from still exists.
struct Buehne {
    ModellAufbau welt;
    std::shared_ptr<LiveLage> live = std::make_shared<LiveLage>();
    std::shared_ptr<AufnahmeLage> rekorder = std::make_shared<AufnahmeLage>();
    std::unique_ptr<AppModell> modell;

    // The defaults give the ordinary case: live transcript switched on, nobody signed in, no extra
    // command line arguments.
    struct Wahl {
        bool liveTranskript = true;
        std::optional<Konto> konto;
        std::vector<std::string> args = {"quendira"};
    };

    Buehne() : Buehne(Wahl{}) {}
    // The order matters: settings and `vorher` come first, because teile() collects what the model
    // is built from. A service swapped in by `vorher` after that point would come too late. The
    // fakes then go into the collected parts before the model receives them.
    explicit Buehne(Wahl wahl, std::function<void(ModellAufbau&)> vorher = {}) {
        welt.tresorLaden = [] { return Tresor(Tresor::Schluessel{}); };
        // False writes nothing at all, so that case runs with the setting absent and not with a
        // stored false.
        if (wahl.liveTranskript) welt.vorgaben->setze("liveTranskript", true);
        if (vorher) vorher(welt);
        Mitwirkende t = welt.teile();
        liveAttrappen(t, live, rekorder);
        modell = std::make_unique<AppModell>(t, Befehlszeile{std::move(wahl.args)});
        // Lets the work begun by the constructor finish before an account signs in, so the two do
        // not mix.
        welt.ruhe(*modell);
        if (wahl.konto) welt.anmelden(*modell, *wahl.konto, true);
    }

    // Starts a recording and runs the model until it is idle. The ASSERT leaves only this helper,
    // not the calling test, which carries on after recording the failure. Passing an earlier
    // recording continues that one.
    void starten(std::optional<ServerAufnahme> fortsetzen = std::nullopt) {
        bool fertig = false;
        nebenher(gestartet(modell->starten("Runde", true, std::nullopt, std::nullopt, fortsetzen), fertig));
        welt.ruhe(*modell);
        ASSERT_TRUE(fertig);
    }
    // Counterpart of starten(): it returns once the stop has run to its end, so callers can check
    // the final state straight away.
    void beenden() {
        bool fertig = false;
        nebenher(abwarten(modell->beenden(), fertig));
        welt.ruhe(*modell);
        ASSERT_TRUE(fertig);
    }
    void vorstellen(Uhr::Dauer d) { welt.vorstellen(*modell, d); }
    // The running recording as the upload queue leaves it once it has created it on the service.
    void beimServer(const std::string& serverId) {
        // Gives the id to all recordings in the store, so call it while the running one is the
        // only one that matters.
        for (const auto& a : welt.ablage->alle())
            welt.ablage->aendere(a.id, [&](Aufnahme& x) { x.serverId = serverId; });
    }
    // Runs the main loop until `bedingung` holds (while other work of the model stays blocked).
    bool bis(const std::function<bool()>& bedingung) {
        // Measures real time, not the test clock, because the test clock stands still here. After
        // 20 seconds the loop gives up, so a hang becomes a failed check.
        QElapsedTimer grenze;
        grenze.start();
        while (!bedingung() && grenze.elapsed() < 20'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Asks once more, so the caller learns whether the condition came true or the time ran
        // out.
        return bedingung();
    }
    // Compares whole log lines; a line that merely contains the text does not count.
    bool geloggt(const std::string& text) const {
        for (const auto& z : welt.protokoll())
            if (z == text) return true;
        return false;
    }
};

}  // namespace

// Runs each combination of setting, account switches and command line through a fresh fixture.
// Engine and window are judged separately because a test recording without `--live-fenster` runs
// the engine but asks for no window.
TEST(LiveStart, SchalterKontoUndTestlaufEntscheidenUeberTranskriptUndFenster) {
    struct Fall {
        const char* name;
        bool liveTranskript;
        std::optional<Ich::Live> live;  // the account's switches; absent: no account
        // Tells an account without switches apart from no account at all, since `live` is empty in
        // both cases.
        bool mitKonto;
        std::vector<std::string> args;
        bool engine;
        bool fenster;
    };
    const std::vector<Fall> faelle = {
        {"Einstellung fehlt", false, std::nullopt, false, {"quendira"}, false, false},
        {"ohne Konto", true, std::nullopt, false, {"quendira"}, true, true},
        {"Konto ohne Schalter", true, std::nullopt, true, {"quendira"}, true, true},
        {"Konto verbietet Transkript", true, Ich::Live(false, true), true, {"quendira"}, false, false},
        {"Konto verbietet nur Fragen", true, Ich::Live(true, false), true, {"quendira"}, true, true},
        {"Testaufnahme", true, std::nullopt, false, {"quendira", "--test-aufnahme", "9"}, true, false},
        {"Testaufnahme mit Fenster",
         true,
         std::nullopt,
         false,
         {"quendira", "--test-aufnahme", "9", "--live-fenster"},
         true,
         true},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.name);
        Buehne::Wahl wahl{fall.liveTranskript, std::nullopt, fall.args};
        if (fall.mitKonto) wahl.konto = kontoMit(fall.live);
        Buehne b(wahl);
        // Clears any window wish left from building the model or signing in, so the check below
        // sees only what the start asked for.
        b.modell->setzeFensterWunsch(std::nullopt);
        // Published before the start and followed by no tick, so finding this state in liveStand()
        // shows that the start itself takes a copy.
        b.live->veroeffentlichen(LiveZustand{LiveZustand::ModelleLaden{0, 500}});
        b.starten();
        EXPECT_EQ(b.modell->live() != nullptr, fall.engine);
        EXPECT_EQ(b.modell->liveStand().has_value(), fall.engine);
        EXPECT_EQ(b.live->zaehle("starten"), fall.engine ? 1u : 0u);
        EXPECT_EQ(b.modell->fensterWunsch() == std::optional<FensterId>(FensterId::live), fall.fenster);
        // The recorder's state is shared, so its lock is held while the consumers are read. The
        // guard is declared after the fixture and is released before the fixture goes.
        std::lock_guard s(b.rekorder->sperre);
        if (fall.engine) {
            // The recorder feeds the engine; the engine loads from the account's service.
            ASSERT_EQ(b.rekorder->abnehmer.size(), 1u);
            EXPECT_EQ(b.rekorder->abnehmer[0], b.live->abnehmer);
            EXPECT_EQ(b.modell->liveStand()->zustand, (LiveZustand{LiveZustand::ModelleLaden{0, 500}}));
            ASSERT_EQ(b.live->auftraege.size(), 1u);
            // With an account the base is its server; without one it is the address the model
            // would use for signing in.
            EXPECT_EQ(b.live->auftraege[0].basis,
                      fall.mitKonto ? "http://127.0.0.1:9/" : b.modell->anmeldeURL());
        } else {
            EXPECT_TRUE(b.rekorder->abnehmer.empty());
        }
    }
}

// The engine receives a function for the word list, not the list itself, because the recording may
// have no server id yet when the engine starts.
TEST(LiveStart, WortlisteErstMitServerIdUndStillBeiFehler) {
    auto dienst = std::make_shared<WortlistenDienst>();
    Buehne b({}, [&](ModellAufbau& w) { w.dienst = dienst; });
    b.starten();
    ASSERT_EQ(b.live->auftraege.size(), 1u);
    // The same function object is called three times below. It looks up the server id on each
    // call, so it yields nothing first and the list once the id is there.
    const auto holen = b.live->auftraege[0].wortliste;
    EXPECT_EQ(holen(), std::nullopt) << "not yet on the service";
    EXPECT_TRUE(dienst->gefragt.empty());
    b.beimServer("srv-1");
    const auto liste = holen();
    ASSERT_TRUE(liste);
    EXPECT_EQ(liste->eintraege, std::vector<std::string>{"Quendira"});
    EXPECT_EQ(liste->sprache, "en");
    EXPECT_EQ(dienst->gefragt, std::vector<std::string>{"srv-1"});
    // The service now throws a 500. The function has to turn that into an empty result and let no
    // exception reach the engine.
    dienst->scheitern = true;
    EXPECT_EQ(holen(), std::nullopt);
}

TEST(LiveTakt, KopiertNurBeiNeuerFassungUndSetztBeiGeraetearbeitAus) {
    Buehne b;
    b.starten();
    // Created after the start, so notifications from the start itself are not counted.
    QSignalSpy meldungen(b.modell.get(), &AppModell::geaendert);
    // The signal carries the changed field as its first argument. Counting only liveStand keeps
    // notifications about other fields out of the result.
    auto standMeldungen = [&] {
        return std::count_if(meldungen.begin(), meldungen.end(), [](const QList<QVariant>& m) {
            return m.at(0).value<AppModell::Feld>() == AppModell::Feld::liveStand;
        });
    };
    // The first ticks copy the state the start took already: nobody is told of it again.
    b.vorstellen(100ms);
    b.vorstellen(300ms);
    EXPECT_EQ(standMeldungen(), 0);
    b.live->veroeffentlichen(LiveZustand{LiveZustand::Laeuft{}}, {liveZeile("mic-0", Spur::mic, 0, "Hallo")});
    // This tick picks up the newly published state, which gives exactly one notification.
    b.vorstellen(100ms);
    EXPECT_EQ(standMeldungen(), 1);
    ASSERT_TRUE(b.modell->liveStand());
    EXPECT_EQ(b.modell->liveStand()->zeilen.size(), 1u);

    struct Schritt {
        std::optional<GeraetStufe> stufe;  // on-device work shown, at this stage
        bool ausgesetzt;
    };
    // Loading models leaves the engine running; transcription, speakers and sound suspend it.
    // Traced in order: transcription suspends, speakers change nothing, models resume, sound
    // suspends again, and the vanished display resumes.
    for (const Schritt& s : std::vector<Schritt>{{GeraetStufe::modelle, false},
                                                 {GeraetStufe::transkription, true},
                                                 {GeraetStufe::sprecher, true},
                                                 {GeraetStufe::modelle, false},
                                                 {GeraetStufe::ton, true},
                                                 {std::nullopt, false}}) {
        if (s.stufe) {
            GeraetAnzeige anzeige;
            anzeige.stufe = *s.stufe;
            b.modell->setzeGeraetAnzeige(anzeige);
        } else {
            b.modell->setzeGeraetAnzeige(std::nullopt);
        }
        // The stage is checked against the engine after a tick, so each step needs one before the
        // flag is read.
        b.vorstellen(100ms);
        EXPECT_EQ(b.live->aussetzen, s.ausgesetzt) << (s.stufe ? std::string(text(*s.stufe)) : "keine");
    }
    // Only changes are passed on: two suspensions, two resumptions.
    EXPECT_EQ(b.live->zaehle("aussetzen"), 2u);
    EXPECT_EQ(b.live->zaehle("weiter"), 2u);
}

TEST(LiveTakt, StoppBehaeltLetztenStandUndNeuerStartLeertFragen) {
    Buehne b;
    b.starten();
    b.beimServer("srv-1");
    // A generic lambda that ignores its arguments, as only the existence of an answer matters
    // here.
    b.welt.dienst->liveAntwort = [](auto&&...) { return std::string("Ja."); };
    b.modell->liveFrageStellen("Gibt es Fragen?");
    b.welt.ruhe(*b.modell);
    b.live->veroeffentlichen(LiveZustand{LiveZustand::Laeuft{}},
                             {liveZeile("system-0", Spur::system, 0, "Zuletzt")});
    // No tick lies between publishing the last line and this stop, so the line can reach the model
    // only through the stop.
    b.beenden();
    EXPECT_EQ(b.live->zaehle("beenden"), 1u);
    EXPECT_EQ(b.modell->live(), nullptr);
    ASSERT_TRUE(b.modell->liveStand());
    EXPECT_EQ(b.modell->liveStand()->zeilen.at(0).text, "Zuletzt")
        << "the state at the stop, not the last tick's";
    EXPECT_EQ(b.modell->liveFragen().size(), 1u) << "kept after the stop";
    // With the engine gone the question is dropped without an entry, not even one showing an
    // error.
    b.modell->liveFrageStellen("Und jetzt?");
    EXPECT_EQ(b.modell->liveFragen().size(), 1u) << "no recording: not taken";

    b.starten();
    EXPECT_TRUE(b.modell->liveFragen().empty());
    // The fake's state outlives the single engine, so its orders add up over both starts.
    EXPECT_EQ(b.live->auftraege.size(), 2u);
}

// Feeds each outcome of the service through one question and checks the shown text and the log
// line. An entry ends with either an answer or an error, not both.
TEST(LiveFrage, AntwortenUndMeldungen) {
    struct Fall {
        const char* name;
        std::function<std::string()> dienst;  // answers or throws
        std::optional<std::string> antwort;
        std::optional<std::string> fehler;
        std::string nurImProtokoll = {};  // said in the log after the shown text, never in the window
    };
    using F = SchnittstellenFehler;
    // For 403 and 429 the server's own text wins, with a fixed sentence when it is empty. For 404
    // and 409 the fixed sentence stands even though the server sent text. Other statuses show
    // their text if they have one, as 502 does, and otherwise the general form with the number, as
    // 500 does.
    const std::vector<Fall> faelle = {
        {"Antwort", [] { return std::string("**Budget** frei"); }, "**Budget** frei", std::nullopt},
        {"403 leer", []() -> std::string { throw F::http(403, ""); }, std::nullopt,
         "Ihre Firma hat Fragen im Meeting ausgeschaltet."},
        {"403 mit Text", []() -> std::string { throw F::http(403, "Nur für die Geschäftsführung"); },
         std::nullopt, "Nur für die Geschäftsführung"},
        {"404", []() -> std::string { throw F::http(404, "Not Found"); }, std::nullopt,
         "Dieser Server kennt Fragen im Meeting noch nicht."},
        {"409", []() -> std::string { throw F::http(409, "beendet"); }, std::nullopt,
         "Die Aufnahme ist schon beendet."},
        {"429 leer", []() -> std::string { throw F::http(429, ""); }, std::nullopt,
         "Zu viele Fragen. Bitte etwas später noch einmal fragen."},
        {"429 mit Text", []() -> std::string { throw F::http(429, "Höchstens 20 Fragen"); }, std::nullopt,
         "Höchstens 20 Fragen"},
        {"500 leer", []() -> std::string { throw F::http(500, ""); }, std::nullopt,
         "Keine Antwort: Server 500"},
        {"502 mit Text", []() -> std::string { throw F::http(502, "Wartung"); }, std::nullopt, "Wartung"},
        {"Netz", []() -> std::string { throw F::netz("Zeitüberschreitung"); }, std::nullopt,
         "Keine Antwort: Netz: Zeitüberschreitung"},
        {"Netz mit curl",
         []() -> std::string { throw F::netz("Verbindung fehlgeschlagen", "Connection refused"); },
         std::nullopt, "Keine Antwort: Netz: Verbindung fehlgeschlagen", " (Connection refused)"},
        {"nicht angemeldet", []() -> std::string { throw F::nichtAngemeldet(); }, std::nullopt,
         "Keine Antwort: nicht angemeldet"},
        {"anderer Fehler", []() -> std::string { throw std::runtime_error("kaputt"); }, std::nullopt,
         "Keine Antwort: kaputt"},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.name);
        Buehne b;
        b.starten();
        b.beimServer("srv-7");
        b.welt.dienst->liveAntwort = [&](auto&&...) { return fall.dienst(); };
        b.modell->liveFrageStellen("Was gilt?");
        b.welt.ruhe(*b.modell);
        ASSERT_EQ(b.modell->liveFragen().size(), 1u);
        const LiveFrage& f = b.modell->liveFragen()[0];
        EXPECT_EQ(f.antwort, fall.antwort);
        EXPECT_EQ(f.fehler, fall.fehler);
        // The length counts the raw answer, markup included: "**Budget** frei" has four asterisks,
        // six letters, a blank and four letters, which makes 15.
        if (fall.antwort)
            EXPECT_TRUE(b.geloggt("Live: Antwort erhalten (15 Zeichen)"));
        else
            EXPECT_TRUE(b.geloggt("Live: Frage ohne Antwort: " + *fall.fehler + fall.nurImProtokoll));
    }
}

// beimServer() is deliberately left out, so the recording has no server id when the question is
// asked.
TEST(LiveFrage, VorDemAnlegenBeimServerKommtDieBitteUmGeduld) {
    Buehne b;
    b.starten();
    int gefragt = 0;
    b.welt.dienst->liveAntwort = [&](auto&&...) {
        ++gefragt;
        return std::string("nie");
    };
    b.modell->liveFrageStellen("Schon da?");
    b.welt.ruhe(*b.modell);
    ASSERT_EQ(b.modell->liveFragen().size(), 1u);
    EXPECT_EQ(b.modell->liveFragen()[0].fehler,
              "Die Aufnahme ist noch nicht beim Server angelegt. Bitte gleich noch einmal fragen.");
    // The question gets an entry with its error, yet the service is not contacted: the missing id
    // is enough to decide.
    EXPECT_EQ(gefragt, 0);
}

TEST(LiveFrage, WasGesendetWirdUndWasGeloggtWird) {
    Buehne b({}, [](ModellAufbau& w) { w.dienst = std::make_shared<FortsetzenderDienst>(); });
    ServerAufnahme frueher;
    frueher.id = "srv-alt";
    frueher.beginn = b.welt.uhr->jetzt() - 1h;
    // Continuing takes over the id "srv-alt", so this test needs no beimServer() before asking.
    b.starten(frueher);
    EXPECT_EQ(b.modell->liveAbMs(), 600'000);
    b.vorstellen(2500ms);
    const std::vector<LiveZeile> zeilen = {liveZeile("system-0", Spur::system, 100, "Guten Morgen"),
                                           liveZeile("mic-1", Spur::mic, 900, "Hallo")};
    b.live->text = zeilen;

    // Keeps copies of the arguments, so they can be compared after the service call has ended.
    struct Gesendet {
        std::string serverId, frage;
        std::vector<LiveZeile> zeilen;
        std::int64_t abMs = 0;
    };
    std::vector<Gesendet> gesendet;
    b.welt.dienst->liveAntwort = [&](const std::string& id, const std::string& frage,
                                     const std::vector<LiveZeile>& z, std::int64_t abMs) {
        gesendet.push_back({id, frage, z, abMs});
        return std::string("ok");
    };
    // 1500 characters with blanks and line breaks around them, one of them a cluster of two code points.
    const std::string lang = "e\u0301" + std::string(1499, 'x');
    // The surrounding whitespace goes first, then the question is cut to 1000 characters as a
    // reader counts them. The accented e is one of these although it has two code points, so 999
    // of the x remain.
    b.modell->liveFrageStellen(" \n\t" + lang + " \n");
    b.welt.ruhe(*b.modell);

    ASSERT_EQ(gesendet.size(), 1u);
    EXPECT_EQ(gesendet[0].serverId, "srv-alt");
    EXPECT_EQ(gesendet[0].frage, "e\u0301" + std::string(999, 'x'));
    EXPECT_EQ(gesendet[0].zeilen, zeilen);
    EXPECT_EQ(gesendet[0].abMs, 600'000);
    const LiveFrage& f = b.modell->liveFragen().at(0);
    EXPECT_EQ(f.frage, gesendet[0].frage);
    // The offset of the continued recording plus the time since this start: 600'000 + 2'500.
    EXPECT_EQ(f.beiMs, 602'500) << "the whole recording's time at the last tick";
    EXPECT_EQ(f.id.size(), 36u);
    // The logged length is that of the trimmed question before the cut, hence 1500 and not 1000.
    EXPECT_TRUE(b.geloggt("Live: Frage gestellt (1500 Zeichen, 2 Zeilen)"));
    // The log may hold lengths and counts but not the wording. Four x in a row would betray any
    // longer piece of the question.
    for (const auto& z : b.welt.protokoll()) {
        EXPECT_EQ(z.find("xxxx"), std::string::npos) << "question logged";
    }
}

TEST(LiveFrage, WirdNurGenommenWennErlaubtUndEinTranskriptLaeuft) {
    struct Fall {
        const char* name;
        Buehne::Wahl wahl;
        std::string frage;
    };
    // The no-break space in the first case counts as whitespace too, so nothing is left after
    // trimming.
    const std::vector<Fall> faelle = {
        {"nur Leerraum", {}, " \n\t\u00a0 "},
        {"Konto verbietet Fragen", {true, kontoMit(Ich::Live(true, false))}, "Frage"},
        {"Konto verbietet Transkript", {true, kontoMit(Ich::Live(false, true))}, "Frage"},
        {"Live-Transkript aus", {false, std::nullopt}, "Frage"},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.name);
        Buehne b(fall.wahl);
        b.starten();
        // The server id and a willing service are in place, so the question can fail only for the
        // reason the case names.
        b.beimServer("srv-1");
        b.welt.dienst->liveAntwort = [](auto&&...) { return std::string("ok"); };
        b.modell->liveFrageStellen(fall.frage);
        b.welt.ruhe(*b.modell);
        EXPECT_TRUE(b.modell->liveFragen().empty());
    }
    // Signed out and idle, with no recording started. No wait is needed before the check, because
    // an accepted question enters the list at once.
    Buehne ohneAufnahme;
    ohneAufnahme.modell->liveFrageStellen("Frage");
    EXPECT_TRUE(ohneAufnahme.modell->liveFragen().empty());
}

TEST(LiveFrage, MehrereWartenZugleichUndEineVerworfeneBleibtVerworfen) {
    Buehne b;
    b.starten();
    b.beimServer("srv-1");
    // One gate for each question lets the test decide in which order the answers arrive.
    Schranke erste, zweite;
    // Declared after the fixture and the gates, so it runs before they are destroyed. After a
    // normal run it opens gates that are open already.
    struct Auf {
        Schranke &a, &b;
        ~Auf() {
            a.oeffnen();
            b.oeffnen();
        }
    } auf{erste, zweite};  // no worker stays blocked when a check fails
    // Blocks the calling worker until its gate opens. The two calls have to run side by side, or
    // "zwei" could not overtake "eins".
    b.welt.dienst->liveAntwort = [&](const std::string&, const std::string& frage, auto&&...) {
        (frage == "eins" ? erste : zweite).warte();
        return "zu " + frage;
    };
    b.modell->liveFrageStellen("eins");
    b.modell->liveFrageStellen("zwei");
    // Both entries exist before any answer, in the order they were asked.
    ASSERT_EQ(b.modell->liveFragen().size(), 2u);
    zweite.oeffnen();
    // Waiting for the model to become idle would not work here, since the first question is still
    // held at its gate.
    ASSERT_TRUE(b.bis([&] { return b.modell->liveFragen()[1].antwort.has_value(); }));
    // The later question is answered first; the earlier one still waits.
    EXPECT_EQ(b.modell->liveFragen()[1].antwort, "zu zwei");
    EXPECT_FALSE(b.modell->liveFragen()[0].antwort);
    EXPECT_FALSE(b.modell->liveFragen()[0].fehler);

    // The live window's clean-up drops the questions; the late answer finds nothing to fill in.
    const auto behalten = std::vector<LiveFrage>{b.modell->liveFragen()[1]};
    b.modell->setzeLiveFragen(behalten);
    // The answer to "eins" now arrives while "zwei" sits at index 0. Matching by position would
    // overwrite the kept entry, so the unchanged list shows that the late answer was dropped.
    erste.oeffnen();
    b.welt.ruhe(*b.modell);
    EXPECT_EQ(b.modell->liveFragen(), behalten);
}
