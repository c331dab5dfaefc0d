/*
 * Checks how the helper programs are located and how many threads and what niceness they get. The
 * pure rules are fed literal numbers, and the functions that read the system are pointed at
 * temporary folders imitating the CPU topology and the control-group tree, so expected values do
 * not depend on the machine. Only the last test uses the real topology, by starting a child
 * process under a restricted CPU set. Environment variables and the working directory belong to
 * the whole process, so within a test the order of setting, checking and restoring matters.
 */
#include "kit/geraet/Helfer.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdio>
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
    // Both sides are canonicalised because the same file may be spelled differently, for instance
    // through a symlink or a "..".
    EXPECT_EQ(fs::weakly_canonical(Helfer::url("nur-fuer-test")), fs::weakly_canonical(daneben));
    // Must go before the next check: a file left beside the program would be found there, and the
    // fallback below the home folder would never be reached.
    fs::remove(daneben);

    // ... else below the home folder, unchecked.
    ::unsetenv("QUENDIRA_HELFER");
    EXPECT_EQ(Helfer::url("nur-fuer-test"),
              fs::path("/heim/nutzer/.local/share/Quendira/vendor/bin/nur-fuer-test"));

    // A relative folder counts as not set: started in a folder that holds a "bin/nur-fuer-test"
    // of someone else's, the program never runs it.
    const test::Testordner arbeit;
    const fs::path gepflanzt = arbeit.schreibe("bin/nur-fuer-test", "#!/bin/sh\n");
    fs::permissions(gepflanzt, fs::perms::owner_all);
    const fs::path vorher = fs::current_path();
    fs::current_path(arbeit.pfad());
    // All three spellings resolve to the planted script from the current folder; the last one
    // climbs out and comes back in by the folder's own name.
    for (const std::string& relativ :
         {std::string("bin"), std::string("./bin"), "../" + arbeit.pfad().filename().string() + "/bin"}) {
        ::setenv("QUENDIRA_HELFER", relativ.c_str(), 1);
        EXPECT_EQ(Helfer::url("nur-fuer-test"),
                  fs::path("/heim/nutzer/.local/share/Quendira/vendor/bin/nur-fuer-test"))
            << relativ;
    }
    // Restored before `arbeit` goes out of scope, so the process does not stay in the temporary
    // folder.
    fs::current_path(vorher);
    ::unsetenv("QUENDIRA_HELFER");

    // Without HOME the account's home folder, never a path relative to where the program started.
    ::unsetenv("HOME");
    const fs::path ohneHome = Helfer::url("nur-fuer-test");
    EXPECT_TRUE(ohneHome.is_absolute()) << ohneHome;
    EXPECT_EQ(ohneHome, Ablageort::heim() / ".local/share/Quendira/vendor/bin/nur-fuer-test");
}

TEST(Helfer, Threads) {
    // Arguments are physical cores, logical CPUs and an optional quota. Known cores win over
    // logical CPUs (4 and 8 give 4), the result is capped at 8, and a missing or zero core count
    // falls back to the logical CPUs.
    EXPECT_EQ(Helfer::threadsAus(12, 24), 8);
    EXPECT_EQ(Helfer::threadsAus(4, 8), 4);
    EXPECT_EQ(Helfer::threadsAus(std::nullopt, 6), 6);
    EXPECT_EQ(Helfer::threadsAus(std::nullopt, 20), 8);
    EXPECT_EQ(Helfer::threadsAus(0, 3), 3);
    // A CPU quota lowers the count, never raises it.
    EXPECT_EQ(Helfer::threadsAus(6, 12, 2), 2);
    EXPECT_EQ(Helfer::threadsAus(2, 4, 6), 2);
    EXPECT_EQ(Helfer::threadsAus(12, 24, 10), 8);
    // A quota of 0 counts as no quota; taken literally it would leave no thread at all.
    EXPECT_EQ(Helfer::threadsAus(4, 4, 0), 4);

    // The harness's setting takes the rule's place; anything but 1 to 8 leaves the rule.
    const char* vorher = std::getenv("QUENDIRA_TEST_THREADS");
    // Copied into a string because the pointer from getenv may become invalid once the variable is
    // changed below.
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
    // 0 to 19 are accepted, both ends included; a value outside that range, a non-number or an
    // empty text gives the default of 10.
    for (const auto& [wert, erwartet] : std::vector<std::pair<std::string, int>>{
             {"0", 0}, {"19", 19}, {"5", 5}, {"20", 10}, {"-1", 10}, {"x", 10}, {"", 10}}) {
        ::setenv("QUENDIRA_TEST_NACHRANG", wert.c_str(), 1);
        EXPECT_EQ(Helfer::nachrang(), erwartet) << wert;
    }
    if (gesetzt)
        ::setenv("QUENDIRA_TEST_NACHRANG", gesetzt->c_str(), 1);
    else
        ::unsetenv("QUENDIRA_TEST_NACHRANG");
}

