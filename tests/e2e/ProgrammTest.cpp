// The program as a user's desktop runs it, in its scripted test-run mode (see
// ProgrammUmgebung.h): uploads, a failing service, time limits, consent and a second start.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/ProgrammUmgebung.h"
#include "gemeinsam/EigenerSchluesselring.h"
#include "gemeinsam/KleinePlatte.h"
#include "gemeinsam/Warten.h"

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;
using Json = nlohmann::json;

TEST(Programm, GepflanzteAufnahmeWirdHochgeladenUndGemeldet) {
    Programmwelt welt;
    welt.kontoPflanzen();
    auto hashes = welt.aufnahmePflanzen("a0e2e000-0000-4000-8000-000000000001");
    auto e = welt.starten(
        {"--beenden-wenn-uebertragen", "--beenden-nach", "60", "--server", welt.dienst().basis()});
    ASSERT_EQ(e.code, 0) << e.protokoll;
    auto zeilen = e.ergebnisZeilen();
    ASSERT_EQ(zeilen.size(), 1u) << e.aus;
    auto ergebnis = Json::parse(zeilen[0]);
    ASSERT_EQ(ergebnis["aufnahmen"].size(), 1u);
    EXPECT_TRUE(ergebnis["aufnahmen"][0]["fertigGemeldet"].get<bool>());
    EXPECT_EQ(ergebnis["ausstehend"], 0);
    EXPECT_EQ(ergebnis["aktiv"], welt.kontoId());
    EXPECT_NE(zeilen[0].find("http:\\/\\/127.0.0.1"), std::string::npos) << "slashes escaped";

    // Every chunk is on the service with the digest of its plain bytes.
    auto serverId = ergebnis["aufnahmen"][0]["serverId"].get<std::string>();
    auto stuecke = welt.dienst().aufnahme(serverId)["stuecke"];
    ASSERT_EQ(stuecke.size(), hashes.size());
    for (const auto& [schluessel, hash] : hashes) {
        EXPECT_EQ(stuecke[schluessel]["sha256"], hash) << schluessel;
    }
    EXPECT_FALSE(welt.dienst().aufnahme(serverId)["fertig"].empty()) << "the finish report arrived";
}

TEST(Programm, DienstScheitertEineWeileNichtsGehtVerloren) {
    Programmwelt welt;
    welt.kontoPflanzen();
    auto hashes = welt.aufnahmePflanzen("a0e2e000-0000-4000-8000-000000000002");
    welt.dienst().fehler({{"pfad", "stuecke"}, {"status", 503}, {"anzahl", 3}});
    auto e = welt.starten(
        {"--beenden-wenn-uebertragen", "--beenden-nach", "80", "--server", welt.dienst().basis()});
    ASSERT_EQ(e.code, 0) << e.protokoll;
    auto ergebnis = Json::parse(e.ergebnisZeilen().at(0));
    auto serverId = ergebnis["aufnahmen"][0]["serverId"].get<std::string>();
    EXPECT_EQ(welt.dienst().aufnahme(serverId)["stuecke"].size(), hashes.size());
}

TEST(Programm, ZeitgrenzeVorDemHochladenGibtDreiMitErgebnis) {
    Programmwelt welt;
    welt.kontoPflanzen();
    welt.aufnahmePflanzen("a0e2e000-0000-4000-8000-000000000003");
    welt.dienst().fehler({{"pfad", "aufnahmen"}, {"status", 503}});
    auto e = welt.starten(
        {"--beenden-wenn-uebertragen", "--beenden-nach", "3", "--server", welt.dienst().basis()});
    EXPECT_EQ(e.code, 3) << e.protokoll;
    EXPECT_EQ(e.ergebnisZeilen().size(), 1u) << e.aus;
    EXPECT_TRUE(e.geloggt("Testlauf: Zeit abgelaufen, App wird beendet"));
}

