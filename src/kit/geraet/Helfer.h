#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quendira {

// Where helper programs (whisper-cli, quendira-stimmen) are found, whether a path is one that
// can be started, and how many threads and which nice value they get. The runner `Lauf` starts
// them.
namespace Helfer {

// `QUENDIRA_HELFER` + name when set to an absolute folder (unchecked; a relative one counts as
// not set); else
// <folder of this executable>/../libexec/quendira/name if executable there; else
// ~/.local/share/Quendira/vendor/bin/name (unchecked: a missing program shows up as `fehlt`).
std::filesystem::path url(const std::string& name);

// A regular file that this process may execute.
bool ausfuehrbar(const std::filesystem::path& pfad);

// Physical cores of the CPUs this process may run on (its affinity), else the number of those
// CPUs; no more than a CPU quota of its control group allows; at most 8. More threads than that
// only wait for one another. `QUENDIRA_TEST_THREADS` (a number 1 to 8), set only by the test
// harness, takes the place of that rule, so that tests running several recognisers at once do
// not oversubscribe the machine.
int threads();

// The nice value of the on-device work on a finished recording (its helper programs inherit it):
// 10, so that it never slows the desktop. `QUENDIRA_TEST_NACHRANG` (0 to 19), set only by the test
// harness, takes its place: beside busy tests a niced whisper-cli gets too little of the machine
// to finish in a test's time.
int nachrang();
// Gives the calling thread that nice value; children it starts inherit it.
void zuruecktreten();

// The environment a helper program starts with: ours, with OpenMP's threads told to sleep
// instead of spinning while they wait. whisper-cli's threads meet at a barrier after every step;
// spinning there keeps a CPU from the very thread they wait for whenever other programs keep the
// CPUs busy, which made a run many times slower than its share of the machine.
std::vector<std::string> umgebung();

// The pieces of `threads`, open for tests: distinct (package, core) pairs of the given CPUs below
// a sysfs cpu folder (nothing when it cannot be read); the CPUs a cpu.max quota of the control
// group named in /proc/self/cgroup text allows, rounded up, the tightest of the group and its
// parents below a cgroup2 mount (nothing without a quota); and the rule that combines them.
std::optional<int> physischeKerne(const std::filesystem::path& cpuOrdner, const std::vector<int>& cpus);
std::optional<int> kontingent(const std::filesystem::path& cgroupWurzel, const std::string& cgroupText);
int threadsAus(std::optional<int> physisch, int erlaubt, std::optional<int> kontingent = std::nullopt);

}  // namespace Helfer
}  // namespace quendira
