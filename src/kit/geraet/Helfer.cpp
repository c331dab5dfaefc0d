/*
 * Finds the helper programs and settles how much of the machine they get: environment, nice value
 * and thread count. threads collects the CPU affinity, the sysfs topology and the control group
 * quota and leaves the arithmetic to physischeKerne, kontingent and threadsAus, which work on
 * their arguments alone. System information that cannot be read drops out of the reckoning instead
 * of causing an error.
 */
#include "kit/geraet/Helfer.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kit/Ablageort.h"
#include "kit/Protokoll.h"

extern char** environ;

namespace quendira {

namespace fs = std::filesystem;

namespace {

std::optional<long> zahlAusDatei(const fs::path& pfad) {
    std::ifstream datei(pfad);
    long wert = 0;
    if (!(datei >> wert)) return std::nullopt;
    return wert;
}

// A test harness's number in the environment, when it is one within [von, bis].
std::optional<int> testwert(const char* name, long von, long bis) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* ende = nullptr;
    const long zahl = std::strtol(text, &ende, 10);
    // The whole text must be a number: "4x" is refused, and a value too large for long is clamped
    // by strtol and then fails the range check.
    if (*ende != '\0' || zahl < von || zahl > bis) return std::nullopt;
    return static_cast<int>(zahl);
}

}  // namespace

// The file type is checked as well because X_OK on a folder only means that it may be searched.
bool Helfer::ausfuehrbar(const fs::path& pfad) {
    std::error_code ec;
    return fs::is_regular_file(pfad, ec) && ::access(pfad.c_str(), X_OK) == 0;
}

fs::path Helfer::url(const std::string& name) {
    if (const char* ordner = std::getenv("QUENDIRA_HELFER"); ordner != nullptr && *ordner != '\0') {
        // A relative folder would be wherever the program happens to be started (a download
        // folder, a shared one): a whisper-cli planted there would get the recordings. It counts
        // as not set, like an empty one.
        if (fs::path(ordner).is_absolute()) return fs::path(ordner) / name;
        // The path is looked up for each job, but the notice is logged once per process.
        static std::once_flag gemeldet;
        std::call_once(gemeldet, [] {
            Protokoll::schreibe("Gerät: QUENDIRA_HELFER ist kein absoluter Pfad, nicht verwendet");
        });
    }
    std::error_code ec;
    const fs::path programm = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // For a program at /opt/q/bin/quendira this gives /opt/q/libexec/quendira/<name>, whatever
        // the current folder is.
        const fs::path daneben =
            (programm.parent_path() / ".." / "libexec" / "quendira" / name).lexically_normal();
        if (ausfuehrbar(daneben)) return daneben;
    }
    // Never a path relative to wherever the program was started.
    const fs::path heim = Ablageort::heim();
    if (heim.empty()) return fs::path("/nonexistent") / name;
    return heim / ".local" / "share" / "Quendira" / "vendor" / "bin" / name;
}

std::optional<int> Helfer::physischeKerne(const fs::path& cpuOrdner, const std::vector<int>& cpus) {
    if (cpus.empty()) return std::nullopt;
    // Core numbers can repeat between packages, hence the pairs. Four CPUs with (0,0), (0,0),
    // (0,1), (0,1) count as two cores. A single unreadable CPU voids the result, and threadsAus
    // falls back to the number of permitted CPUs.
    std::set<std::pair<long, long>> kerne;
    for (int cpu : cpus) {
        const fs::path topologie = cpuOrdner / ("cpu" + std::to_string(cpu)) / "topology";
        const auto paket = zahlAusDatei(topologie / "physical_package_id");
        const auto kern = zahlAusDatei(topologie / "core_id");
        if (!paket || !kern) return std::nullopt;
        kerne.emplace(*paket, *kern);
    }
    return static_cast<int>(kerne.size());
}

