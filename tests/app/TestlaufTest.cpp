/*
 * Drives Testlauf, the run steered by command-line switches, on a model made of fakes, and checks
 * the exit codes, the result line on stdout and the log. A test first puts recordings into the
 * store and then builds the model and the run on them. The run is started without waiting for its
 * end, and its time passes only when the test steps the test clock. The exit callback merely notes
 * each code, so the process lives on and a second ending would show up as a second entry.
 */
#include <gtest/gtest.h>

#include "ModellAufbau.h"
#include "app/Testlauf.h"
#include "app/modell/Buehne.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <nlohmann/json.hpp>

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

struct Probelauf {
    explicit Probelauf(ModellAufbau& welt, std::vector<std::string> args) : welt(welt) {
        welt.kontenDateiSchreiben(R"({"konten":[{"server":"https://a.example/","userId":"1"}]})");
        welt.bund->setze("token https://a.example/|1", "tok");
        modell = welt.erschaffen(std::move(args));
        welt.ruhe(*modell);
        testlauf = std::make_unique<Testlauf>(*modell, [this](int code) { codes.push_back(code); });
    }
    // Returns once the loop is idle, not once the run has ended: a run that waits for the clock is
    // still under way afterwards.
    void starten() {
        nebenher(testlauf->laufen());
        welt.ruhe(*modell);
    }
    ModellAufbau& welt;
    std::unique_ptr<AppModell> modell;
    std::unique_ptr<Testlauf> testlauf;
    std::vector<int> codes;
};

// Compares whole log texts, so a line with anything before or after the wanted text doesn't count.
bool geloggt(const ModellAufbau& welt, const std::string& zeile) {
    auto alle = welt.protokoll();
    return std::find(alle.begin(), alle.end(), zeile) != alle.end();
}

}  // namespace

TEST(Testlauf, ErgebniszeileSortiertKompaktMitSchraegstrichen) {
    ModellAufbau welt;
    Aufnahme a("a1", "Runde a/b", welt.uhr->jetzt(), {"system", "mic"});
    a.konto = "https://a.example/|1";
    welt.ablage->neu(a);
    Probelauf lauf(welt, {"quendira"});
    // The pairs of recording id and code come back as "fertigCodes":{"a1":202}. The checks below
    // work on the raw text because parsing would hide key order, spaces and the escaped slashes,
    // as in "Runde a\/b".
    auto json = Testlauf::ergebnisJson(*lauf.modell, {{"a1", 202}});
    ASSERT_TRUE(json);
    EXPECT_TRUE(json->starts_with(R"({"aktiv":"https:\/\/a.example\/|1","aufnahmen":[{)")) << *json;
    EXPECT_NE(json->find(R"("titel":"Runde a\/b")"), std::string::npos) << *json;
    EXPECT_NE(
        json->find(R"(],"ausstehend":0,"fertigCodes":{"a1":202},"konten":["https:\/\/a.example\/|1"]})"),
        std::string::npos)
        << *json;
    EXPECT_EQ(json->find('\n'), std::string::npos);
    EXPECT_EQ(json->find("wechselGesperrt"), std::string::npos);
}

TEST(Testlauf, ErgebniszeileMitLiveNurBeiLiveStand) {
    ModellAufbau welt;
    Probelauf lauf(welt, {"quendira"});
    // Questions alone must not bring up any of the three live keys; only a live state does.
    lauf.modell->setzeLiveFragen({LiveFrage{"f1", "Offen?", 0, std::nullopt, std::nullopt}});
    auto ohne = Json::parse(*Testlauf::ergebnisJson(*lauf.modell, {}));
    for (const char* schluessel : {"live", "liveMessung", "liveFragen"}) {
        EXPECT_FALSE(ohne.contains(schluessel));
    }

    LiveStand stand;
    // Expected as "ich vorläufig echo 1200-2400: ja genau": the mic track is "ich", the system
    // track "andere", each set flag adds its word, and the times are the start and end in
    // milliseconds.
    LiveZeile echo{"mic-1", Spur::mic, 1200, 2400, "ja genau", true, true};
    LiveZeile fest{"system-0", Spur::system, 0, 1500, "Guten Morgen", false, false};
    stand.zeilen = {fest, echo};
    lauf.modell->setzeLiveStand(stand);
    lauf.modell->setzeLiveFragen(
        {LiveFrage{"f1", "Offen?", 0, std::nullopt, std::nullopt},
         LiveFrage{"f2", "Und?", 10, std::nullopt, std::string("Zu viele Fragen.")}});
    auto json = *Testlauf::ergebnisJson(*lauf.modell, {});
    auto mit = Json::parse(json);
    EXPECT_EQ(mit["live"],
              Json::array({"andere 0-1500: Guten Morgen", "ich vorläufig echo 1200-2400: ja genau"}));
    EXPECT_EQ(mit["liveMessung"], stand.messung.zusammenfassung());
    // Checked on the raw text to pin the key order. A missing answer or error is written as an
    // empty string and not left out.
    EXPECT_NE(json.find(R"("liveFragen":[{"antwort":"","fehler":"","frage":"Offen?"},)"
                        R"({"antwort":"","fehler":"Zu viele Fragen.","frage":"Und?"}],"liveMessung")"),
              std::string::npos)
        << json;

    // A live state without lines still yields "live" as an empty list, unlike no live state at
    // all, where the key is absent.
    stand.zeilen.clear();
    lauf.modell->setzeLiveStand(stand);
    EXPECT_EQ(Json::parse(*Testlauf::ergebnisJson(*lauf.modell, {}))["live"], Json::array());
}

