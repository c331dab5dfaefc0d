#include "kit/geraet/Helfer.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "kit/Ablageort.h"

namespace quendira {

namespace fs = std::filesystem;

namespace {

std::optional<long> zahlAusDatei(const fs::path& pfad) {
    std::ifstream datei(pfad);
    long wert = 0;
    if (!(datei >> wert)) return std::nullopt;
    return wert;
}

// "0-3,5,8-11" as the kernel writes CPU lists.
std::optional<std::vector<int>> cpuListe(const std::string& text) {
    std::vector<int> cpus;
    std::stringstream teile(text);
    std::string teil;
    while (std::getline(teile, teil, ',')) {
        if (teil.empty() || teil == "\n") continue;
        const auto strich = teil.find('-');
        char* ende = nullptr;
        const long von = std::strtol(teil.c_str(), &ende, 10);
        if (ende == teil.c_str()) return std::nullopt;
        long bis = von;
        if (strich != std::string::npos) {
            const char* anfang = teil.c_str() + strich + 1;
            bis = std::strtol(anfang, &ende, 10);
            if (ende == anfang) return std::nullopt;
        }
        if (von < 0 || bis < von || bis - von > 65536) return std::nullopt;
        for (long c = von; c <= bis; ++c) cpus.push_back(static_cast<int>(c));
    }
    return cpus;
}

// A test harness's number in the environment, when it is one within [von, bis].
std::optional<int> testwert(const char* name, long von, long bis) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* ende = nullptr;
    const long zahl = std::strtol(text, &ende, 10);
    if (*ende != '\0' || zahl < von || zahl > bis) return std::nullopt;
    return static_cast<int>(zahl);
}

}  // namespace

bool Helfer::ausfuehrbar(const fs::path& pfad) {
    std::error_code ec;
    return fs::is_regular_file(pfad, ec) && ::access(pfad.c_str(), X_OK) == 0;
}

fs::path Helfer::url(const std::string& name) {
    if (const char* ordner = std::getenv("QUENDIRA_HELFER"); ordner != nullptr && *ordner != '\0') {
        return fs::path(ordner) / name;
    }
    std::error_code ec;
    const fs::path programm = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path daneben =
            (programm.parent_path() / ".." / "libexec" / "quendira" / name).lexically_normal();
        if (ausfuehrbar(daneben)) return daneben;
    }
    // Never a path relative to wherever the program was started.
    const fs::path heim = Ablageort::heim();
    if (heim.empty()) return fs::path("/nonexistent") / name;
    return heim / ".local" / "share" / "Quendira" / "vendor" / "bin" / name;
}

std::optional<int> Helfer::physischeKerne(const fs::path& cpuOrdner) {
    std::ifstream online(cpuOrdner / "online");
    std::string text;
    if (!std::getline(online, text)) return std::nullopt;
    const auto cpus = cpuListe(text);
    if (!cpus || cpus->empty()) return std::nullopt;
    std::set<std::pair<long, long>> kerne;
    for (int cpu : *cpus) {
        const fs::path topologie = cpuOrdner / ("cpu" + std::to_string(cpu)) / "topology";
        const auto paket = zahlAusDatei(topologie / "physical_package_id");
        const auto kern = zahlAusDatei(topologie / "core_id");
        if (!paket || !kern) return std::nullopt;
        kerne.emplace(*paket, *kern);
    }
    return static_cast<int>(kerne.size());
}

int Helfer::threadsAus(std::optional<int> physisch, int aktiv) {
    const int anzahl = (physisch && *physisch > 0) ? *physisch : aktiv;
    return std::clamp(anzahl, 1, 8);
}

int Helfer::nachrang() {
    return testwert("QUENDIRA_TEST_NACHRANG", 0, 19).value_or(10);
}

int Helfer::threads() {
    if (const auto test = testwert("QUENDIRA_TEST_THREADS", 1, 8)) return *test;
    cpu_set_t menge;
    CPU_ZERO(&menge);
    int aktiv = 0;
    if (::sched_getaffinity(0, sizeof(menge), &menge) == 0) aktiv = CPU_COUNT(&menge);
    if (aktiv <= 0) aktiv = static_cast<int>(std::thread::hardware_concurrency());
    return threadsAus(physischeKerne("/sys/devices/system/cpu"), aktiv);
}

}  // namespace quendira
