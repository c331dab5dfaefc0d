// Scripted runs of the program around one recording: pause and resume, an account switch during
// and after it, a device change, a recording to continue, and a program killed while it
// records. Each case records real sound from the test's sound server, reads the exit code, the
// one result line and the "Testlauf: " lines, and looks at what arrived at the test service.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/ProgrammUmgebung.h"
#include "gemeinsam/Lastschleifen.h"
#include "gemeinsam/PulseTestserver.h"
#include "gemeinsam/Tonhilfe.h"
#include "gemeinsam/Warten.h"
#include "kit/geraet/GeraetTon.h"

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// Both users of the test service signed in, the first one active. Returns the second's id.
std::string zweiKontenPflanzen(Programmwelt& welt) {
    const std::string zweites = welt.dienst().basis() + "|u2";
    std::filesystem::create_directories(welt.wurzel());
    std::ofstream(welt.wurzel() / "konten.json") << Json{
        {"konten",
         {{{"server", welt.dienst().basis()}, {"userId", "u1"}},
          {{"server", welt.dienst().basis()}, {"userId", "u2"}}}},
        {"aktiv", welt.kontoId()}}.dump();
    EXPECT_TRUE(welt.bund().schreibe("token " + welt.kontoId(), alsDaten("token-u1")));
    EXPECT_TRUE(welt.bund().schreibe("token " + zweites, alsDaten("token-u2")));
    return zweites;
}

void tonAufBeidenSpuren(int sekunden) {
    tonAbspielen("spk", 440, sekunden, 2);
    tonAbspielen("micfeed", 880, sekunden, 1);
}

// The one recording of a result line, which must be the only line.
Json einzigeAufnahme(const Ergebnis& e) {
    const auto zeilen = e.ergebnisZeilen();
    EXPECT_EQ(zeilen.size(), 1u) << e.aus;
    if (zeilen.empty()) return Json::object();
    const auto ergebnis = Json::parse(zeilen[0]);
    EXPECT_EQ(ergebnis["ausstehend"], 0);
    EXPECT_EQ(ergebnis["aufnahmen"].size(), 1u);
    return ergebnis["aufnahmen"].empty() ? Json::object() : ergebnis["aufnahmen"][0];
}

// Every chunk of the record is on the service with the digest the record keeps, and the
// recording was reported finished there. Returns the service's view of it.
Json amDienstVollstaendig(Programmwelt& welt, const Json& aufnahme) {
    EXPECT_TRUE(aufnahme.value("fertigGemeldet", false)) << aufnahme.dump();
    const auto amDienst = welt.dienst().aufnahme(aufnahme.value("serverId", ""));
    EXPECT_EQ(amDienst["stuecke"].size(), aufnahme["hashes"].size()) << amDienst.dump();
    for (const auto& [schluessel, hash] : aufnahme["hashes"].items())
        EXPECT_EQ(amDienst["stuecke"][schluessel]["sha256"], hash) << schluessel;
    EXPECT_FALSE(amDienst["fertig"].empty()) << "the finish report arrived";
    return amDienst;
}

// The length of the audio that a chunk on the service decodes to.
std::int64_t tonMs(Programmwelt& welt, const std::string& serverId, const std::string& schluessel) {
    const std::string roh = welt.dienst().stueck(serverId, schluessel);
    const std::vector<std::uint8_t> bytes(roh.begin(), roh.end());
    const auto [proben, rate] = GeraetTon::dekodieren(bytes, schluessel);
    return static_cast<std::int64_t>(double(proben.size()) / rate * 1000.0);
}

std::int64_t lueckenMs(const Json& aufnahme) {
    std::int64_t summe = 0;
    for (const auto& l : aufnahme["luecken"]) summe += l["dauerMs"].get<std::int64_t>();
    return summe;
}

// The seconds of the line "Testlauf: Laufzeit im Menü N s, Aufnahme läuft", or -1 without it.
int laufzeitImMenue(const std::vector<std::string>& zeilen) {
    static const std::regex muster("Testlauf: Laufzeit im Menü ([0-9]+) s, Aufnahme läuft");
    for (const auto& z : zeilen) {
        std::smatch treffer;
        if (std::regex_match(z, treffer, muster)) return std::stoi(treffer[1]);
    }
    return -1;
}