TEST(Testlauf, OhneEinwilligungEndetMitZweiUndOhneErgebnis) {
    ModellAufbau welt;
    Probelauf lauf(welt, {"quendira", "--test-aufnahme", "5"});
    // The capture has to begin before the run starts and lasts until GetCapturedStdout. An ASSERT
    // that fails in between would leave stdout captured for the following tests.
    testing::internal::CaptureStdout();
    lauf.starten();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(lauf.codes, (std::vector<int>{2}));
    EXPECT_TRUE(geloggt(welt, "Testlauf: --einwilligung-bestaetigt fehlt, keine Aufnahme"));
}

TEST(Testlauf, ZeitgrenzeUndUploadwartenDruckenNurEinmal) {
    ModellAufbau welt;
    // Finished locally but not yet reported, so the upload wait has something to wait for and only
    // the time limit of 1 s can end the run, with code 3.
    Aufnahme offen("a1", "Offen", welt.uhr->jetzt(), {"mic"});
    offen.lokalFertig = true;
    offen.konto = "https://a.example/|1";
    welt.ablage->neu(offen);
    Probelauf lauf(welt, {"quendira", "--beenden-wenn-uebertragen", "--beenden-nach", "1"});
    testing::internal::CaptureStdout();
    lauf.starten();
    EXPECT_TRUE(lauf.codes.empty()) << "the recording is still open";
    welt.vorstellen(*lauf.modell, 1s);
    // The record is reported now; the upload wait would end too, but the time limit came first.
    welt.ablage->aendere("a1", [](Aufnahme& a) { a.fertigGemeldet = true; });
    welt.vorstellen(*lauf.modell, 2s);
    auto aus = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lauf.codes, (std::vector<int>{3}));
    EXPECT_TRUE(aus.starts_with("ERGEBNIS {")) << aus;
    EXPECT_EQ(std::count(aus.begin(), aus.end(), '\n'), 1);
    EXPECT_TRUE(geloggt(welt, "Testlauf: Zeit abgelaufen, App wird beendet"));
}

// With no recordings the upload wait ends without a step of the clock. The exact comparison also
// covers the empty list, the empty map and the single line break at the end.
TEST(Testlauf, NichtsOffenEndetMitNull) {
    ModellAufbau welt;
    Probelauf lauf(welt, {"quendira", "--beenden-wenn-uebertragen"});
    testing::internal::CaptureStdout();
    lauf.starten();
    auto aus = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lauf.codes, (std::vector<int>{0}));
    EXPECT_EQ(aus,
              "ERGEBNIS {\"aktiv\":\"https:\\/\\/a.example\\/|1\",\"aufnahmen\":[],\"ausstehend\":0,"
              "\"fertigCodes\":{},\"konten\":[\"https:\\/\\/a.example\\/|1\"]}\n");
}