TEST(Helfer, PhysischeKerneDerErlaubtenCpus) {
    // Two packages of two cores with two threads each: cpu0/cpu1 share a core, and so on.
    test::Testordner sys;
    for (int cpu = 0; cpu < 8; ++cpu) {
        const fs::path t = sys.pfad() / ("cpu" + std::to_string(cpu)) / "topology";
        fs::create_directories(t);
        std::ofstream(t / "physical_package_id") << (cpu / 4) << "\n";
        // Core numbers repeat in each package: cpu5 gets package 5 / 4 = 1 and core 5 % 4 / 2 = 0,
        // the same core number as cpu0 in package 0.
        std::ofstream(t / "core_id") << (cpu % 4 / 2) << "\n";
    }
    EXPECT_EQ(Helfer::physischeKerne(sys.pfad(), {0, 1, 2, 3, 4, 5, 6, 7}), 4);
    EXPECT_EQ(Helfer::physischeKerne(sys.pfad(), {0, 1}), 1);
    // The pairs of package and core are (0,0), (0,1) and (1,0), hence 3; counting core numbers
    // alone would give 2.
    EXPECT_EQ(Helfer::physischeKerne(sys.pfad(), {1, 2, 5}), 3);
    EXPECT_EQ(Helfer::physischeKerne(sys.pfad(), {}), std::nullopt);
    fs::remove(sys.pfad() / "cpu3" / "topology" / "core_id");
    // One unreadable CPU voids the whole count instead of yielding a partial 1, while the next
    // check shows that a gap at a CPU not asked for does no harm.
    EXPECT_EQ(Helfer::physischeKerne(sys.pfad(), {0, 3}), std::nullopt);
    EXPECT_EQ(Helfer::physischeKerne(sys.pfad(), {0, 1}), 1);
    EXPECT_EQ(Helfer::physischeKerne(sys.pfad() / "fehlt", {0}), std::nullopt);
}

TEST(Helfer, KontingentDerSteuergruppe) {
    // A service's group with 2.5 CPUs below a parent with 4, and a sibling without a quota.
    test::Testordner cg;
    const auto schreiben = [&](const std::string& gruppe, const std::string& text) {
        fs::create_directories(cg.pfad() / gruppe);
        std::ofstream(cg.pfad() / gruppe / "cpu.max") << text;
    };
    schreiben("", "max 100000\n");
    schreiben("user.slice", "400000 100000\n");
    schreiben("user.slice/app.scope", "250000 100000\n");
    schreiben("user.slice/frei.scope", "max 100000\n");
    schreiben("kaputt.scope", "viel 100000\n");
    // The tightest quota on the path up to the root counts, rounded up: 250000 / 100000 = 2.5
    // becomes 3, and frei.scope, without a limit itself, gets its parent's 4. Only the "0::" line
    // names the group, so other hierarchies are passed over.
    const std::vector<std::pair<std::string, std::optional<int>>> faelle{
        {"0::/user.slice/app.scope\n", 3},
        {"12:cpu:/anders\n0::/user.slice/frei.scope\n", 4},
        {"0::/user.slice\n", 4},
        {"0::/\n", std::nullopt},
        {"0::/kaputt.scope\n", std::nullopt},
        {"0::/fehlt/ganz\n", std::nullopt},
        {"0::/../user.slice\n", std::nullopt},  // outside our view of the groups
        {"4:memory:/nur-v1\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, erwartet] : faelle)
        EXPECT_EQ(Helfer::kontingent(cg.pfad(), text), erwartet) << text;
}

// The rule on this machine's real topology, in a child that may run on the CPUs given.
int threadsUnter(const std::string& cpus) {
    // The override is removed from the child's environment, otherwise a value set by the harness
    // would replace the rule under test.
    const std::string befehl =
        "env -u QUENDIRA_TEST_THREADS taskset -c " + cpus + " " QUENDIRA_FAKES "/threads";
    FILE* rohr = ::popen(befehl.c_str(), "r");
    int anzahl = -1;
    // A failed start or unreadable output becomes -1, which no expected count can equal, so the
    // comparison fails visibly.
    if (rohr == nullptr || std::fscanf(rohr, "%d", &anzahl) != 1) anzahl = -1;
    if (rohr != nullptr) ::pclose(rohr);
    return anzahl;
}

TEST(Helfer, ThreadsZaehlenNurDieErlaubtenCpus) {
    cpu_set_t menge;
    CPU_ZERO(&menge);
    ASSERT_EQ(::sched_getaffinity(0, sizeof(menge), &menge), 0);
    std::vector<int> cpus;
    // The permitted CPU numbers need not start at 0 or be contiguous, so they are collected from
    // the mask and not assumed.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &menge)) cpus.push_back(cpu);
    }
    // Expected cores among the first n permitted CPUs; n must not exceed their number. Without
    // readable topology it yields n, matching the rule's fallback to logical CPUs.
    const auto kerne = [&](std::size_t n) {
        return Helfer::physischeKerne("/sys/devices/system/cpu", {cpus.begin(), cpus.begin() + n})
            .value_or(n);
    };
    EXPECT_EQ(threadsUnter(std::to_string(cpus[0])), 1);
    if (cpus.size() < 2) GTEST_SKIP() << "nur eine CPU erlaubt";
    const std::string zwei = std::to_string(cpus[0]) + "," + std::to_string(cpus[1]);
    // Gives 1 if the two CPUs are threads of one core and 2 if they are separate cores.
    EXPECT_EQ(threadsUnter(zwei), kerne(2));
    std::string alle;
    for (int cpu : cpus) alle += (alle.empty() ? "" : ",") + std::to_string(cpu);
    EXPECT_EQ(threadsUnter(alle), std::min(kerne(cpus.size()), 8));
}