std::vector<std::string> ohneLaufzeit(std::vector<std::string> zeilen) {
    std::erase_if(zeilen, [](const std::string& z) { return z.starts_with("Testlauf: Laufzeit im Menü "); });
    return zeilen;
}

bool zeileGeloggt(const Ergebnis& e, const std::string& zeile) {
    std::istringstream ein(e.protokoll);
    for (std::string z; std::getline(ein, z);)
        if (z.ends_with(" " + zeile)) return true;
    return false;
}

// Where a tone of `hz` sets in, in seconds of the track: the first 10 ms that carry a tenth of
// the power of the loudest 10 ms of it (a track's level can change by some dB along the way, on
// PipeWire after the microphone's rebuild; a tone sets in within 10 ms); -1 when it is not there.
double einsatz(const std::vector<float>& proben, double rate, double hz) {
    const std::size_t fenster = std::size_t(rate / 100);
    std::vector<double> werte;
    for (std::size_t ab = 0; ab + fenster <= proben.size(); ab += fenster)
        werte.push_back(testton::leistung(proben.data() + ab, fenster, hz, rate));
    const auto hoechster = std::max_element(werte.begin(), werte.end());
    if (hoechster == werte.end() || *hoechster < 1e-4) return -1;
    const auto erster =
        std::find_if(werte.begin(), werte.end(), [&](double w) { return w > *hoechster / 10; });
    return double(erster - werte.begin()) * double(fenster) / rate;
}

}  // namespace

// Paused for 3 s during a 10 s recording: the pause takes nothing into the tracks and leaves no
// gap; the run time in the menu and the recording's length both leave it out.
TEST(Ablauf, PauseUndWeiterAllesHochgeladen) {
    Programmwelt welt;
    welt.kontoPflanzen();
    tonAufBeidenSpuren(20);
    auto e = welt.starten(
        {"--test-aufnahme", "10", "--einwilligung-bestaetigt", "--pause-nach", "2",
         "--beenden-wenn-uebertragen", "--beenden-nach", "90", "--server", welt.dienst().basis()},
        120);
    ASSERT_EQ(e.code, 0) << e.protokoll;
    EXPECT_TRUE(zeileGeloggt(e, "Pause")) << e.protokoll;
    EXPECT_TRUE(zeileGeloggt(e, "weiter")) << e.protokoll;
    const auto zeilen = e.testlaufZeilen();
    EXPECT_TRUE(ohneLaufzeit(zeilen).empty()) << e.protokoll;
    const int laufzeit = laufzeitImMenue(zeilen);
    EXPECT_TRUE(laufzeit == 6 || laufzeit == 7) << e.protokoll;

    const auto aufnahme = einzigeAufnahme(e);
    const auto dauer = aufnahme.value("dauerMs", std::int64_t{0});
    EXPECT_GT(dauer, 6000);
    EXPECT_LT(dauer, 8500) << "the pause does not count";
    EXPECT_LT(lueckenMs(aufnahme), 1000) << "no gap for the pause: " << aufnahme["luecken"].dump();
    amDienstVollstaendig(welt, aufnahme);
    for (const std::string schluessel : {"system/0", "mic/0"}) {
        const auto ton = tonMs(welt, aufnahme["serverId"], schluessel);
        EXPECT_NEAR(double(ton), double(dauer), 600.0) << schluessel << ": the pause left out of the audio";
    }
}

