#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quendira {

// Where helper programs (whisper-cli, quendira-stimmen) are found, whether a path is one that
// can be started, and how many threads and which nice value they get. The runner `Lauf` starts
// them.
namespace Helfer {

// `QUENDIRA_HELFER` + name when set and not empty (unchecked); else
// <folder of this executable>/../libexec/quendira/name if executable there; else
// ~/.local/share/Quendira/vendor/bin/name (unchecked: a missing program shows up as `fehlt`).
std::filesystem::path url(const std::string& name);

// A regular file that this process may execute.
bool ausfuehrbar(const std::filesystem::path& pfad);

// Physical cores of the online CPUs, else the CPUs this process may run on; at most 8.
// `QUENDIRA_TEST_THREADS` (a number 1 to 8), set only by the test harness, takes the place of
// that rule, so that tests running several recognisers at once do not oversubscribe the machine.
int threads();

// The nice value of the on-device work on a finished recording (its helper programs inherit it):
// 10, so that it never slows the desktop. `QUENDIRA_TEST_NACHRANG` (0 to 19), set only by the test
// harness, takes its place: beside busy tests a niced whisper-cli gets too little of the machine
// to finish in a test's time.
int nachrang();

// The pieces of `threads`, open for tests: distinct (package, core) pairs of the online CPUs
// below a sysfs cpu folder (nothing when it cannot be read), and the rule that combines them.
std::optional<int> physischeKerne(const std::filesystem::path& cpuOrdner);
int threadsAus(std::optional<int> physisch, int aktiv);

}  // namespace Helfer
}  // namespace quendira
