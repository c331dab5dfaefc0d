// The program on a data root whose disk is full, or runs full while it records: a real small
// tmpfs in a private mount namespace, filled and freed by the test while the program runs.

#include <algorithm>
#include <regex>
#include <thread>

#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/ProgrammUmgebung.h"
#include "gemeinsam/KleinePlatte.h"

using namespace quendira;
using namespace quendira::test;
using Json = nlohmann::json;

namespace {

constexpr std::uint64_t plattenGroesse = 16u << 20;

// The recorder's line once both tracks record.
const std::regex aufnahmeLaeuft("Z Aufnahme [0-9a-f-]+ läuft\n");

Json einzigeAufnahme(const Ergebnis& e) {
    const auto zeilen = e.ergebnisZeilen();
    EXPECT_EQ(zeilen.size(), 1u) << e.aus;
    if (zeilen.empty()) return Json::object();
    const auto aufnahmen = Json::parse(zeilen[0])["aufnahmen"];
    EXPECT_EQ(aufnahmen.size(), 1u) << zeilen[0];
    return aufnahmen.empty() ? Json::object() : aufnahmen[0];
}

void tonAufBeidenSpuren(int sekunden) {
    tonAbspielen("spk", 440, sekunden, 2);
    tonAbspielen("micfeed", 880, sekunden, 1);
}

#define PLATTE_NOETIG() \
    if (!KleinePlatte::moeglich()) GTEST_SKIP() << "ein eigener tmpfs braucht root"

}  // namespace

// Without room for its record, no recording begins: the run says why, in German, and fails;
// the service never hears of a recording.
TEST(VollePlatteProgramm, AufnahmeStartetNichtAufVollerPlatte) {
    PLATTE_NOETIG();
    Programmwelt welt;
    KleinePlatte platte(welt.wurzel(), plattenGroesse);
    welt.kontoPflanzen();
    platte.vollHalten();
    auto e = welt.starten({"--test-aufnahme", "3", "--einwilligung-bestaetigt", "--beenden-nach", "60",
                           "--server", welt.dienst().basis()},
                          90);
    EXPECT_EQ(e.code, 2) << e.protokoll;
    const auto zeilen = e.testlaufZeilen();
    ASSERT_FALSE(zeilen.empty()) << e.protokoll;
    EXPECT_TRUE(zeilen.back().starts_with(
        "Testlauf: Aufnahme ließ sich nicht starten: Kein Platz mehr auf dem Datenträger (" +
        welt.wurzel().string()))
        << zeilen.back();
    EXPECT_FALSE(std::regex_search(e.protokoll, aufnahmeLaeuft)) << e.protokoll;
    const auto amDienst = welt.dienst().zustand()["aufnahmen"];
    EXPECT_TRUE(amDienst.is_null() || amDienst.empty()) << amDienst.dump();
}

// The disk fills while the program records: the user is told at once, the recording goes on,
// and at its end the run names the disk, keeps the record open (so nothing reports it finished
// without its audio) and fails, instead of losing the audio without a word.
TEST(VollePlatteProgramm, PlatteLaeuftWaehrendDerAufnahmeVoll) {
    PLATTE_NOETIG();
    Programmwelt welt;
    KleinePlatte platte(welt.wurzel(), plattenGroesse);
    welt.kontoPflanzen();
    tonAufBeidenSpuren(20);
    const pid_t pid =
        welt.imHintergrund({"--test-aufnahme", "8", "--einwilligung-bestaetigt", "--beenden-wenn-uebertragen",
                            "--beenden-nach", "90", "--server", welt.dienst().basis()},
                           "voll");
    ASSERT_GT(pid, 0);
    const bool laeuft = welt.imProtokoll("voll", aufnahmeLaeuft, 60);
    platte.fuellen();
    const bool gemeldet =
        welt.imProtokoll("voll", std::regex("Speicher: Kein Platz mehr auf dem Datenträger"), 30);
    auto e = welt.abwarten(pid, "voll");
    ASSERT_TRUE(laeuft) << e.protokoll;
    EXPECT_TRUE(gemeldet) << e.protokoll;

    EXPECT_EQ(e.code, 2) << e.protokoll;
    const auto zeilen = e.testlaufZeilen();
    ASSERT_FALSE(zeilen.empty()) << e.protokoll;
    EXPECT_TRUE(zeilen.back().starts_with("Testlauf: Kein Platz mehr auf dem Datenträger (" +
                                          welt.wurzel().string() + "): "))
        << zeilen.back();
    // Told during the recording, not only at its end.
    const auto gesagt = e.protokoll.find("Speicher: Kein Platz mehr auf dem Datenträger");
    const auto stopp = e.protokoll.find("Testlauf: Laufzeit im Menü");
    EXPECT_LT(gesagt, stopp) << e.protokoll;

    const auto aufnahme = einzigeAufnahme(e);
    EXPECT_EQ(aufnahme.value("lokalFertig", true), false) << aufnahme.dump();
    EXPECT_EQ(aufnahme.value("fertigGemeldet", true), false) << aufnahme.dump();
    const std::string fehler = aufnahme.value("fehler", "");
    EXPECT_TRUE(fehler.starts_with("Kein Platz mehr auf dem Datenträger (" + welt.wurzel().string() +
                                   "), 2 Stücke im Arbeitsspeicher"))
        << fehler;
    EXPECT_FALSE(e.geloggt("Server: vermisst")) << e.protokoll;

    // The program ended with the chunks in memory, after a stop: the next start says what of the
    // recording never reached the disk, and does not call it a crash.
    platte.freigeben();
    auto danach = welt.starten(
        {"--beenden-wenn-uebertragen", "--beenden-nach", "60", "--server", welt.dienst().basis()}, 90,
        "danach");
    const auto geschlossen = einzigeAufnahme(danach);
    EXPECT_EQ(geschlossen.value("lokalFertig", false), true) << geschlossen.dump();
    const std::string text = geschlossen.value("fehler", "");
    EXPECT_TRUE(std::regex_match(text, std::regex("Datenträger war voll, ab 0:0[0-9] fehlt der Ton")))
        << text;
}

