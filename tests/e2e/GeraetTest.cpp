// The on-device route end to end (see ProgrammUmgebung.h): a short recording of both tracks is
// transcribed on this computer by whisper-cli with small generated models, its speakers
// separated by quendira-stimmen, and the transcript goes to the test service. Cancelling that
// work and then continuing it or handing it to the service runs the fake whisper-cli, whose first
// recognition run waits until it is ended, so the cancel always meets a running job.

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/ProgrammUmgebung.h"
#include "kit/Sha256.h"
#include "kit/Tresor.h"

using namespace quendira;
using namespace quendira::test;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

const fs::path testmodelle = QUENDIRA_TESTMODELLE;

// The company routes: on this computer only, or both routes with this computer as the default.
const Json nurGeraet = {{"transkription", {{"erlaubt", {"geraet"}}, {"standard", "geraet"}}},
                        {"nutzerWaehlt", false},
                        {"nurGeraet", true}};
const Json geraetZuerst = {{"transkription", {{"erlaubt", {"standard", "geraet"}}, {"standard", "geraet"}}},
                           {"nutzerWaehlt", true},
                           {"nurGeraet", false}};

Json modellEintrag(const fs::path& datei, const std::optional<std::string>& quelle = {}) {
    const auto daten = Testordner::lies(datei);
    Json m{{"datei", datei.filename().string()},
           {"bytes", daten.size()},
           {"sha256", Sha256::hexVon(alsDaten(daten))}};
    if (quelle) m["quelle"] = *quelle;
    return m;
}

// The three models of a finished recording in a catalogue of the world's own. `vomDienst`: as
// where the program is deployed, the service holds them, the settings name them and the program
// downloads them for its first job; else, as in development, they are in the model folder
// already and the catalogue comes through the environment.
void modelleBereitstellen(Programmwelt& welt, bool vomDienst) {
    const fs::path ordner = welt.ordner() / "modelle";
    fs::create_directories(ordner);
    const fs::path whisper = testmodelle / "whisper-hallo.bin";
    const fs::path vad = testmodelle / "vad.bin";
    const fs::path sprecher = testmodelle / "sprecher.onnx";
    const Json katalog{
        {"whisper", modellEintrag(whisper)},
        {"vad", modellEintrag(vad)},
        {"campp", modellEintrag(sprecher, welt.dienst().basis() + "api/v1/modelle/sprecher.onnx")}};
    for (const auto& datei : {whisper, vad, sprecher}) {
        if (vomDienst)
            welt.dienst().modell(datei.filename().string(), Testordner::lies(datei));
        else
            fs::create_symlink(datei, ordner / datei.filename());
    }
    welt.umgebung("QUENDIRA_MODELLE", ordner.string());
    if (vomDienst)
        welt.einstellungen({{"modellKatalog", katalog}});
    else
        welt.umgebung("QUENDIRA_MODELLKATALOG",
                      welt.ordner().schreibe("katalog.json", katalog.dump()).string());
}

// The fake whisper-cli beside the real quendira-stimmen. Its first recognition run hangs until
// the cancel ends it and leaves the file "haengt"; later runs give one segment of two words.
void haengenderWhisper(Programmwelt& welt) {
    const fs::path helfer = welt.ordner() / "helfer";
    fs::create_directories(helfer);
    fs::create_symlink(fs::path(QUENDIRA_FAKES) / "whisper-cli", helfer / "whisper-cli");
    fs::create_symlink(fs::path(QUENDIRA_HELFER_BAU) / "quendira-stimmen", helfer / "quendira-stimmen");
    const Json ergebnis{
        {"transcription",
         {{{"offsets", {{"from", 500}, {"to", 2500}}},
           {"text", " Guten Morgen."},
           {"tokens",
            {{{"text", " Guten"}, {"offsets", {{"from", 500}, {"to", 1400}}}, {"p", 0.9}},
             {{"text", " Morgen."}, {"offsets", {{"from", 1500}, {"to", 2500}}}, {"p", 0.9}}}}}}}};
    welt.umgebung("QUENDIRA_HELFER", helfer.string());
    welt.umgebung("FAKE_WHISPER_JSON", welt.ordner().schreibe("whisper.json", ergebnis.dump()).string());
    welt.umgebung("FAKE_WHISPER_HAENGEN_MARKE", (welt.ordner() / "haengt").string());
    welt.umgebung("FAKE_WHISPER_LOG", (welt.ordner() / "whisper.log").string());
}

void tonFuerBeideSpuren(int sekunden) {
    tonAbspielen("spk", 440, sekunden, 2);
    tonAbspielen("micfeed", 880, sekunden, 1);
}

// On a busy machine a run of whisper-cli that takes a second alone can take minutes.
constexpr int zeitgrenze = 420;