// A keyring that hangs (its daemon frozen: the bus routes every call to it, none is answered),
// with three accounts: the program goes on, keeps the accounts and says why it cannot record, and
// the run's time limit holds. Each call used to wait 20 s on the main thread, which kept the
// program from answering for minutes.
TEST(Programm, HaengenderSchluesselbundHaeltDieZeitgrenze) {
    Programmwelt welt;
    EigenerSchluesselring ring(false);
    Json konten = Json::array();
    for (const std::string nutzer : {"u1", "u2", "u3"})
        konten.push_back({{"server", welt.dienst().basis()}, {"userId", nutzer}});
    std::filesystem::create_directories(welt.wurzel());
    std::ofstream(welt.wurzel() / "konten.json")
        << Json{{"konten", konten}, {"aktiv", welt.kontoId("u1")}}.dump();
    ring.einfrieren();
    welt.umgebung("DBUS_SESSION_BUS_ADDRESS", ring.adresse());

    const auto anfang = std::chrono::steady_clock::now();
    // The sign-in waits for a confirmation that never comes: only the time limit ends the run.
    auto e = welt.starten({"--anmelden", "--beenden-nach", "5", "--server", welt.dienst().basis()}, 150);
    const auto dauer = std::chrono::steady_clock::now() - anfang;
    EXPECT_EQ(e.code, 3) << e.protokoll;
    EXPECT_EQ(e.ergebnisZeilen().size(), 1u) << e.aus;
    EXPECT_LT(dauer, 45s);
    EXPECT_TRUE(e.geloggt("Schlüsselbund: keine Antwort in ")) << e.protokoll;
    EXPECT_TRUE(
        e.geloggt("Tresor: Schlüssel für den Puffer ließ sich nicht lesen: Schlüsselbund antwortet nicht"))
        << e.protokoll;
    EXPECT_FALSE(e.geloggt("Abgemeldet: ")) << "a keyring that does not answer still holds the tokens";
    std::ifstream datei(welt.wurzel() / "konten.json");
    EXPECT_EQ(Json::parse(datei)["konten"].size(), 3u);
}

TEST(Programm, OhneEinwilligungZweiOhneErgebnis) {
    Programmwelt welt;
    welt.kontoPflanzen();
    auto e = welt.starten({"--test-aufnahme", "5", "--server", welt.dienst().basis()});
    EXPECT_EQ(e.code, 2) << e.protokoll;
    EXPECT_TRUE(e.ergebnisZeilen().empty());
    EXPECT_TRUE(e.geloggt("Testlauf: --einwilligung-bestaetigt fehlt, keine Aufnahme"));
}

TEST(Programm, ZweiterStartUebergibtUndEndet) {
    Programmwelt welt;
    welt.kontoPflanzen();
    Ergebnis erstes;
    std::thread erster([&] {
        erstes = welt.starten({"--anmelden", "--beenden-nach", "8", "--server", welt.dienst().basis()}, 60,
                              "erster");
    });
    // Waits for the first program's log, which it writes only once it holds the data root; on a
    // busy machine the start can take many seconds, but not its whole time limit.
    if (!bisWahr([&] { return std::filesystem::exists(welt.wurzel() / "protokoll.log"); }, 60s, 50ms)) {
        erster.join();
        FAIL() << "the first program wrote no log within 60 s\n" << erstes.aus << erstes.protokoll;
    }
    auto zweites = welt.starten({"--server", welt.dienst().basis()}, 30, "zweiter");
    erster.join();
    EXPECT_EQ(zweites.code, 0) << zweites.protokoll;
    EXPECT_TRUE(zweites.geloggt("Start: Quendira läuft schon, Fenster dort geöffnet")) << zweites.protokoll;
    EXPECT_EQ(erstes.code, 3) << erstes.protokoll;
    EXPECT_EQ(erstes.ergebnisZeilen().size(), 1u);
}

