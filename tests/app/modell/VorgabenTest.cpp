/*
 * Checks the settings store against real files in temporary folders: defaults, type checks, change
 * signals, file permissions and what survives damage or a full disk. Tests write or damage the
 * JSON file, build a Vorgaben on it, and compare what it returns with what lies on disk. A second
 * Vorgaben on the same path shows that a value was really saved and not just held in memory. The
 * full-disk tests mount a small tmpfs and are skipped where that is not possible.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <QSignalSpy>

#include "app/modell/Vorgaben.h"
#include "gemeinsam/KleinePlatte.h"
#include "gemeinsam/Mitschrift.h"
#include "gemeinsam/Testordner.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

using test::Testordner;

}  // namespace

TEST(Vorgaben, StandardwerteOhneDatei) {
    Testordner ordner;
    Vorgaben v(ordner.pfad() / "Quendira" / "einstellungen.json");
    // With no default text, an unset server reads as absent, which converts to false here.
    EXPECT_FALSE(v.lies(einstellung::server));
    EXPECT_TRUE(v.lies(einstellung::meetingsErkennen));
    EXPECT_TRUE(v.lies(einstellung::terminbeginnFragen));
    EXPECT_TRUE(v.lies(einstellung::schwebendeLeiste));
    EXPECT_FALSE(v.lies(einstellung::schwebendeLeisteTitel));
    EXPECT_TRUE(v.lies(einstellung::kurzbefehlAn));
    EXPECT_TRUE(v.lies(einstellung::notizFertigMelden));
    EXPECT_FALSE(v.lies(einstellung::liveTranskript));
    EXPECT_TRUE(v.lies(einstellung::autostopp));
    EXPECT_EQ(v.lies(einstellung::autostoppMinuten), 0);
    EXPECT_EQ(v.lies(einstellung::autostoppCountdown), 0);
    EXPECT_TRUE(v.lies(einstellung::leisteTermin));
    EXPECT_FALSE(v.lies(einstellung::rechteGezeigt));
    EXPECT_FALSE(fs::exists(v.datei())) << "reading never writes";
}

TEST(Vorgaben, TypenBleibenGetrennt) {
    // A text where a switch is expected reads as absent, so the switch keeps its default;
    // a stored false is a real false.
    Testordner ordner;
    auto datei = ordner.pfad() / "einstellungen.json";
    // Three entries have the wrong type: text and the number 1 for switches, and a number for the
    // server text. The other three match their settings and must come through.
    ordner.schreibe("einstellungen.json", R"({"leisteTermin":"nein","kurzbefehlAn":1,"autostopp":false,
        "autostoppMinuten":2,"server":7,"schwebendeLeisteTitel":true})");
    Vorgaben v(datei);
    EXPECT_TRUE(v.lies(einstellung::leisteTermin));
    EXPECT_TRUE(v.lies(einstellung::kurzbefehlAn));
    EXPECT_FALSE(v.lies(einstellung::autostopp));
    EXPECT_EQ(v.lies(einstellung::autostoppMinuten), 2);
    EXPECT_FALSE(v.lies(einstellung::server));
    EXPECT_TRUE(v.lies(einstellung::schwebendeLeisteTitel));
    // Access by bare name skips the type check, so the 7 that the typed read treats as absent is
    // still there.
    EXPECT_EQ(v.wert("server"), 7);
}

TEST(Vorgaben, SchreibtAtomarUndMeldetNurAenderungen) {
    Testordner ordner;
    auto datei = ordner.pfad() / "cfg" / "Quendira" / "einstellungen.json";
    Vorgaben v(datei);
    QSignalSpy spion(&v, &Vorgaben::geaendert);
    v.setze(einstellung::server, "https://a.example/");
    // Setting the same value again sends no signal, so three calls give a count of two.
    v.setze(einstellung::server, "https://a.example/");
    v.setze("autostoppMinuten", 10.0);
    ASSERT_EQ(spion.count(), 2);
    EXPECT_EQ(spion.at(0).at(0).toString(), "server");
    EXPECT_EQ(spion.at(1).at(0).toString(), "autostoppMinuten");
    // Mode 0600 for the file and 0700 for its folder: only the owner may read the settings.
    EXPECT_EQ(fs::status(datei).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(datei.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    Vorgaben wieder(datei);
    EXPECT_EQ(wieder.lies(einstellung::server), "https://a.example/");
    EXPECT_EQ(wieder.lies(einstellung::autostoppMinuten), 10.0);
    v.entferne("server");
    // A fresh instance reads the file, so this shows that the removal reached the disk.
    EXPECT_FALSE(Vorgaben(datei).lies(einstellung::server));
}

TEST(Vorgaben, KaputteDateiWirdBehalten) {
    Testordner ordner;
    auto datei = ordner.pfad() / "einstellungen.json";
    // The first text is not JSON at all; the second is valid JSON but an array instead of an
    // object. Both count as damaged.
    for (const char* inhalt : {"{kaputt", "[1,2]"}) {
        // Clears the copy from the previous round, or the second text would get a numbered name.
        // The += appends to a temporary path without a separator and leaves datei unchanged.
        fs::remove(fs::path(datei) += ".defekt");
        ordner.schreibe("einstellungen.json", inhalt);
        Vorgaben v(datei);
        EXPECT_TRUE(v.lies(einstellung::autostopp));
        EXPECT_EQ(Testordner::lies(fs::path(datei) += ".defekt"), inhalt);
        v.setze("autostopp", false);
        EXPECT_EQ(Testordner::lies(fs::path(datei) += ".defekt"), inhalt)
            << "the copy survives the next write";
    }
    // An earlier copy is never overwritten by a later damaged file, which gets a name of its
    // own; the same damage read again is not copied twice.
    for (int mal = 0; mal < 2; ++mal) {
        // The first round finds .defekt holding "[1,2]" and copies to .defekt-2; the second finds
        // its content already kept there, so no .defekt-3 appears.
        ordner.schreibe("einstellungen.json", "noch kaputter");
        Vorgaben v(datei);
    }
    EXPECT_EQ(Testordner::lies(fs::path(datei) += ".defekt"), "[1,2]");
    EXPECT_EQ(Testordner::lies(fs::path(datei) += ".defekt-2"), "noch kaputter");
    EXPECT_FALSE(fs::exists(fs::path(datei) += ".defekt-3"));
}

TEST(Vorgaben, VollePlatteBehaeltDieLetzteGuteDatei) {
    if (!test::KleinePlatte::moeglich()) GTEST_SKIP() << "mounting a tmpfs needs root";
    Testordner ordner;
    test::KleinePlatte platte(ordner / "Quendira", 256 * 1024);
    const std::string alt = R"({"autostopp":false,"server":"https://a.example/"})";
    // The good file must be written before the disk is filled, as the test needs it intact at the
    // start.
    const auto datei = ordner.schreibe("Quendira/einstellungen.json", alt);
    platte.fuellen();
    test::Mitschrift mitschrift;
    Vorgaben v(datei);
    v.setze(einstellung::server, "https://b.example/");
    // A failed save does not roll back the value: this instance goes on with the new server while
    // the file keeps the old one.
    EXPECT_EQ(v.lies(einstellung::server), "https://b.example/") << "kept in memory";
    EXPECT_EQ(Testordner::lies(datei), alt);
    EXPECT_TRUE(mitschrift.hatZeile("Einstellungen: nicht gesichert: Schreiben von " + datei.string() +
                                    " fehlgeschlagen: kein Platz mehr auf dem Datenträger"))
        << mitschrift.text();
    std::vector<std::string> namen;
    for (const auto& eintrag : fs::directory_iterator(datei.parent_path()))
        namen.push_back(eintrag.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before comparing.
    std::sort(namen.begin(), namen.end());
    EXPECT_EQ(namen, (std::vector<std::string>{".fueller", "einstellungen.json"}))
        << "no temporary file left";
}

// Room for a small new settings file but not for the copy of a large damaged one: the damaged
// file stays until its copy can be made, and the failed write is told, not only logged.
TEST(Vorgaben, KaputteDateiOhneKopieWirdNichtUeberschrieben) {
    if (!test::KleinePlatte::moeglich()) GTEST_SKIP() << "mounting a tmpfs needs root";
    Testordner ordner;
    test::KleinePlatte platte(ordner / "Quendira", 256 * 1024);
    // The string value is never closed, which makes the JSON unreadable, and at 20011 bytes its
    // copy needs far more room than a fresh settings file.
    const std::string kaputt = R"({"server":")" + std::string(20000, 'x');
    const auto datei = ordner.schreibe("Quendira/einstellungen.json", kaputt);
    // A placeholder that is deleted after filling, which leaves about 8 KiB free: enough for the
    // small new file, too little for the 20011-byte copy.
    ordner.schreibe("Quendira/platz", std::string(8192, 'p'));
    platte.fuellen();
    fs::remove(ordner / "Quendira" / "platz");
    test::Mitschrift mitschrift;
    Vorgaben v(datei);
    EXPECT_TRUE(
        mitschrift.hatZeile("Einstellungen: " + datei.string() + " nicht lesbar, keine Kopie möglich"))
        << mitschrift.text();
    QSignalSpy nicht(&v, &Vorgaben::nichtGesichert);
    v.setze(einstellung::autostopp, false);
    // Replacing the file now would destroy the only record of the damaged content, so the write is
    // refused although the new file would fit.
    EXPECT_EQ(Testordner::lies(datei), kaputt);
    ASSERT_EQ(nicht.count(), 1);
    EXPECT_EQ(nicht.at(0).at(0).toString().toStdString(),
              "Ersetzen von " + datei.string() +
                  " fehlgeschlagen: die beschädigte Datei ließ sich nicht als "
                  "Kopie behalten");

    platte.freigeben();
    // With room again, this write first makes the copy and then replaces the file. It also carries
    // the autostopp value from the refused write, which had stayed in memory, so both settings are
    // read back below.
    v.setze(einstellung::autostoppMinuten, 5.0);
    EXPECT_EQ(Testordner::lies(datei.string() + ".defekt"), kaputt);
    Vorgaben wieder(datei);
    EXPECT_FALSE(wieder.lies(einstellung::autostopp));
    EXPECT_EQ(wieder.lies(einstellung::autostoppMinuten), 5.0);
}