std::vector<std::string> aufnahmeArgumente(Programmwelt& welt, std::vector<std::string> weitere) {
    std::vector<std::string> args{"--test-aufnahme",
                                  "6",
                                  "--einwilligung-bestaetigt",
                                  "--beenden-wenn-uebertragen",
                                  "--beenden-nach",
                                  std::to_string(zeitgrenze),
                                  "--server",
                                  welt.dienst().basis()};
    args.insert(args.end(), weitere.begin(), weitere.end());
    return args;
}

// The one recording of the result line; fails the test when there is not exactly one line with one.
Json einzigeAufnahme(const Ergebnis& e) {
    const auto zeilen = e.ergebnisZeilen();
    EXPECT_EQ(zeilen.size(), 1u) << e.aus;
    if (zeilen.empty()) return Json::object();
    const auto ergebnis = Json::parse(zeilen[0]);
    EXPECT_EQ(ergebnis["aufnahmen"].size(), 1u);
    EXPECT_EQ(ergebnis["ausstehend"], 0);
    return ergebnis["aufnahmen"].empty() ? Json::object() : ergebnis["aufnahmen"][0];
}

const char* laufzeitZeile = "Testlauf: Laufzeit im Menü [67] s, Aufnahme läuft";

// A recording whose on-device run is cancelled while whisper-cli hangs, then `danach` (continue,
// hand over, or both): the run, its one recording (empty when there is none) and that one's id.
struct Abgebrochen {
    Ergebnis e;
    Json aufnahme;
    std::string id;
};

Abgebrochen abbrechenWaehrendWhisper(Programmwelt& welt, const std::vector<std::string>& danach) {
    modelleBereitstellen(welt, false);
    haengenderWhisper(welt);
    tonFuerBeideSpuren(20);
    std::vector<std::string> weitere{"--geraet-abbrechen-nach", "1"};
    weitere.insert(weitere.end(), danach.begin(), danach.end());
    Abgebrochen a{welt.starten(aufnahmeArgumente(welt, weitere), zeitgrenze + 30), {}, {}};
    EXPECT_EQ(a.e.code, 0) << a.e.protokoll;
    a.aufnahme = einzigeAufnahme(a.e);
    if (a.aufnahme.empty()) return a;
    a.id = a.aufnahme["id"];
    EXPECT_THAT(a.e.testlaufZeilen(),
                ElementsAre(MatchesRegex(laufzeitZeile), "Testlauf: Verarbeitung abbrechen",
                            "Testlauf: unterbrochen: [\"" + a.id + "\"]"))
        << a.e.protokoll;
    return a;
}

}  // namespace

// A company that keeps audio on the computer: the models come from the service at the first job,
// whisper-cli and quendira-stimmen run for real, and only the transcript leaves the computer.
TEST(Geraet, NurAufDemGeraetTranskribiertUndHochgeladen) {
    Programmwelt welt;
    welt.kontoPflanzen("u2", nurGeraet);
    modelleBereitstellen(welt, true);
    tonFuerBeideSpuren(20);
    const auto e = welt.starten(aufnahmeArgumente(welt, {}), zeitgrenze + 30);
    ASSERT_EQ(e.code, 0) << e.protokoll;
    EXPECT_THAT(e.testlaufZeilen(), ElementsAre(MatchesRegex(laufzeitZeile))) << e.protokoll;
    EXPECT_TRUE(e.geloggt("Gerät: lade Modelle")) << e.protokoll;

    const auto aufnahme = einzigeAufnahme(e);
    ASSERT_FALSE(aufnahme.empty());
    EXPECT_EQ(aufnahme["weg"], "geraet");
    EXPECT_EQ(aufnahme["tonAnServer"], false);
    EXPECT_TRUE(aufnahme["fertigGemeldet"].get<bool>());
    EXPECT_EQ(aufnahme["geraet"]["fertig"], true);
    EXPECT_EQ(aufnahme["geraet"]["hochgeladen"], true);

    const auto dienst = welt.dienst().aufnahme(aufnahme["serverId"].get<std::string>());
    EXPECT_TRUE(dienst["stuecke"].empty()) << "the audio never leaves this computer";
    const auto& abschnitte = dienst["transkript"]["abschnitte"];
    ASSERT_FALSE(abschnitte.empty()) << dienst.dump();
    std::set<std::string> spuren;
    for (const auto& a : abschnitte) {
        spuren.insert(a["spur"].get<std::string>());
        EXPECT_THAT(a["text"].get<std::string>(), HasSubstr("Hallo Welt")) << a.dump();
        EXPECT_EQ(a["sprecher"], a["spur"] == "mic" ? "ich" : "S1") << a.dump();
    }
    EXPECT_EQ(spuren, (std::set<std::string>{"mic", "system"})) << dienst.dump() << e.protokoll;
    // The downloaded models are the catalogue's, byte for byte.
    for (const auto* datei : {"whisper-hallo.bin", "vad.bin", "sprecher.onnx"}) {
        EXPECT_EQ(Testordner::lies(welt.ordner() / "modelle" / datei), Testordner::lies(testmodelle / datei))
            << datei;
    }
}

