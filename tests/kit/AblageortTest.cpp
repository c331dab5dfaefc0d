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
