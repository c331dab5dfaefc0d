// A scripted recording with the live transcript switched on: the program loads the small live
// models from the local test service, recognises the recorder's sound with the real whisper-cli
// and asks a question about it, which the service answers.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/ProgrammUmgebung.h"
#include "kit/Sha256.h"
#include "kit/Tresor.h"

using namespace quendira;
using namespace quendira::test;
using Json = nlohmann::json;

namespace {

// Serves a generated model from the test service and returns its catalogue entry.
Json modellAnbieten(Testdienst& dienst, const std::string& datei) {
    const std::string daten = Testordner::lies(std::filesystem::path(QUENDIRA_TESTMODELLE) / datei);
    EXPECT_FALSE(daten.empty()) << datei;
    dienst.modell(datei, daten);
    return Json{{"datei", datei},
                {"bytes", static_cast<std::int64_t>(daten.size())},
                {"sha256", Sha256::hexVon(alsDaten(daten))}};
}

}  // namespace

TEST(LiveFrage, TestlaufFragtWaehrendDerAufnahmeUndDerDienstAntwortet) {
    Programmwelt welt;
    welt.kontoPflanzen();
    const Json katalog{{"live", modellAnbieten(welt.dienst(), "whisper-hallo.bin")},
                       {"vad", modellAnbieten(welt.dienst(), "vad.bin")}};
    welt.umgebung("QUENDIRA_MODELLKATALOG", welt.ordner().schreibe("katalog.json", katalog.dump()).string());
    welt.einstellungen({{"liveTranskript", true}});
    // Something to hear on each track; the test's own sound server is shared by the e2e cases.
    tonAbspielen("spk", 440, 70, 2);
    tonAbspielen("micfeed", 880, 70, 1);

    // The recording is long enough for a first live line on a busy machine, where one run of
    // whisper-cli can take many seconds instead of a fraction of one.
    const auto lauf =
        welt.starten({"--test-aufnahme", "60", "--einwilligung-bestaetigt", "--live-frage",
                      "  Worum geht es?  ", "--live-frage-nach", "15", "--beenden-wenn-uebertragen",
                      "--beenden-nach", "400", "--server", welt.dienst().basis()},
                     450);
    ASSERT_EQ(lauf.code, 0) << lauf.protokoll;
    const auto zeilen = lauf.ergebnisZeilen();
    ASSERT_EQ(zeilen.size(), 1u) << lauf.aus;
    const Json e = Json::parse(zeilen[0]);

    // The question went to the service with the live lines of that moment and came back answered.
    ASSERT_EQ(e["liveFragen"].size(), 1u) << e.dump();
    const Json& frage = e["liveFragen"][0];
    EXPECT_EQ(frage["frage"], "Worum geht es?");
    EXPECT_EQ(frage["fehler"], "");
    const std::string serverId = e["aufnahmen"].at(0)["serverId"].get<std::string>();
    const Json gestellt = welt.dienst().aufnahme(serverId)["fragen"];
    ASSERT_EQ(gestellt.size(), 1u) << welt.dienst().aufnahme(serverId).dump();
    EXPECT_EQ(gestellt[0]["frage"], "Worum geht es?");
    EXPECT_EQ(frage["antwort"], "Antwort auf eine Frage mit 14 Byte über " +
                                    std::to_string(gestellt[0]["zeilen"].size()) + " Zeilen.");
    EXPECT_NE(lauf.protokoll.find("Live: Frage gestellt (14 Zeichen, "), std::string::npos);
    EXPECT_NE(lauf.protokoll.find("Live: Antwort erhalten ("), std::string::npos);
    EXPECT_EQ(lauf.protokoll.find("Worum geht es"), std::string::npos) << "the question stays out of the log";

    // The recogniser heard the recorder: the generated model says the same words in every window.
    ASSERT_TRUE(e["live"].is_array()) << e.dump();
    bool gehoert = false;
    for (const auto& z : e["live"]) gehoert = gehoert || z.get<std::string>().ends_with(": Hallo Welt.");
    EXPECT_TRUE(gehoert) << e["live"].dump() << "\n" << lauf.protokoll;
    EXPECT_NE(lauf.protokoll.find("Live: gestartet, Modell whisper-hallo.bin"), std::string::npos);
    EXPECT_NE(lauf.protokoll.find("Live: beendet. "), std::string::npos);
}