// Cancelled while whisper-cli runs, then continued: the second run finishes the job and the
// transcript is uploaded.
TEST(Geraet, AbgebrochenUndFortgesetzt) {
    Programmwelt welt;
    welt.kontoPflanzen("u2", nurGeraet);
    const auto [e, aufnahme, id] = abbrechenWaehrendWhisper(welt, {"--geraet-fortsetzen"});
    ASSERT_FALSE(aufnahme.empty()) << e.protokoll;
    EXPECT_TRUE(fs::exists(welt.ordner() / "haengt")) << "the cancel met a running whisper-cli";
    EXPECT_TRUE(e.geloggt("Gerät: Verarbeitung von " + id + " abgebrochen, Ton bleibt")) << e.protokoll;
    EXPECT_EQ(aufnahme["geraet"]["fertig"], true);
    EXPECT_EQ(aufnahme["geraet"]["abgebrochen"], false);
    EXPECT_EQ(aufnahme["geraet"]["hochgeladen"], true);

    const auto dienst = welt.dienst().aufnahme(aufnahme["serverId"].get<std::string>());
    const auto& abschnitte = dienst["transkript"]["abschnitte"];
    ASSERT_FALSE(abschnitte.empty()) << dienst.dump();
    EXPECT_THAT(abschnitte[0]["text"].get<std::string>(), HasSubstr("Guten Morgen"));
}

// Cancelled, then handed to the service: with both flags only the hand-over happens. The
// service's route takes the recording, whose audio it already has, and no transcript comes.
TEST(Geraet, AbgebrochenUndAnDenServerGegeben) {
    Programmwelt welt;
    welt.dienst().steuern("mandant", {{"id", "m1"},
                                      {"name", "Beispiel GmbH"},
                                      {"wege", geraetZuerst},
                                      {"live", {{"transkript", true}, {"fragen", true}}}});
    welt.kontoPflanzen("u1", geraetZuerst);
    const auto [e, aufnahme, id] =
        abbrechenWaehrendWhisper(welt, {"--geraet-an-server", "--geraet-fortsetzen"});
    ASSERT_FALSE(aufnahme.empty()) << e.protokoll;
    EXPECT_TRUE(e.geloggt("Gerät: Aufnahme " + id + " geht an den Server (standard)")) << e.protokoll;
    EXPECT_EQ(aufnahme["weg"], "geraet");
    EXPECT_EQ(aufnahme["geraet"]["anServer"], "standard");
    EXPECT_EQ(aufnahme["geraet"]["fertig"], false);

    const auto dienst = welt.dienst().aufnahme(aufnahme["serverId"].get<std::string>());
    EXPECT_EQ(dienst["stuecke"].size(), aufnahme["hashes"].size());
    EXPECT_GE(dienst["stuecke"].size(), 2u) << "both tracks went to the service";
    ASSERT_FALSE(dienst["fertig"].empty());
    EXPECT_EQ(dienst["fertig"].back()["transcriptionRoute"], "standard") << dienst["fertig"].dump();
    EXPECT_TRUE(dienst["transkript"].is_null());
}

// Cancel asked for, but no on-device work ever comes: the run waits for it until the time limit.
TEST(Geraet, AbbrechenOhneArbeitWartetBisZurZeitgrenze) {
    Programmwelt welt;
    welt.kontoPflanzen("u2", nurGeraet);
    const auto e =
        welt.starten({"--geraet-abbrechen-nach", "1", "--geraet-fortsetzen", "--beenden-wenn-uebertragen",
                      "--beenden-nach", "3", "--server", welt.dienst().basis()});
    EXPECT_EQ(e.code, 3) << e.protokoll;
    EXPECT_THAT(e.testlaufZeilen(), ElementsAre("Testlauf: Zeit abgelaufen, App wird beendet"))
        << e.protokoll;
    ASSERT_EQ(e.ergebnisZeilen().size(), 1u) << e.aus;
    EXPECT_TRUE(Json::parse(e.ergebnisZeilen()[0])["aufnahmen"].empty());
}

// A company that keeps audio on the computer: the hand-over is refused, the recording stays
// interrupted, and neither its audio nor a transcript reaches the service.
TEST(Geraet, AbgabeAnDenServerOhneServerwegBleibtHier) {
    Programmwelt welt;
    welt.kontoPflanzen("u2", nurGeraet);
    const auto [e, aufnahme, id] = abbrechenWaehrendWhisper(welt, {"--geraet-an-server"});
    ASSERT_FALSE(aufnahme.empty()) << e.protokoll;
    EXPECT_FALSE(e.geloggt("geht an den Server")) << e.protokoll;
    EXPECT_EQ(aufnahme["geraet"]["abgebrochen"], true);
    EXPECT_FALSE(aufnahme["geraet"].contains("anServer"));

    const auto dienst = welt.dienst().aufnahme(aufnahme["serverId"].get<std::string>());
    EXPECT_TRUE(dienst["stuecke"].empty());
    EXPECT_TRUE(dienst["transkript"].is_null());
}
