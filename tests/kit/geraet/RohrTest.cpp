/*
 * Checks on the real file system that a Rohr makes a private folder under "arbeit" holding a FIFO,
 * and that both its own removal and the general cleanup leave nothing behind.
 */
#include "kit/geraet/Rohr.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "gemeinsam/Testordner.h"
#include "gemeinsam/Umaske.h"

using namespace quendira;
namespace fs = std::filesystem;

TEST(Rohr, OrdnerUndRechte) {
    test::Testordner wurzel;
    ::umask(0022);
    fs::path ordner;
    {
        Rohr rohr(wurzel.pfad());
        ordner = rohr.ordner();
        EXPECT_EQ(ordner.parent_path(), wurzel.pfad() / "arbeit");
        EXPECT_EQ(ordner.filename().string().size(), 36u);
        EXPECT_EQ(rohr.basis(), ordner / "aus");
        EXPECT_EQ(rohr.pfad(), ordner / "aus.json");
        struct stat info {};
        ASSERT_EQ(::stat(rohr.pfad().c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        // The umask 0022 would only turn 0666 into 0644, so 0600 has to come from Rohr itself.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(ordner.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        rohr.weg();
        EXPECT_FALSE(fs::exists(ordner));
    }
    // Still alive during the cleanup, so its folder exists and its destructor later runs without
    // it.
    Rohr liegenGeblieben(wurzel.pfad());
    Rohr::aufraeumen(wurzel.pfad());
    EXPECT_FALSE(fs::exists(wurzel.pfad() / "arbeit"));
}

TEST(Rohr, OrdnerSindVonAnfangAnPrivat) {
    test::Testordner wurzel;
    // Must precede the Rohr, since the umask acts at creation.
    test::OffeneUmaske offen;
    Rohr rohr(wurzel.pfad());
    EXPECT_EQ(test::modus(wurzel.pfad() / "arbeit"), 0700u);
    EXPECT_EQ(test::modus(rohr.pfad().parent_path()), 0700u);
    EXPECT_EQ(test::modus(rohr.pfad()), 0600u);
}