// "--konto-wechseln": during the recording the model refuses, after the stop it switches; the
// recording stays with the account it was made in, also at the service. To the active account
// the switch changes nothing, which counts as refused as well.
TEST(Ablauf, KontoWechselnWaehrendUndNachDerAufnahme) {
    struct Fall {
        bool zumAnderen;
    };
    for (const Fall fall : {Fall{true}, Fall{false}}) {
        SCOPED_TRACE(fall.zumAnderen ? "zum anderen Konto" : "zum aktiven Konto");
        Programmwelt welt;
        const std::string zweites = zweiKontenPflanzen(welt);
        const std::string ziel = fall.zumAnderen ? zweites : welt.kontoId();
        tonAufBeidenSpuren(10);
        auto e = welt.starten(
            {"--test-aufnahme", "3", "--einwilligung-bestaetigt", "--konto-wechseln", ziel,
             "--beenden-wenn-uebertragen", "--beenden-nach", "90", "--server", welt.dienst().basis()},
            120);
        ASSERT_EQ(e.code, 0) << e.protokoll;
        const std::vector<std::string> erwartet = {"Testlauf: Wechsel während der Aufnahme gesperrt",
                                                   "Testlauf: Konto jetzt " + ziel};
        EXPECT_EQ(ohneLaufzeit(e.testlaufZeilen()), erwartet) << e.protokoll;
        EXPECT_GE(laufzeitImMenue(e.testlaufZeilen()), 2) << e.protokoll;
        EXPECT_EQ(e.geloggt("Konto gewechselt: " + zweites), fall.zumAnderen);

        const auto ergebnis = Json::parse(e.ergebnisZeilen().at(0));
        EXPECT_EQ(ergebnis["aktiv"], ziel);
        EXPECT_EQ(ergebnis["wechselGesperrt"], true);
        EXPECT_EQ(ergebnis["konten"], Json({welt.kontoId(), zweites}));
        const auto aufnahme = einzigeAufnahme(e);
        EXPECT_EQ(aufnahme["konto"], welt.kontoId());
        EXPECT_EQ(amDienstVollstaendig(welt, aufnahme)["besitzer"], "u1");
    }
}

// A device change in the middle rebuilds both capture sides; the hole it leaves is filled and
// recorded as a gap with its reason, locally and in the finish report to the service.
TEST(Ablauf, GeraetewechselGibtLuecke) {
    Programmwelt welt;
    welt.kontoPflanzen();
    tonAufBeidenSpuren(15);
    auto e = welt.starten(
        {"--test-aufnahme", "6", "--einwilligung-bestaetigt", "--geraetewechsel-nach", "2",
         "--beenden-wenn-uebertragen", "--beenden-nach", "90", "--server", welt.dienst().basis()},
        120);
    ASSERT_EQ(e.code, 0) << e.protokoll;
    EXPECT_TRUE(zeileGeloggt(e, "Neuaufbau system: Test: Gerätewechsel nachgestellt")) << e.protokoll;
    EXPECT_TRUE(zeileGeloggt(e, "Neuaufbau mic: Test: Gerätewechsel nachgestellt")) << e.protokoll;
    EXPECT_TRUE(ohneLaufzeit(e.testlaufZeilen()).empty()) << e.protokoll;

    const auto aufnahme = einzigeAufnahme(e);
    const auto dauer = aufnahme.value("dauerMs", std::int64_t{0});
    Json wechselLuecken = Json::array();
    for (const auto& l : aufnahme["luecken"])
        if (l["grund"] == "Test: Gerätewechsel nachgestellt") wechselLuecken.push_back(l);
    ASSERT_FALSE(wechselLuecken.empty()) << aufnahme.dump();
    for (const auto& l : wechselLuecken) {
        EXPECT_GT(l["beiMs"].get<std::int64_t>(), 500) << l.dump();
        EXPECT_LT(l["beiMs"].get<std::int64_t>(), dauer) << l.dump();
        // Above 480 missing frames, written in whole milliseconds cut down.
        EXPECT_GE(l["dauerMs"].get<std::int64_t>(), 10) << l.dump();
    }
    const auto amDienst = amDienstVollstaendig(welt, aufnahme);
    EXPECT_EQ(amDienst["fertig"].back()["luecken"], aufnahme["luecken"]);
    // The filled silence keeps the tracks on the recording's clock, and after the rebuild each
    // track still carries its own tone and not the other's.
    for (const auto& [schluessel, hz, andere] :
         {std::tuple{"system/0", 440.0, 880.0}, std::tuple{"mic/0", 880.0, 440.0}}) {
        SCOPED_TRACE(schluessel);
        EXPECT_NEAR(double(tonMs(welt, aufnahme["serverId"], schluessel)), double(dauer), 600.0);
        const std::string roh = welt.dienst().stueck(aufnahme["serverId"], schluessel);
        const auto [proben, rate] =
            GeraetTon::dekodieren(std::vector<std::uint8_t>(roh.begin(), roh.end()), schluessel);
        const std::size_t ab = std::size_t(3.0 * rate);  // a second after the rebuild
        ASSERT_GT(proben.size(), ab + std::size_t(rate));
        const double eigen = testton::leistung(proben.data() + ab, std::size_t(rate), hz, rate);
        EXPECT_GT(eigen, 1000 * testton::leistung(proben.data() + ab, std::size_t(rate), andere, rate));
        EXPECT_GT(eigen, 1e-4) << "the tone is heard, not just silence";
    }
}