// Ended while its audio waits for the full disk, by a crash or kill (SIGKILL) or by the session's
// end (SIGTERM, which cannot wait for the disk and leaves the loss in the log): the next start
// rescues what the journals hold, and its record says from where on the audio is missing.
TEST(VollePlatteProgramm, EndeWaehrendDerTonWartetSagtDemNaechstenStartWasFehlt) {
    PLATTE_NOETIG();
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "SIGKILL" : "SIGTERM");
        Programmwelt welt;
        KleinePlatte platte(welt.wurzel(), plattenGroesse);
        welt.kontoPflanzen();
        tonAufBeidenSpuren(30);
        const pid_t pid = welt.imHintergrund({"--test-aufnahme", "40", "--einwilligung-bestaetigt",
                                              "--beenden-nach", "90", "--server", welt.dienst().basis()},
                                             "ende");
        ASSERT_GT(pid, 0);
        const bool laeuft = welt.imProtokoll("ende", aufnahmeLaeuft, 60);
        // A few seconds reach the journals before the disk fills (on a busy machine fewer: the
        // journals take the audio once it is encoded, a second at a time).
        std::this_thread::sleep_for(std::chrono::seconds(4));
        platte.fuellen();
        const bool gemeldet =
            welt.imProtokoll("ende", std::regex("Speicher: Kein Platz mehr auf dem Datenträger"), 30);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ::kill(pid, signal);
        auto e = welt.abwarten(pid, "ende");
        ASSERT_TRUE(laeuft) << e.protokoll;
        ASSERT_TRUE(gemeldet) << e.protokoll;
        EXPECT_EQ(e.geloggt("Abmeldung: Quendira endet, obwohl Ton nur im Arbeitsspeicher liegt: Kein Platz "
                            "mehr auf dem Datenträger (" +
                            welt.wurzel().string() + ")."),
                  signal == SIGTERM)
            << e.protokoll;

        platte.freigeben();
        auto danach = welt.starten(
            {"--beenden-wenn-uebertragen", "--beenden-nach", "60", "--server", welt.dienst().basis()}, 90,
            "danach");
        EXPECT_TRUE(danach.geloggt("aus dem Journal gerettet")) << danach.protokoll;
        const auto aufnahme = einzigeAufnahme(danach);
        const std::string fehler = aufnahme.value("fehler", "");
        EXPECT_TRUE(std::regex_match(
            fehler, std::regex("App wurde während der Aufnahme beendet, offenes Stück gerettet \\([^)]*\\); "
                               "Datenträger war voll, ab 0:0[1-9] fehlt der Ton")))
            << fehler;
    }
}

