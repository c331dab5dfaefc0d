#include "kit/Ablageort.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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
    test::Testordner ordner;
    ::setenv("XDG_DATA_HOME", (ordner / "xdg").c_str(), 1);

    ::setenv("QUENDIRA_DATEN", "", 1);  // empty counts as not set
    EXPECT_EQ(Ablageort::ermitteln(), ordner / "xdg/Quendira");
    ::unsetenv("QUENDIRA_DATEN");
    EXPECT_EQ(Ablageort::ermitteln(), ordner / "xdg/Quendira");

    ::setenv("QUENDIRA_DATEN", (ordner / "a/b/c").c_str(), 1);
    EXPECT_EQ(Ablageort::ermitteln(), ordner / "a/b/c");
    for (const char* teil : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modus(ordner / teil), 0700u) << teil;

    const auto vorher = std::filesystem::current_path();
    std::filesystem::current_path(ordner.pfad());
    ::setenv("QUENDIRA_DATEN", "relativ/wurzel", 1);
    EXPECT_EQ(Ablageort::ermitteln(), ordner / "relativ/wurzel");
    std::filesystem::current_path(vorher);
}

TEST(Ablageort, VorhandeneWurzelBehaeltIhreRechte) {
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