// A recording id that the service does not list: the run looks it up again and again, then
// gives up with exit code 2 and no result line, and nothing is recorded.
TEST(Ablauf, UnbekannteAufnahmeFortsetzenGibtZwei) {
    Programmwelt welt;
    welt.kontoPflanzen();
    auto e = welt.starten({"--test-aufnahme", "3", "--einwilligung-bestaetigt", "--weiter-aufnehmen",
                           "srv-unbekannt", "--beenden-wenn-uebertragen", "--server", welt.dienst().basis()},
                          90);
    EXPECT_EQ(e.code, 2) << e.protokoll;
    EXPECT_TRUE(e.ergebnisZeilen().empty()) << e.aus;
    EXPECT_EQ(e.testlaufZeilen(), std::vector<std::string>{"Testlauf: srv-unbekannt nicht fortsetzbar"})
        << e.protokoll;
    int listen = 0;
    for (const auto& a : welt.dienst().anfragen())
        if (a["methode"] == "GET" && a["pfad"] == Json({"api", "v1", "aufnahmen"})) ++listen;
    EXPECT_GE(listen, 50) << "looked up on every attempt";
    EXPECT_TRUE(welt.dienst().zustand()["aufnahmen"].empty());
    const auto lokal = welt.wurzel() / "aufnahmen";
    EXPECT_TRUE(!std::filesystem::exists(lokal) || std::filesystem::is_empty(lokal)) << "no local recording";
}

// An earlier recording of the service, continued: the new part numbers its chunks on from
// what the service holds, under the same service id, with the pause between the parts as a gap.
TEST(Ablauf, AufnahmeFortsetzen) {
    Programmwelt welt;
    welt.kontoPflanzen();
    tonAufBeidenSpuren(20);
    auto erstes = welt.starten(
        {"--test-aufnahme", "3", "--einwilligung-bestaetigt", "--titel", "Planung",
         "--beenden-wenn-uebertragen", "--beenden-nach", "90", "--server", welt.dienst().basis()},
        120, "erstes");
    ASSERT_EQ(erstes.code, 0) << erstes.protokoll;
    const auto teil1 = einzigeAufnahme(erstes);
    const std::string serverId = teil1["serverId"];
    welt.dienst().steuern("aufnahmen/" + serverId + "/status", {{"status", "ready"}});

    auto zweites = welt.starten(
        {"--test-aufnahme", "3", "--einwilligung-bestaetigt", "--weiter-aufnehmen", serverId,
         "--beenden-wenn-uebertragen", "--beenden-nach", "90", "--server", welt.dienst().basis()},
        120, "zweites");
    ASSERT_EQ(zweites.code, 0) << zweites.protokoll;
    const auto ergebnis = Json::parse(zweites.ergebnisZeilen().at(0));
    ASSERT_EQ(ergebnis["aufnahmen"].size(), 2u);
    Json teil2;
    for (const auto& a : ergebnis["aufnahmen"])
        if (a["id"] != teil1["id"]) teil2 = a;
    EXPECT_EQ(teil2["serverId"], serverId);
    EXPECT_EQ(teil2["titel"], "Planung");
    EXPECT_EQ(teil2["stuecke"], Json({{"mic", 2}, {"system", 2}}));
    EXPECT_TRUE(teil2["hashes"].contains("system/1") && teil2["hashes"].contains("mic/1")) << teil2.dump();
    ASSERT_FALSE(teil2["luecken"].empty());
    EXPECT_EQ(teil2["luecken"][0]["grund"], "Pause");
    EXPECT_EQ(teil2["luecken"][0]["beiMs"], teil1["dauerMs"]);

    const auto amDienst = welt.dienst().aufnahme(serverId);
    EXPECT_EQ(amDienst["stuecke"].size(), 4u) << amDienst.dump();
    for (const auto& teil : {teil1, teil2})
        for (const auto& [schluessel, hash] : teil["hashes"].items())
            EXPECT_EQ(amDienst["stuecke"][schluessel]["sha256"], hash) << schluessel;
    EXPECT_EQ(amDienst["fertig"].size(), 2u) << "each part reported finished";
}

