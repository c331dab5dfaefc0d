/*
 * Checks the desktop entry that starts the program at login: writing, reading back, removing,
 * quoting of the program path and the error texts. The fixture gives a test its own folder,
 * wurzel_, and an Anmeldeobjekt is built from an entry folder and a program path. registrieren()
 * writes the entry to datei(), aktiv() judges what lies on disk, and entfernen() deletes it. As
 * the state is in the file and not in the object, tests also write that file by hand or point two
 * objects at one folder.
 */
#include "platform/Anmeldeobjekt.h"

#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "gemeinsam/KleinePlatte.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Umaske.h"

namespace quendira {
namespace {

namespace fs = std::filesystem;

class AnmeldeobjektTest : public ::testing::Test {
protected:
    // A file that cannot be opened gives an empty string, so a missing entry shows as a failed
    // comparison and not as an exception.
    std::string lesen(const fs::path& datei) {
        std::ifstream ein(datei);
        std::stringstream text;
        text << ein.rdbuf();
        return text.str();
    }
    test::Testordner ordner_;
    // Initialised from ordner_, so it has to stay declared after it.
    fs::path wurzel_ = ordner_.pfad();
};

TEST_F(AnmeldeobjektTest, RegistrierenLesenEntfernen) {
    const Anmeldeobjekt objekt(wurzel_ / "autostart", "/usr/bin/quendira");
    EXPECT_FALSE(objekt.aktiv());
    objekt.registrieren();
    EXPECT_TRUE(objekt.aktiv());
    const std::string text = lesen(objekt.datei());
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    // Exec is not run through a shell, so a plain NAME=value prefix would be taken for the
    // program; env sets the variable instead.
    EXPECT_NE(text.find("\nExec=env QUENDIRA_ANMELDESTART=1 \"/usr/bin/quendira\"\n"), std::string::npos);
    objekt.registrieren();  // again: replaces, stays one file
    EXPECT_EQ(std::distance(fs::directory_iterator(wurzel_ / "autostart"), fs::directory_iterator()), 1);
    objekt.entfernen();
    EXPECT_FALSE(objekt.aktiv());
    objekt.entfernen();  // nothing to remove is no error
}

// After the program was removed the desktop must skip the entry: GLib's reader (GNOME's session
// starts login items through it) refuses an entry whose TryExec names no program, and reads it
// while the program is there, also under a path that needs escaping.
TEST_F(AnmeldeobjektTest, EintragGiltNurSolangeDasProgrammDaIst) {
    for (const char* name : {"quendira", "mit \\ Rueckstrich"}) {
        SCOPED_TRACE(name);
        const fs::path programm = wurzel_ / "bin" / name;
        fs::create_directories(programm.parent_path());
        // TryExec needs an executable file, and this copy can be removed again to play the
        // uninstalled program.
        fs::copy_file("/bin/true", programm, fs::copy_options::overwrite_existing);
        const Anmeldeobjekt objekt(wurzel_ / "autostart", programm);
        objekt.registrieren();
        auto lesbar = [&] {
            // GLib returns null for an entry it refuses. After the unref the pointer is only
            // compared, not followed.
            GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(objekt.datei().c_str());
            if (info) g_object_unref(info);
            return info != nullptr;
        };
        EXPECT_TRUE(lesbar());
        fs::remove(programm);
        EXPECT_FALSE(lesbar()) << lesen(objekt.datei());
    }
}

TEST_F(AnmeldeobjektTest, OrdnerUndEintragSindLesbarAberNurVomBenutzerBeschreibbar) {
    const Anmeldeobjekt objekt(wurzel_ / "config" / "autostart", "/usr/bin/quendira");
    // Under a umask of 022, requests for 0777 and 0666 would also end as 0755 and 0644. With the
    // mask open, the modes below have to come from registrieren() itself, for both folder levels
    // it creates.
    test::OffeneUmaske offen;
    objekt.registrieren();
    EXPECT_EQ(test::modus(wurzel_ / "config"), 0755u);
    EXPECT_EQ(test::modus(wurzel_ / "config" / "autostart"), 0755u);
    EXPECT_EQ(test::modus(objekt.datei()), 0644u);
}

TEST_F(AnmeldeobjektTest, AbgeschalteteOderFremdeEintraegeGeltenNichtAlsAktiv) {
    const Anmeldeobjekt objekt(wurzel_, "/usr/bin/quendira");
    struct Fall {
        const char* inhalt;
        bool aktiv;
    };
    // Hidden=true or a false GNOME key switches an entry off, with CRLF line ends too. Keys count
    // only inside [Desktop Entry], so the Hidden of another group changes nothing, and a text
    // without that group is not active.
    const Fall faelle[] = {
        {"[Desktop Entry]\nExec=quendira\n", true},
        {"[Desktop Entry]\r\nExec=quendira\r\nHidden=true\r\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Andere Gruppe]\nHidden=true\n[Desktop Entry]\nExec=quendira\n", true},
        {"kein Eintrag\n", false},
    };
    for (const Fall& fall : faelle) {
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before aktiv() reads it.
        std::ofstream(objekt.datei()) << fall.inhalt;
        EXPECT_EQ(objekt.aktiv(), fall.aktiv) << fall.inhalt;
    }
}

TEST_F(AnmeldeobjektTest, ProgrammpfadWirdFuerExecZitiert) {
    const Anmeldeobjekt objekt(wurzel_, "/opt/Mein Ordner/\"q\"$`\\%/quendira");
    // Two layers of escaping apply: quoting puts a backslash before a quote, dollar, backtick or
    // backslash, then the desktop file's string rules double each backslash. A quote thus gets two
    // backslashes, and a single backslash becomes four. The percent sign is doubled because it
    // introduces field codes in Exec.
    EXPECT_EQ(objekt.befehl(),
              "env QUENDIRA_ANMELDESTART=1 \"/opt/Mein Ordner/\\\\\"q\\\\\"\\\\$\\\\`\\\\\\\\%%/quendira\"");
}

TEST_F(AnmeldeobjektTest, FehlerSindDeutschUndLassenNichtsHalbes) {
    auto fehlerText = [](const Anmeldeobjekt& objekt) -> std::string {
        try {
            objekt.registrieren();
        } catch (const Anmeldeobjekt::Fehler& fehler) {
            return fehler.what();
        }
        return "kein Fehler";
    };
    // A regular file stands where the folder should be, so creating the folder fails, for root as
    // well.
    std::ofstream(wurzel_ / "datei") << "x";
    EXPECT_TRUE(fehlerText(Anmeldeobjekt(wurzel_ / "datei", "/q"))
                    .starts_with("Der Ordner für Autostart lässt sich nicht anlegen: "));

    // A full disk: the write fails, the old entry stays whole and nothing else is left there.
    if (!test::KleinePlatte::moeglich()) GTEST_SKIP() << "mounting a tmpfs needs root";
    test::KleinePlatte platte(wurzel_ / "voll", 256 * 1024);
    const Anmeldeobjekt vorher(platte.ordner() / "autostart", "/usr/bin/quendira");
    // Has to run before fuellen(), while there is still room. The second object names another
    // program, so an entry that was overwritten after all would differ from alt.
    vorher.registrieren();
    const std::string alt = lesen(vorher.datei());
    platte.fuellen();
    const Anmeldeobjekt objekt(platte.ordner() / "autostart", "/opt/anders/quendira");
    EXPECT_EQ(fehlerText(objekt), "Die Autostart-Datei lässt sich nicht schreiben: Schreiben von " +
                                      objekt.datei().string() +
                                      " fehlgeschlagen: kein Platz mehr auf dem Datenträger");
    EXPECT_EQ(lesen(objekt.datei()), alt);
    EXPECT_EQ(std::distance(fs::directory_iterator(objekt.datei().parent_path()), fs::directory_iterator()),
              1)
        << "no temporary file left";
}

TEST_F(AnmeldeobjektTest, OrdnerAusXdgConfigHome) {
    ::setenv("XDG_CONFIG_HOME", "/tmp/konfig", 1);
    EXPECT_EQ(Anmeldeobjekt::standardOrdner(), fs::path("/tmp/konfig/autostart"));
    ::setenv("XDG_CONFIG_HOME", "relativ", 1);
    ::setenv("HOME", "/home/nutzer", 1);
    // A relative XDG_CONFIG_HOME is ignored and the folder falls back to .config below HOME.
    EXPECT_EQ(Anmeldeobjekt::standardOrdner(), fs::path("/home/nutzer/.config/autostart"));
}

}  // namespace
}  // namespace quendira
