#include "kit/Ablageort.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "gemeinsam/EigenerProzess.h"
#include "gemeinsam/Testordner.h"

using namespace quendira;

namespace {

unsigned modus(const std::filesystem::path& p) {
    struct stat info {};
    ::stat(p.c_str(), &info);
    return info.st_mode & 07777;
}

}  // namespace

TEST(Ablageort, UmgebungEntscheidetDieWurzel) {
    if (!test::imEigenenProzess()) return;
    test::Testordner ordner;
    ::setenv("XDG_DATA_HOME", (ordner / "xdg").c_str(), 1);

    ::setenv("QUENDIRA_DATEN", "", 1);  // empty counts as not set
    EXPECT_EQ(Ablageort::ermitteln(), ordner / "xdg/Quendira");
    ::unsetenv("QUENDIRA_DATEN");
    EXPECT_EQ(Ablageort::ermitteln(), ordner / "xdg/Quendira");

    ::setenv("QUENDIRA_DATEN", (ordner / "a/b/c").c_str(), 1);
    EXPECT_EQ(Ablageort::ermitteln(), ordner / "a/b/c");
    for (const char* teil : {"a", "a/b", "a/b/c"}) {
        EXPECT_EQ(modus(ordner / teil), 0700u) << teil;
    }

    const auto vorher = std::filesystem::current_path();
    std::filesystem::current_path(ordner.pfad());
    ::setenv("QUENDIRA_DATEN", "relativ/wurzel", 1);
    EXPECT_EQ(Ablageort::ermitteln(), ordner / "relativ/wurzel");
    std::filesystem::current_path(vorher);
}

TEST(Ablageort, VorhandeneWurzelBehaeltIhreRechte) {
    if (!test::imEigenenProzess()) return;
    test::Testordner ordner;
    std::filesystem::create_directory(ordner / "offen");
    ::chmod((ordner / "offen").c_str(), 0755);
    ::setenv("QUENDIRA_DATEN", (ordner / "offen").c_str(), 1);
    EXPECT_EQ(Ablageort::wurzel(), ordner / "offen");
    EXPECT_EQ(modus(ordner / "offen"), 0755u);
    EXPECT_EQ(Ablageort::aufnahmen(), ordner / "offen/aufnahmen");
    EXPECT_EQ(Ablageort::offen(), ordner / "offen/offen");
    EXPECT_FALSE(std::filesystem::exists(Ablageort::aufnahmen()));
}

TEST(Ablageort, OhneHomeKommtDasHeimAusDerPasswortdatenbank) {
    if (!test::imEigenenProzess()) return;
    const char* alt = std::getenv("HOME");
    const std::string vorher = alt ? alt : "";
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("QUENDIRA_DATEN");
    const std::filesystem::path heim = Ablageort::heim();
    EXPECT_TRUE(heim.is_absolute()) << heim;
    EXPECT_NE(heim, "/tmp");
    EXPECT_EQ(Ablageort::ermitteln(), heim / ".local/share/Quendira");
    ::setenv("HOME", "relativ", 1);  // no folder to build on
    EXPECT_EQ(Ablageort::heim(), heim);
    ::setenv("HOME", vorher.c_str(), 1);
}