// Continuing cancelled work runs as a job of its own. Until that job has refreshed the model,
// the record still looks cancelled; the upload wait must not take that for the end of the work.
TEST(Testlauf, UploadwartenWartetAufDasFortsetzen) {
    struct GehaltenesGeraet : FakeGeraet {
        using FakeGeraet::FakeGeraet;
        // Blocks its calling thread until the test opens the gate, which keeps the continue open
        // as a blocking call for as long as the test needs.
        void fortsetzen(const std::string& id) override {
            ereignisse.merke("geraet.fortsetzen " + id);
            schranke.warte();
        }
        Schranke schranke;
    };
    ModellAufbau welt;
    auto geraet = std::make_shared<GehaltenesGeraet>(welt.ereignisse);
    geraet->anzeigen = {GeraetAnzeige{"a1", "Runde", GeraetStufe::transkription, "mic", 0.5, 0, 0}};
    // Must be swapped in before Probelauf makes the model, which takes its parts from the world at
    // that moment.
    welt.geraet = geraet;
    Aufnahme a("a1", "Runde", welt.uhr->jetzt(), {"mic"});
    a.konto = "https://a.example/|1";
    a.serverId = "s1";
    a.lokalFertig = true;
    a.fertigGemeldet = true;
    a.weg = "geraet";
    a.geraet = GeraetStand{};
    // Set by hand because `abbrechen` of this fake does nothing; the record has to look cancelled
    // from the start.
    a.geraet->abgebrochen = true;
    welt.ablage->neu(a);
    Probelauf lauf(welt, {"quendira", "--geraet-abbrechen-nach", "0", "--geraet-fortsetzen",
                          "--beenden-wenn-uebertragen"});
    testing::internal::CaptureStdout();
    // Not `starten`, because that calls `ruhe`, which waits until no blocking call is open, and
    // the held continue stays open until the gate is opened below.
    nebenher(lauf.testlauf->laufen());
    // Lets the run go on until the continue is held and nothing else is open or queued.
    welt.uhr->vorstellen(0ms, [&] {
        QElapsedTimer grenze;
        grenze.start();
        int stille = 0;
        // Three passes in a row must find the continue held and at most one blocking call open,
        // the held one itself; any other pass starts the count again. The limit of 10 s is real
        // time, as the test clock stands still here.
        while (grenze.elapsed() < 10'000 && stille < 3) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            const bool gehalten = welt.ereignisse.zaehle("geraet.fortsetzen a1") == 1;
            stille = gehalten && AppModellPruefer::offen(*lauf.modell) <= 1 ? stille + 1 : 0;
        }
    });
    EXPECT_TRUE(lauf.codes.empty()) << "the wait ended while the continue was under way";

    // What the queue does: the record is a candidate again, then done and uploaded.
    welt.ablage->aendere("a1", [](Aufnahme& r) { r.geraet->abgebrochen = false; });
    geraet->schranke.oeffnen();
    welt.ruhe(*lauf.modell);
    welt.vorstellen(*lauf.modell, 1s);
    EXPECT_TRUE(lauf.codes.empty()) << "the work goes on";
    welt.ablage->aendere("a1", [](Aufnahme& r) {
        r.geraet->fertig = true;
        r.geraet->hochgeladen = true;
    });
    welt.vorstellen(*lauf.modell, 1s);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(lauf.codes, (std::vector<int>{0}));
    EXPECT_TRUE(geloggt(welt, "Testlauf: unterbrochen: [\"a1\"]"));
}

// ---- the test run's device change ----------------------------------------------------------------

TEST(Testlauf, GeraetewechselTrifftNurDenLaufendenRekorder) {
    struct Fall {
        std::string nach;
        std::size_t wechsel;  // device changes the recorder saw
    };
    // 3 s falls within the 10 s recording; 20 s comes after its stop, when no recorder exists.
    for (const Fall& fall : {Fall{"3", 1}, Fall{"20", 0}}) {
        // A new stage for each case, so the recorder's call counts start at zero.
        Buehne b([](ModellAufbau& w) { kontoMit(w, std::nullopt); },
                 {"quendira", "--test-aufnahme", "10", "--einwilligung-bestaetigt", "--geraetewechsel-nach",
                  fall.nach});
        std::vector<int> codes;
        Testlauf lauf(*b.modell, [&](int code) { codes.push_back(code); });
        nebenher(lauf.laufen());
        b.welt.ruhe(*b.modell);
        ASSERT_EQ(b.modell->zustand(), AufnahmeZustand::laeuft) << fall.nach;
        // Stops just short of 3 s, so a change that came too early would be counted. The 30 s that
        // follow lead to 32.9 s, past the end of the recording and past both change times.
        b.vorstellen(2900ms);
        EXPECT_EQ(b.rekorder->zaehle("geraetewechsel"), 0u) << fall.nach;
        b.vorstellen(30s);
        EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::ruhe) << fall.nach;
        EXPECT_EQ(b.rekorder->zaehle("geraetewechsel"), fall.wechsel) << fall.nach;
        // No switch for ending the app was given, so the end of the recording alone must not
        // report a code.
        EXPECT_TRUE(codes.empty()) << fall.nach;
    }
}
