#include "kit/geraet/Helfer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gemeinsam/Testordner.h"
#include "kit/Ablageort.h"

using namespace quendira;
namespace fs = std::filesystem;

TEST(Helfer, Fundort) {
    ::setenv("HOME", "/heim/nutzer", 1);
    ::setenv("QUENDIRA_HELFER", "/opt/helfer", 1);
    EXPECT_EQ(Helfer::url("whisper-cli"), fs::path("/opt/helfer/whisper-cli"));

    // Empty counts as not set: next to the program, where the build puts the helpers ...
    ::setenv("QUENDIRA_HELFER", "", 1);
    const fs::path daneben = fs::path(QUENDIRA_HELFER_BAU) / "nur-fuer-test";
    std::ofstream(daneben) << "#!/bin/sh\n";
    fs::permissions(daneben, fs::perms::owner_all);
    EXPECT_EQ(fs::weakly_canonical(Helfer::url("nur-fuer-test")), fs::weakly_canonical(daneben));
    fs::remove(daneben);

    // ... else below the home folder, unchecked.
    ::unsetenv("QUENDIRA_HELFER");
    EXPECT_EQ(Helfer::url("nur-fuer-test"),
              fs::path("/heim/nutzer/.local/share/Quendira/vendor/bin/nur-fuer-test"));

    // Without HOME the account's home folder, never a path relative to where the program started.
    ::unsetenv("HOME");
    const fs::path ohneHome = Helfer::url("nur-fuer-test");
    EXPECT_TRUE(ohneHome.is_absolute()) << ohneHome;
    EXPECT_EQ(ohneHome, Ablageort::heim() / ".local/share/Quendira/vendor/bin/nur-fuer-test");
}

TEST(Helfer, Threads) {
    EXPECT_EQ(Helfer::threadsAus(12, 24), 8);
    EXPECT_EQ(Helfer::threadsAus(4, 8), 4);
    EXPECT_EQ(Helfer::threadsAus(std::nullopt, 6), 6);
    EXPECT_EQ(Helfer::threadsAus(std::nullopt, 20), 8);
    EXPECT_EQ(Helfer::threadsAus(0, 3), 3);

    // The harness's setting takes the rule's place; anything but 1 to 8 leaves the rule.
    const char* vorher = std::getenv("QUENDIRA_TEST_THREADS");
    const std::optional<std::string> gesetzt = vorher ? std::optional<std::string>(vorher) : std::nullopt;
    ::unsetenv("QUENDIRA_TEST_THREADS");
    const int regel = Helfer::threads();
    EXPECT_GE(regel, 1);
    EXPECT_LE(regel, 8);
    for (const auto& [wert, erwartet] : std::vector<std::pair<std::string, int>>{{"1", 1},
                                                                                 {"2", 2},
                                                                                 {"8", 8},
                                                                                 {"0", regel},
                                                                                 {"9", regel},
                                                                                 {"-2", regel},
                                                                                 {"2x", regel},
                                                                                 {"", regel}}) {
        ::setenv("QUENDIRA_TEST_THREADS", wert.c_str(), 1);
        EXPECT_EQ(Helfer::threads(), erwartet) << wert;
    }
    if (gesetzt)
        ::setenv("QUENDIRA_TEST_THREADS", gesetzt->c_str(), 1);
    else
        ::unsetenv("QUENDIRA_TEST_THREADS");
}

TEST(Helfer, Nachrang) {
    const char* vorher = std::getenv("QUENDIRA_TEST_NACHRANG");
    const std::optional<std::string> gesetzt = vorher ? std::optional<std::string>(vorher) : std::nullopt;
    ::unsetenv("QUENDIRA_TEST_NACHRANG");
    EXPECT_EQ(Helfer::nachrang(), 10);
    for (const auto& [wert, erwartet] : std::vector<std::pair<std::string, int>>{
             {"0", 0}, {"19", 19}, {"5", 5}, {"20", 10}, {"-1", 10}, {"x", 10}, {"", 10}}) {
        ::setenv("QUENDIRA_TEST_NACHRANG", wert.c_str(), 1);
        EXPECT_EQ(Helfer::nachrang(), erwartet) << wert;
    }
    if (gesetzt)
        ::setenv("QUENDIRA_TEST_NACHRANG", gesetzt->c_str(), 1);
    else
        ::unsetenv("QUENDIRA_TEST_NACHRANG");

    // Two packages of two cores with two threads each; cpu7 offline.
    test::Testordner sys;
    std::ofstream(sys.pfad() / "online") << "0-6\n";
    for (int cpu = 0; cpu < 8; ++cpu) {
        const fs::path t = sys.pfad() / ("cpu" + std::to_string(cpu)) / "topology";
        fs::create_directories(t);
        std::ofstream(t / "physical_package_id") << (cpu / 4) << "\n";
        std::ofstream(t / "core_id") << (cpu % 2) << "\n";
    }
    EXPECT_EQ(Helfer::physischeKerne(sys.pfad()), 4);
    fs::remove(sys.pfad() / "cpu3" / "topology" / "core_id");
    EXPECT_EQ(Helfer::physischeKerne(sys.pfad()), std::nullopt);
    EXPECT_EQ(Helfer::physischeKerne(sys.pfad() / "fehlt"), std::nullopt);
}
