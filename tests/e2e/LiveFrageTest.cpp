// A scripted recording with the live transcript switched on: the program loads the small live
// models from the local test service, recognises the recorder's sound with the real whisper-cli
// and asks a question about it, which the service answers.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gemeinsam/Testdienst.h"
#include "gemeinsam/Testordner.h"
#include "kit/Tresor.h"
#include "platform/SecretSchluesselbund.h"

using namespace quendira;
using namespace quendira::test;
using Json = nlohmann::json;

namespace {

// One program world of its own: data root, settings, keychain service name and the test service.
class Livewelt {
public:
    Livewelt() : bund_(dienstname()) {}

    std::filesystem::path wurzel() const { return ordner_ / "daten"; }
    std::string kontoId() const { return dienst_.basis() + "|u1"; }
    Testdienst& dienst() { return dienst_; }

    void kontoPflanzen() {
        std::filesystem::create_directories(wurzel());
        std::ofstream(wurzel() / "konten.json")
            << Json{{"konten", {{{"server", dienst_.basis()}, {"userId", "u1"}}}}, {"aktiv", kontoId()}}.dump();
        ASSERT_TRUE(bund_.schreibe("token " + kontoId(), alsDaten("token-u1")));
    }

    // Serves a generated model from the test service and returns its catalogue entry.
    Json modellAnbieten(const std::string& datei) {
        const std::string daten = Testordner::lies(std::filesystem::path(QUENDIRA_TESTMODELLE) / datei);
        EXPECT_FALSE(daten.empty()) << datei;
        dienst_.modell(datei, daten);
        return Json{{"datei", datei},
                    {"bytes", static_cast<std::int64_t>(daten.size())},
                    {"sha256", Tresor::sha256(alsDaten(daten))}};
    }

    void einstellungen(const Json& werte) { ordner_.schreibe("cfg/Quendira/einstellungen.json", werte.dump()); }

    // Exit code, standard output and log of one run of build/bin/quendira, offscreen.
    struct Lauf {
        int code = -1;
        std::string aus;
        std::string protokoll;
    };
    Lauf starten(const std::vector<std::string>& args, int hoechstensSekunden) {
        std::string befehl = "cd '" + ordner_.pfad().string() + "' && env QT_QPA_PLATFORM=offscreen QUENDIRA_DATEN='" +
                             wurzel().string() + "' XDG_CONFIG_HOME='" + (ordner_ / "cfg").string() +
                             "' QUENDIRA_SCHLUESSELBUND='" + dienstname() + "' timeout " +
                             std::to_string(hoechstensSekunden) + " '" QUENDIRA_BAU "/bin/quendira'";
        for (const auto& a : args) befehl += " '" + a + "'";
        befehl += " > lauf.aus 2> lauf.log";
        const int status = std::system(befehl.c_str());
        Lauf l;
        l.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        l.aus = Testordner::lies(ordner_ / "lauf.aus");
        l.protokoll = Testordner::lies(ordner_ / "lauf.log");
        return l;
    }

private:
    std::string dienstname() const { return "quendira-e2e-live-" + std::to_string(getpid()); }

    Testordner ordner_;
    Testdienst dienst_;
    SecretSchluesselbund bund_;
};

Json ergebnis(const std::string& aus) {
    std::istringstream ein(aus);
    for (std::string z; std::getline(ein, z);)
        if (z.starts_with("ERGEBNIS ")) return Json::parse(z.substr(9));
    return Json();
}

}  // namespace

TEST(LiveFrage, TestlaufFragtWaehrendDerAufnahmeUndDerDienstAntwortet) {
    Livewelt welt;
    welt.kontoPflanzen();
    welt.einstellungen({{"liveTranskript", true},
                        {"modellKatalog", {{"live", welt.modellAnbieten("whisper-hallo.bin")},
                                           {"vad", welt.modellAnbieten("vad.bin")}}}});
    // Something to hear on each track; the test's own sound server is shared by the e2e cases.
    std::system("(sox -n -r 48000 -c 2 -t wav - synth 40 sine 440 vol 0.3 | paplay --device=spk) >/dev/null 2>&1 &");
    std::system("(sox -n -r 48000 -c 1 -t wav - synth 40 sine 880 vol 0.3 | paplay --device=micfeed) >/dev/null 2>&1 &");

    const auto lauf = welt.starten({"--test-aufnahme", "25", "--einwilligung-bestaetigt", "--live-frage",
                                    "  Worum geht es?  ", "--live-frage-nach", "15", "--beenden-wenn-uebertragen",
                                    "--beenden-nach", "150", "--server", welt.dienst().basis()},
                                   180);
    ASSERT_EQ(lauf.code, 0) << lauf.protokoll;
    const Json e = ergebnis(lauf.aus);
    ASSERT_TRUE(e.is_object()) << lauf.aus;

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