std::optional<int> Helfer::kontingent(const fs::path& cgroupWurzel, const std::string& cgroupText) {
    std::stringstream zeilen(cgroupText);
    std::string zeile;
    std::optional<fs::path> gruppe;
    while (std::getline(zeilen, zeile)) {
        // Dropping the first four characters also removes the leading slash: "0::/a/b" becomes
        // "a/b". An absolute path would replace cgroupWurzel when joined to it.
        if (zeile.starts_with("0::/")) gruppe = fs::path(zeile.substr(4)).lexically_normal();
    }
    // A group that lies above the visible root cannot be looked up below the mount.
    if (!gruppe || gruppe->string().starts_with("..")) return std::nullopt;
    std::optional<int> knappste;
    // A parent's quota binds its children too, so the walk goes from "a/b" over "a" to the empty
    // path, which is the mount itself, and keeps the smallest value.
    for (fs::path g = *gruppe;; g = g.parent_path()) {
        std::ifstream datei(cgroupWurzel / g / "cpu.max");
        std::string quote;
        long periode = 0;
        if (datei >> quote >> periode && quote != "max" && periode > 0) {
            char* ende = nullptr;
            const long q = std::strtol(quote.c_str(), &ende, 10);
            if (*ende == '\0' && q > 0) {
                // Rounded up: 150000 of 100000 gives 2 CPUs. The cap at 65536 keeps the cast to
                // int in range.
                const int cpus = static_cast<int>(std::min<long>((q + periode - 1) / periode, 1 << 16));
                knappste = std::min(knappste.value_or(cpus), cpus);
            }
        }
        if (g.empty() || g == g.parent_path()) break;
    }
    return knappste;
}

// 6 cores with a quota of 4 give 4 threads, 16 cores give 8. The lower bound covers
// hardware_concurrency, which may return 0.
int Helfer::threadsAus(std::optional<int> physisch, int erlaubt, std::optional<int> kontingent) {
    int anzahl = (physisch && *physisch > 0) ? *physisch : erlaubt;
    if (kontingent && *kontingent > 0) anzahl = std::min(anzahl, *kontingent);
    return std::clamp(anzahl, 1, 8);
}

int Helfer::nachrang() {
    return testwert("QUENDIRA_TEST_NACHRANG", 0, 19).value_or(10);
}

// On Linux the nice value belongs to the single thread, so passing gettid leaves the program's
// other threads as they are.
void Helfer::zuruecktreten() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nachrang());
}

int Helfer::threads() {
    if (const auto test = testwert("QUENDIRA_TEST_THREADS", 1, 8)) return *test;
    std::vector<int> cpus;
    cpu_set_t menge;
    CPU_ZERO(&menge);
    if (::sched_getaffinity(0, sizeof(menge), &menge) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &menge)) cpus.push_back(cpu);
        }
    }
    const int erlaubt =
        cpus.empty() ? static_cast<int>(std::thread::hardware_concurrency()) : static_cast<int>(cpus.size());
    std::ifstream eigene("/proc/self/cgroup");
    // An unreadable file gives an empty text and thus no quota.
    const std::string cgroupText{std::istreambuf_iterator<char>(eigene), {}};
    return threadsAus(physischeKerne("/sys/devices/system/cpu", cpus), erlaubt,
                      kontingent("/sys/fs/cgroup", cgroupText));
}

// Inherited settings are left out before the own one is added, so OMP_WAIT_POLICY appears exactly
// once.
std::vector<std::string> Helfer::umgebung() {
    std::vector<std::string> ergebnis;
    for (char** eintrag = environ; *eintrag != nullptr; ++eintrag) {
        const std::string_view text(*eintrag);
        // A spin count of its own would outweigh the wait policy.
        if (text.starts_with("OMP_WAIT_POLICY=") || text.starts_with("GOMP_SPINCOUNT=")) continue;
        ergebnis.emplace_back(text);
    }
    ergebnis.emplace_back("OMP_WAIT_POLICY=passive");
    return ergebnis;
}

}  // namespace quendira