// The data root's disk goes away during the recording (unplugged, an unmounted network home) and
// comes back: nothing is written into the empty mount point meanwhile, the user is told at once,
// and the chunk that closed while it was gone reaches the disk and the service once it is back.
TEST(VollePlatteProgramm, DatenwurzelVerschwindetUndKommtWieder) {
    PLATTE_NOETIG();
    Programmwelt welt;
    WechselPlatte platte(welt.wurzel(), plattenGroesse);
    welt.kontoPflanzen();
    tonAufBeidenSpuren(50);
    const pid_t pid = welt.imHintergrund(
        {"--test-aufnahme", "40", "--einwilligung-bestaetigt", "--beenden-wenn-uebertragen", "--beenden-nach",
         "150", "--server", welt.dienst().basis()},
        "weg");
    ASSERT_GT(pid, 0);
    const bool laeuft = welt.imProtokoll("weg", aufnahmeLaeuft, 60);
    std::this_thread::sleep_for(std::chrono::seconds(24));
    platte.abhaengen();
    const bool gemeldet = welt.imProtokoll(
        "weg", std::regex("Speicher: Datenträger nicht erreichbar \\(" + welt.wurzel().string()), 15);
    const bool abgewiesen = welt.imProtokoll("weg", std::regex("Stück mic/0 ließ sich nicht ablegen"), 20);
    std::vector<std::string> daneben;
    for (const auto& eintrag : std::filesystem::recursive_directory_iterator(welt.wurzel()))
        daneben.push_back(eintrag.path().string());
    platte.anhaengen();
    auto e = welt.abwarten(pid, "weg");
    ASSERT_TRUE(laeuft) << e.protokoll;
    EXPECT_TRUE(gemeldet) << e.protokoll;
    EXPECT_TRUE(abgewiesen) << e.protokoll;
    EXPECT_TRUE(daneben.empty()) << "written beside the data root: " << daneben.front();

    EXPECT_EQ(e.code, 0) << e.protokoll;
    EXPECT_TRUE(e.geloggt("Stück mic/0 abgelegt (nachgeholt)")) << e.protokoll;
    const auto aufnahme = einzigeAufnahme(e);
    EXPECT_FALSE(aufnahme.contains("fehler")) << aufnahme.dump();
    const auto amDienst = welt.dienst().aufnahme(aufnahme.value("serverId", ""));
    EXPECT_EQ(amDienst["stuecke"].size(), 4u) << amDienst.dump();
    EXPECT_FALSE(std::filesystem::exists(welt.wurzel() / "aufnahmen" / aufnahme.value("id", "") /
                                         "datentraeger.marke"));
}

// The disk is full while the first chunks close and is freed afterwards: the chunks held in
// memory reach the disk while the recording goes on, and every one of them reaches the service.
TEST(VollePlatteProgramm, PlatzKommtWiederUndNichtsGehtVerloren) {
    PLATTE_NOETIG();
    Programmwelt welt;
    KleinePlatte platte(welt.wurzel(), plattenGroesse);
    welt.kontoPflanzen();
    tonAufBeidenSpuren(50);
    const pid_t pid = welt.imHintergrund(
        {"--test-aufnahme", "36", "--einwilligung-bestaetigt", "--beenden-wenn-uebertragen", "--beenden-nach",
         "150", "--server", welt.dienst().basis()},
        "wieder");
    ASSERT_GT(pid, 0);
    const bool laeuft = welt.imProtokoll("wieder", aufnahmeLaeuft, 60);
    platte.fuellen();
    const bool abgewiesen =
        welt.imProtokoll("wieder", std::regex("Stück system/0 ließ sich nicht ablegen"), 60) &&
        welt.imProtokoll("wieder", std::regex("Stück mic/0 ließ sich nicht ablegen"), 10);
    platte.freigeben();
    auto e = welt.abwarten(pid, "wieder");
    ASSERT_TRUE(laeuft) << e.protokoll;
    ASSERT_TRUE(abgewiesen) << e.protokoll;

    EXPECT_EQ(e.code, 0) << e.protokoll;
    EXPECT_TRUE(e.geloggt("Stück system/0 abgelegt (nachgeholt)")) << e.protokoll;
    EXPECT_TRUE(e.geloggt("Stück mic/0 abgelegt (nachgeholt)")) << e.protokoll;
    EXPECT_TRUE(e.geloggt("Speicher: der Ton ist wieder vollständig auf dem Datenträger")) << e.protokoll;
    const auto aufnahme = einzigeAufnahme(e);
    EXPECT_FALSE(aufnahme.contains("fehler")) << aufnahme.dump();
    const auto amDienst = welt.dienst().aufnahme(aufnahme.value("serverId", ""));
    EXPECT_EQ(amDienst["stuecke"].size(), 4u) << amDienst.dump();
    for (const auto& [schluessel, hash] : aufnahme["hashes"].items())
        EXPECT_EQ(amDienst["stuecke"][schluessel]["sha256"], hash) << schluessel;
}