// The program killed in the middle of a recording, a few seconds into its second chunk: the
// next start rebuilds the open chunks from their journals, closes the recording with a note of
// the rescue and uploads and reports it whole; the rebuilt chunks are sound audio that goes on
// where the stored ones end.
TEST(Ablauf, AbsturzWaehrendDerAufnahmeWirdGerettet) {
    Programmwelt welt;
    welt.kontoPflanzen();
    tonAufBeidenSpuren(50);
    const pid_t pid = welt.imHintergrund({"--test-aufnahme", "300", "--einwilligung-bestaetigt",
                                          "--beenden-wenn-uebertragen", "--server", welt.dienst().basis()},
                                         "vorher");
    ASSERT_GT(pid, 0);
    const auto offen = welt.wurzel() / "offen";
    // The journals of the open chunks by name: "<id>-<track>-<seq>.journal".
    auto journale = [&] {
        std::vector<std::string> namen;
        std::error_code egal;
        for (std::filesystem::directory_iterator it(offen, egal), ende; !egal && it != ende;
             it.increment(egal))
            if (it->path().extension() == ".journal") namen.push_back(it->path().stem().string());
        return namen;
    };
    auto zweiteStueckeOffen = [&] {
        const auto namen = journale();
        return std::count_if(namen.begin(), namen.end(),
                             [](const std::string& n) { return n.ends_with("-1"); }) == 2;
    };
    const bool offeneStuecke = bisWahr(zweiteStueckeOffen, 90s, 100ms);
    if (offeneStuecke) std::this_thread::sleep_for(std::chrono::seconds(4));
    kill(pid, SIGKILL);
    const auto vorher = welt.abwarten(pid, "vorher");
    ASSERT_TRUE(offeneStuecke) << vorher.protokoll;
    ASSERT_EQ(vorher.code, -1) << vorher.protokoll;
    ASSERT_EQ(journale().size(), 2u);

    auto e = welt.starten(
        {"--beenden-wenn-uebertragen", "--beenden-nach", "60", "--server", welt.dienst().basis()}, 90,
        "nachher");
    ASSERT_EQ(e.code, 0) << e.protokoll;
    EXPECT_FALSE(e.geloggt("läuft schon")) << "the killed program's socket is no running instance";
    for (const std::string schluessel : {"system/1", "mic/1"})
        EXPECT_TRUE(e.geloggt("Rettung: Stück " + schluessel + " aus dem Journal gerettet: ")) << e.protokoll;
    EXPECT_TRUE(journale().empty());

    const auto aufnahme = einzigeAufnahme(e);
    EXPECT_EQ(aufnahme["gerettet"], Json({"mic/1", "system/1"})) << aufnahme.dump();
    EXPECT_EQ(aufnahme.value("fehler", ""),
              "App wurde während der Aufnahme beendet, offenes Stück gerettet (mic/1, system/1)");
    EXPECT_TRUE(aufnahme.value("lokalFertig", false));
    EXPECT_EQ(aufnahme["stuecke"], Json({{"mic", 2}, {"system", 2}}));
    const auto dauer = aufnahme.value("dauerMs", std::int64_t{0});
    EXPECT_GE(dauer, 32'000) << "the seconds before the kill are kept";
    const auto amDienst = amDienstVollstaendig(welt, aufnahme);
    EXPECT_EQ(amDienst["stuecke"].size(), 4u);
    const std::string serverId = aufnahme["serverId"];
    for (const std::string spur : {"system", "mic"}) {
        EXPECT_NEAR(double(tonMs(welt, serverId, spur + "/0")), 30'000.0, 100.0) << spur;
        EXPECT_NEAR(double(tonMs(welt, serverId, spur + "/1")), double(dauer - 30'000), 1100.0) << spur;
    }
}

// A time limit that falls while the recording still runs: the result line shows the recording
// as it stands, not finished, and the program ends with exit code 3.
TEST(Ablauf, ZeitgrenzeKuerzerAlsDieAufnahmeGibtDrei) {
    Programmwelt welt;
    welt.kontoPflanzen();
    tonAufBeidenSpuren(15);
    auto e = welt.starten({"--test-aufnahme", "60", "--einwilligung-bestaetigt", "--beenden-wenn-uebertragen",
                           "--beenden-nach", "4", "--server", welt.dienst().basis()},
                          60);
    ASSERT_EQ(e.code, 3) << e.protokoll;
    EXPECT_EQ(e.testlaufZeilen(), std::vector<std::string>{"Testlauf: Zeit abgelaufen, App wird beendet"})
        << e.protokoll;
    const auto zeilen = e.ergebnisZeilen();
    ASSERT_EQ(zeilen.size(), 1u) << e.aus;
    const auto ergebnis = Json::parse(zeilen[0]);
    ASSERT_EQ(ergebnis["aufnahmen"].size(), 1u);
    EXPECT_FALSE(ergebnis["aufnahmen"][0].value("lokalFertig", false)) << "still recording";
    EXPECT_FALSE(ergebnis["aufnahmen"][0].value("fertigGemeldet", false));
}

// A recording of 0 s or less is started and stopped at once, before the sound server has
// delivered much or anything: the stop still closes it, and it is reported like any other.
TEST(Ablauf, AufnahmeOhneDauerWirdGestartetUndGleichBeendet) {
    for (const std::string sekunden : {"0", "-5"}) {
        SCOPED_TRACE(sekunden);
        Programmwelt welt;
        welt.kontoPflanzen();
        tonAufBeidenSpuren(5);
        auto e = welt.starten(
            {"--test-aufnahme", sekunden, "--einwilligung-bestaetigt", "--beenden-wenn-uebertragen",
             "--beenden-nach", "60", "--server", welt.dienst().basis()},
            90);
        ASSERT_EQ(e.code, 0) << e.protokoll;
        EXPECT_EQ(e.testlaufZeilen(),
                  std::vector<std::string>{"Testlauf: Laufzeit im Menü 0 s, Aufnahme läuft"})
            << e.protokoll;
        const auto aufnahme = einzigeAufnahme(e);
        EXPECT_TRUE(aufnahme.value("lokalFertig", false));
        EXPECT_LT(aufnahme.value("dauerMs", std::int64_t{-1}), 1000);
        amDienstVollstaendig(welt, aufnahme);
    }
}

// The program stopped while it records (memory pressure, a debugger, a machine too busy to run
// it), beside busy programs in sessions of their own and players that make the server deliver
// every 5 ms. What the sound server kept for it meanwhile arrives late but whole, so it is no
// gap and moves neither track off the recording's clock; what the server could not keep (a
// stop longer than its buffer for the stream) is a gap of its length, within 0.25 s of what the
// server says it dropped where it says so. A hole of the microphone alone afterwards (its
// device away for a moment, while the server still holds seconds of its audio) is filled up to
// the clock. So in
// each track a marker tone lies as far after the start of its player's tone as it does in what
// the player plays (players start at moments of their own on a busy machine, so each track is
// measured against its own player; that player keeps the server's usual two seconds ahead, so
// the load cannot make it run dry, while a player beside it asks for 20 ms).
struct Stillstand {
    const char* name;
    int sekunden;
};

void PrintTo(const Stillstand& s, std::ostream* os) {
    *os << s.sekunden << " s";
}

class AngehaltenesProgramm : public ::testing::TestWithParam<Stillstand> {};

// The server's buffer for a track's stream, as the program logs it on "Systemton: " or
// "Mikrofon: "; -1 without the line.
int pufferMs(const std::string& protokoll, const std::string& seite) {
    const std::regex muster(
        seite + ": Fragmente von [0-9]+ ms erbeten, [0-9]+ ms erhalten, Puffer des Servers ([0-9]+) ms");
    std::smatch treffer;
    return std::regex_search(protokoll, treffer, muster) ? std::stoi(treffer[1]) : -1;
}

TEST_P(AngehaltenesProgramm, VerliertNurWasDerServerNichtHieltUndDieSpurenHaltenDieZeit) {
    const Stillstand fall = GetParam();
    const Lastschleifen last;
    // A sound server of its own: the default source it changes is no other test's.
    PulseTestserver ton;
    Programmwelt welt;
    welt.kontoPflanzen();
    welt.umgebung("PULSE_SERVER", ton.server());
    // Where the marker lies in what the players play: well behind the stall and the microphone's
    // rebuild after it, which on a busy machine takes seconds of its own.
    const double marke = fall.sekunden + 12.0;
    const pid_t pid = welt.imHintergrund(
        {"--test-aufnahme", std::to_string(fall.sekunden + 18), "--einwilligung-bestaetigt",
         "--beenden-wenn-uebertragen", "--beenden-nach", "120", "--server", welt.dienst().basis()},
        "lauf");
    ASSERT_GT(pid, 0);
    // The recording's own line: the menu's texts, logged before it, say "läuft" too.
    const bool laeuft = welt.imProtokoll("lauf", std::regex("Z Aufnahme [0-9a-f-]+ läuft\n"), 60);
    std::vector<std::unique_ptr<PulseTestserver::Kind>> system, mic, schnell;
    double angehalten = 0;
    if (laeuft) {
        system = ton.zugleichSpielen({{"spk", 2}}, {{440.0, marke}, {2000.0, 1.0}, {440.0, 6.0}}, 0);
        mic = ton.zugleichSpielen({{"micfeed", 1}}, {{880.0, marke}, {2000.0, 1.0}, {880.0, 6.0}}, 0);
        for (const auto& [senke, kanaele] : {std::pair{"spk", 2}, std::pair{"micfeed", 1}})
            schnell.push_back(ton.spielen(senke, 150.0, marke + 10, kanaele, 20));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const auto vorher = std::chrono::steady_clock::now();
        kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::seconds(fall.sekunden));
        kill(pid, SIGCONT);
        angehalten = std::chrono::duration<double>(std::chrono::steady_clock::now() - vorher).count();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // A monitor is no microphone: the microphone side fails until its device is back.
        ton.pactl("set-default-source spk.monitor");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ton.pactl("set-default-source vmic");
    }
    const auto e = welt.abwarten(pid, "lauf");
    ASSERT_TRUE(laeuft) << e.protokoll;
    ASSERT_EQ(e.code, 0) << e.protokoll;
    const auto aufnahme = einzigeAufnahme(e);
    // What the server says it dropped (pipewire-pulse does, PulseAudio does not), in seconds of
    // the stereo stream: only its buffer is shorter than the stall, the mono one's is twice as long.
    std::optional<double> serverVerwarf;
    if (const auto verworfen = ton.verworfen(); !verworfen.empty()) {
        serverVerwarf = 0.0;
        for (const std::int64_t bytes : verworfen)
            *serverVerwarf += double(bytes) / (2 * sizeof(float)) / 48000.0;
    }
    for (const auto& [spur, seite, hz] :
         {std::tuple{"system", "Systemton", 440.0}, std::tuple{"mic", "Mikrofon", 880.0}}) {
        SCOPED_TRACE(spur);
        const int puffer = pufferMs(e.protokoll, seite);
        ASSERT_GT(puffer, 0) << e.protokoll;
        double aussetzer = 0;
        for (const auto& l : aufnahme["luecken"])
            if (l["spur"] == spur && l["grund"] == "Aussetzer")
                aussetzer += l["dauerMs"].get<double>() / 1000;
        std::vector<float> proben;
        double rate = 48000;
        for (int nr = 0; nr < aufnahme["stuecke"].value(spur, 0); ++nr) {
            const std::string roh = welt.dienst().stueck(aufnahme.value("serverId", ""),
                                                         std::string(spur) + "/" + std::to_string(nr));
            const auto [teil, r] =
                GeraetTon::dekodieren(std::vector<std::uint8_t>(roh.begin(), roh.end()), spur);
            proben.insert(proben.end(), teil.begin(), teil.end());
            rate = r;
        }
        const double anfang = einsatz(proben, rate, hz);
        const double versatz = einsatz(proben, rate, 2000.0) - anfang - marke;
        // The marker lies behind the stall and the microphone's hole: what of the player's audio
        // before it is missing on the track, the track lost, so its silence must be just as long.
        const double bisMarke = marke + versatz;  // seconds of the track from the tone to the marker
        double stilleBisMarke = 0;
        for (const auto& l : aufnahme["luecken"])
            if (l["spur"] == spur && l["beiMs"].get<double>() / 1000 < anfang + bisMarke)
                stilleBisMarke += l["dauerMs"].get<double>() / 1000;
        const double verloren = marke - (bisMarke - stilleBisMarke);
        const std::string wie = fmt::format(
            "stopped {:.3f} s, buffer {} ms, gap \"Aussetzer\" {:.3f} s, all silence before the marker "
            "{:.3f} s, "
            "audio lost before it {:.3f} s, dropped by the server's own account {}, marker {:+.3f} s, "
            "player's tone "
            "from {:.3f} s\n",
            angehalten, puffer, aussetzer, stilleBisMarke, verloren,
            serverVerwarf ? fmt::format("{:.3f} s", *serverVerwarf) : "unknown", versatz, anfang);
        std::cout << spur << ": " << wie;
        const std::string alles = wie + aufnahme.dump() + e.protokoll;
        const double haeltNicht = angehalten - puffer / 1000.0;  // what the server's buffer cannot hold
        if (haeltNicht <= 0) {
            EXPECT_EQ(aussetzer, 0.0) << alles;
        } else if (ton.art() == PulseTestserver::Art::pipewire) {
            // pipewire-pulse drops the oldest audio of the stream once the program reads again,
            // also some from before the stall, and says how much.
            ASSERT_TRUE(serverVerwarf) << "no overrun in pipewire-pulse's log\n" << alles;
            EXPECT_NEAR(aussetzer, *serverVerwarf, 0.25) << alles;
        } else {
            // PulseAudio keeps its buffer and drops what comes after it; what the connection to the
            // program held when the stall began (0.1 to 0.3 s here) it kept on top.
            EXPECT_LT(aussetzer, haeltNicht + 0.25) << alles;
            EXPECT_GT(aussetzer, haeltNicht - 0.6) << alles;
        }
        // The gaps are as long as what was lost (the silence before the marker as long as the audio
        // missing before it): the marker lies where it lies in what the player played.
        EXPECT_NEAR(versatz, 0.0, 0.25) << alles;
    }
}

// 14 s is longer than PulseAudio keeps a stereo stream's audio (4 MiB, 10.9 s), shorter than it
// keeps a mono one; pipewire-pulse keeps the mono one too, and of the stereo one only the last
// tenth of a second.
INSTANTIATE_TEST_SUITE_P(Ablauf, AngehaltenesProgramm,
                         ::testing::Values(Stillstand{"eineSekunde", 1}, Stillstand{"dreiSekunden", 3},
                                           Stillstand{"laengerAlsDerPuffer", 14}),
                         [](const auto& info) { return std::string(info.param.name); });