TEST(Programm, FremdeOderOffeneOrdnerWerdenNichtBenutzt) {
    struct Fall {
        const char* variable;  // which folder the start is pointed at
        const char* ordner;
        unsigned modus;
        bool fremd;
        const char* text;
    };
    const Fall faelle[] = {
        {"QUENDIRA_DATEN", "offen", 0777, false,
         "Der Datenordner {} ist auch für andere Benutzer zugänglich (Rechte 0777)"},
        {"QUENDIRA_DATEN", "fremd", 0700, true,
         "Der Datenordner {} gehört einem anderen Benutzer (uid 65534)"},
        {"XDG_CONFIG_HOME", "cfg-offen", 0775, false,
         "Der Einstellungsordner {} ist auch für andere Benutzer zugänglich (Rechte 0775)"},
    };
    for (const Fall& fall : faelle) {
        if (fall.fremd && ::geteuid() != 0) continue;
        Programmwelt welt;
        auto ordner = welt.ordner() / fall.ordner;
        if (std::string_view(fall.variable) == "XDG_CONFIG_HOME") {
            welt.umgebung(fall.variable, ordner.string());
            ordner /= "Quendira";
        } else {
            welt.umgebung(fall.variable, ordner.string());
        }
        // Planted by whoever else can write there.
        welt.ordner().schreibe(ordner / "konten.json",
                               R"({"konten":[{"server":"http://127.0.0.1:9","userId":"x"}]})");
        welt.ordner().schreibe(ordner / "einstellungen.json", "{}");
        ASSERT_EQ(::chmod(ordner.c_str(), fall.modus), 0);
        if (fall.fremd) {
            ASSERT_EQ(::chown(ordner.c_str(), 65534, 65534), 0);
        }
        // A test run, so the reason goes to standard error alone, without the message window.
        auto e =
            welt.starten({"--beenden-wenn-uebertragen", "--server", welt.dienst().basis()}, 30, fall.ordner);
        EXPECT_EQ(e.code, 1) << e.protokoll;
        const std::string text = fmt::format(fmt::runtime(fall.text), ordner.string());
        EXPECT_TRUE(e.geloggt("Start: " + text)) << e.protokoll;
        std::vector<std::string> inhalt;
        for (const auto& eintrag : std::filesystem::directory_iterator(ordner))
            inhalt.push_back(eintrag.path().filename());
        std::sort(inhalt.begin(), inhalt.end());
        EXPECT_EQ(inhalt, (std::vector<std::string>{"einstellungen.json", "konten.json"}))
            << "nothing written there";
    }
}

// Data root and settings folder on full file systems: an ordinary start keeps both files whole,
// says why it could not write them, and the next start still has the account.
TEST(Programm, StartAufVollerPlatteLaesstKontenUndEinstellungenStehen) {
    if (!KleinePlatte::moeglich()) GTEST_SKIP() << "mounting a tmpfs needs root";
    Programmwelt welt;
    const auto einstellungsordner = welt.ordner() / "cfg" / "Quendira";
    KleinePlatte datenplatte(welt.wurzel(), 1 << 20);
    KleinePlatte einstellungsplatte(einstellungsordner, 1 << 20);
    welt.kontoPflanzen();
    welt.einstellungen({{"autostopp", false}, {"schwebendeLeiste", false}});
    const std::string konten = Testordner::lies(welt.wurzel() / "konten.json");
    const std::string einstellungen = Testordner::lies(einstellungsordner / "einstellungen.json");
    datenplatte.fuellen();
    einstellungsplatte.fuellen();

    for (const std::string lauf : {"erster", "zweiter"}) {
        auto e = welt.starten(
            {"--beenden-wenn-uebertragen", "--beenden-nach", "30", "--server", welt.dienst().basis()}, 60,
            lauf);
        EXPECT_EQ(e.code, 0) << e.protokoll;
        EXPECT_EQ(Testordner::lies(welt.wurzel() / "konten.json"), konten) << e.protokoll;
        EXPECT_EQ(Testordner::lies(einstellungsordner / "einstellungen.json"), einstellungen);
        EXPECT_TRUE(e.geloggt("Konten: konten.json nicht gesichert: Schreiben von " +
                              (welt.wurzel() / "konten.json").string() +
                              " fehlgeschlagen: kein Platz mehr auf dem Datenträger"))
            << e.protokoll;
        const auto zeilen = e.ergebnisZeilen();
        ASSERT_EQ(zeilen.size(), 1u) << e.aus;
        EXPECT_EQ(Json::parse(zeilen[0])["aktiv"], welt.kontoId()) << lauf;
    }
}

// The main road: sign-in by device code, a 35 s recording of both tracks from the sound server,
// every chunk uploaded with its digest, and the recording reported finished.
TEST(Programm, AufnahmeMitGeraetecodeWirdHochgeladenUndGemeldet) {
    Programmwelt welt;
    welt.dienst().einstellen({{"geraetAutomatisch", true}});
    // Something to hear on each track; the test's own sound server is shared by the e2e cases.
    tonAbspielen("spk", 440, 45, 2);
    tonAbspielen("micfeed", 880, 45, 1);
    auto e = welt.starten({"--test-aufnahme", "35", "--einwilligung-bestaetigt", "--beenden-wenn-uebertragen",
                           "--beenden-nach", "140", "--server", welt.dienst().basis()},
                          170);
    ASSERT_EQ(e.code, 0) << e.protokoll;
    EXPECT_TRUE(e.geloggt("Angemeldet als ")) << e.protokoll;
    auto zeilen = e.ergebnisZeilen();
    ASSERT_EQ(zeilen.size(), 1u) << e.aus;
    auto ergebnis = Json::parse(zeilen[0]);
    ASSERT_EQ(ergebnis["aufnahmen"].size(), 1u);
    const auto& aufnahme = ergebnis["aufnahmen"][0];
    EXPECT_TRUE(aufnahme["fertigGemeldet"].get<bool>());
    EXPECT_GE(aufnahme["dauerMs"].get<std::int64_t>(), 35'000);
    EXPECT_EQ(ergebnis["ausstehend"], 0);

    auto stuecke = welt.dienst().aufnahme(aufnahme["serverId"].get<std::string>())["stuecke"];
    ASSERT_EQ(stuecke.size(), aufnahme["hashes"].size());
    EXPECT_GE(stuecke.size(), 4u) << "two chunks per track";
    for (const auto& [schluessel, hash] : aufnahme["hashes"].items()) {
        EXPECT_EQ(stuecke[schluessel]["sha256"], hash);
    }
}