TEST(Ablageort, FremdeOderOffeneOrdnerSindUngeeignet) {
    test::Testordner ordner;
    struct Fall {
        const char* name;
        unsigned modus;
        bool fremd;        // owned by another user (needs root to arrange)
        const char* text;  // part of the refusal; nullptr: fine
    };
    const Fall faelle[] = {
        {"eigen", 0700, false, nullptr},
        {"offen", 0777, false, "ist auch für andere Benutzer zugänglich (Rechte 0777)"},
        {"gruppe", 0750, false, "(Rechte 0750)"},
        {"andere", 0701, false, "(Rechte 0701)"},
        {"fremd", 0700, true, "gehört einem anderen Benutzer (uid 65534)"},
    };
    for (const Fall& fall : faelle) {
        if (fall.fremd && ::geteuid() != 0) continue;
        const auto pfad = ordner / fall.name;
        ASSERT_EQ(::mkdir(pfad.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(pfad.c_str(), fall.modus), 0);
        if (fall.fremd) {
            ASSERT_EQ(::chown(pfad.c_str(), 65534, 65534), 0);
        }
        const auto grund = Ablageort::ungeeignet(pfad, "Der Datenordner");
        if (!fall.text) {
            EXPECT_EQ(grund, std::nullopt) << fall.name;
            continue;
        }
        ASSERT_TRUE(grund) << fall.name;
        EXPECT_EQ(grund->rfind("Der Datenordner " + pfad.string() + " ", 0), 0u) << *grund;
        EXPECT_NE(grund->find(fall.text), std::string::npos) << *grund;
    }
    // Reached through a link, the folder itself counts; a missing one is made by us.
    std::filesystem::create_directory_symlink(ordner / "eigen", ordner / "link");
    EXPECT_EQ(Ablageort::ungeeignet(ordner / "link", "Der Datenordner"), std::nullopt);
    EXPECT_EQ(Ablageort::ungeeignet(ordner / "fehlt", "Der Datenordner"), std::nullopt);
    ordner.schreibe("datei", "x");
    EXPECT_TRUE(Ablageort::ungeeignet(ordner / "datei", "Der Datenordner"));
}

// Whoever may rename a folder on the way to the data root can put a folder of theirs in its
// place, with planted accounts or settings. Each case builds "weg/zwischen/Quendira" (the data
// root made by us, mode 0700) and gives one folder on the way its owner and mode.
TEST(Ablageort, DerWegZurWurzelGehoertNiemandemSonst) {
    struct Fall {
        const char* name;
        const char* ordner;  // below the case's folder: the one that is arranged
        unsigned modus;
        uid_t besitzer;  // 0: left as made; another uid needs root to arrange
        gid_t gruppe;
        const char* text;         // part of the refusal; nullptr: fine
        bool nurAlsRoot = false;  // the folder's group is the user's own only where it is root's
    };
    const Fall faelle[] = {
        {"alles eigen", "weg/zwischen", 0755, 0, 0, nullptr},
        {"offen für alle", "weg/zwischen", 0777, 0, 0,
         "in dem auch andere Benutzer Ordner umbenennen können (Rechte 0777)"},
        {"weiter oben offen", "weg", 0777, 0, 0, "/weg, in dem auch andere Benutzer"},
        {"offen mit Sticky-Bit wie /tmp", "weg/zwischen", 01777, 0, 0, nullptr},
        {"fremde Gruppe darf schreiben", "weg/zwischen", 0775, 0, 65534, "(Rechte 0775)"},
        // As Debian makes folders with umask 002: the group is the user's own (root's has no members).
        {"eigene Gruppe darf schreiben", "weg/zwischen", 0775, 0, 0, nullptr, true},
        {"fremder Besitzer", "weg/zwischen", 0755, 65534, 0, "der einem anderen Benutzer gehört (uid 65534)"},
    };
    for (const Fall& fall : faelle) {
        if ((fall.besitzer != 0 || fall.gruppe != 0 || fall.nurAlsRoot) && ::geteuid() != 0) continue;
        test::Testordner basis;
        const auto wurzel = basis / "weg" / "zwischen" / "Quendira";
        std::filesystem::create_directories(wurzel);
        ASSERT_EQ(::chmod(wurzel.c_str(), 0700), 0);
        const auto ordner = basis / fall.ordner;
        ASSERT_EQ(::chmod(ordner.c_str(), fall.modus), 0);
        if (fall.besitzer != 0 || fall.gruppe != 0) {
            ASSERT_EQ(::chown(ordner.c_str(), fall.besitzer ? fall.besitzer : ::geteuid(),
                              fall.gruppe ? fall.gruppe : ::getegid()),
                      0);
        }
        for (const auto& pfad : {wurzel, basis / "weg" / "zwischen" / "fehlt"}) {
            const auto grund = Ablageort::ungeeignet(pfad, "Der Datenordner");
            if (!fall.text) {
                EXPECT_EQ(grund, std::nullopt) << fall.name << ": " << *grund;
                continue;
            }
            ASSERT_TRUE(grund) << fall.name << " " << pfad;
            EXPECT_EQ(grund->rfind("Der Datenordner " + pfad.string() + " liegt in ", 0), 0u) << *grund;
            EXPECT_NE(grund->find(fall.text), std::string::npos) << fall.name << ": " << *grund;
        }
    }
}

// The way counts as the kernel walks it: a link leads through the folders of its target, and a
// link that another user made in a folder open to all (with the sticky bit) may change tomorrow.
TEST(Ablageort, DerWegFolgtVerknuepfungen) {
    test::Testordner basis;
    std::filesystem::create_directories(basis / "offen" / "Quendira");
    ASSERT_EQ(::chmod((basis / "offen").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((basis / "offen" / "Quendira").c_str(), 0700), 0);
    std::filesystem::create_directories(basis / "sicher");
    std::filesystem::create_directory_symlink(basis / "offen", basis / "sicher" / "link");
    const auto grund = Ablageort::ungeeignet(basis / "sicher" / "link" / "Quendira", "Der Datenordner");
    ASSERT_TRUE(grund);
    EXPECT_NE(grund->find("liegt in " + (basis / "offen").string() + ", in dem"), std::string::npos)
        << *grund;

    // A relative link that climbs back into a safe folder is fine.
    std::filesystem::create_directories(basis / "sicher" / "echt" / "Quendira");
    ASSERT_EQ(::chmod((basis / "sicher" / "echt" / "Quendira").c_str(), 0700), 0);
    std::filesystem::create_directory_symlink("../sicher/echt", basis / "sicher" / "zurueck");
    EXPECT_EQ(Ablageort::ungeeignet(basis / "sicher" / "zurueck" / "Quendira", "Der Datenordner"),
              std::nullopt);

    if (::geteuid() != 0) return;
    std::filesystem::create_directories(basis / "tmp");
    ASSERT_EQ(::chmod((basis / "tmp").c_str(), 01777), 0);
    std::filesystem::create_directory_symlink(basis / "sicher" / "echt", basis / "tmp" / "fremd");
    ASSERT_EQ(::lchown((basis / "tmp" / "fremd").c_str(), 65534, 65534), 0);
    const auto fremd = Ablageort::ungeeignet(basis / "tmp" / "fremd" / "Quendira", "Der Datenordner");
    ASSERT_TRUE(fremd);
    EXPECT_NE(fremd->find("eine Verknüpfung eines anderen Benutzers (uid 65534)"), std::string::npos)
        << *fremd;
}
