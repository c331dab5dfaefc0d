// What the program costs while it waits in the tray: each program given (default: this build's)
// is started as the login item starts it, signed in against the local test service, with no
// window open; after a settling time it idles for a while, and then its CPU share over the idle
// time and its memory (resident, proportional, private dirty) are read from /proc. All programs
// run at the same time, side by side, so a shared machine's load meets them alike. Afterwards
// each in turn gets a second start, which opens its portal, and the time until the portal window
// is on screen and until the engine has fetched the page is printed, with the memory after.
// Run it with the private services, for example against the build before a change:
//
//   tests/mit-diensten.sh build/tests/bench_leerlauf [--sekunden 120] [ALTES_PROGRAMM] build/bin/quendira

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gemeinsam/EigeneAnzeige.h"
#include "gemeinsam/Testdienst.h"
#include "gemeinsam/Testordner.h"
#include "kit/Daten.h"
#include "platform/SecretSchluesselbund.h"

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using Uhr = std::chrono::steady_clock;

namespace {

// Seconds of CPU (user and system) the process has used so far.
double cpuSekunden(pid_t pid) {
    std::ifstream datei("/proc/" + std::to_string(pid) + "/stat");
    std::string zeile;
    std::getline(datei, zeile);
    // The command name in parentheses may hold blanks; the fields count from after it.
    std::istringstream rest(zeile.substr(zeile.rfind(')') + 2));
    std::string feld;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> feld; ++i) {
        if (i == 14) utime = std::stoll(feld);
        if (i == 15) stime = std::stoll(feld);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Speicher {
    double rss = 0, pss = 0, privat = 0;  // MB
};

Speicher speicher(pid_t pid) {
    std::ifstream datei("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Speicher s;
    for (std::string zeile; std::getline(datei, zeile);) {
        std::istringstream teile(zeile);
        std::string name;
        long long kb = 0;
        if (!(teile >> name >> kb)) continue;  // the first line names the address range
        if (name == "Rss:") s.rss = kb / 1024.0;
        if (name == "Pss:") s.pss = kb / 1024.0;
        if (name == "Private_Dirty:") s.privat = kb / 1024.0;
    }
    return s;
}

std::string ausgabe(const std::string& befehl) {
    std::string aus;
    if (FILE* rohr = popen(befehl.c_str(), "r")) {
        char puffer[4096];
        for (std::size_t n; (n = fread(puffer, 1, sizeof puffer, rohr)) > 0;) aus.append(puffer, n);
        pclose(rohr);
    }
    return aus;
}

// A visible window of the process titled "Quendira" as wide as the portal.
bool portalFensterDa(pid_t pid) {
    std::istringstream ids(ausgabe("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                   " --name '^Quendira$' 2>/dev/null"));
    for (std::string id; ids >> id;) {
        const std::string info = ausgabe("xwininfo -id " + id + " 2>/dev/null");
        const auto stelle = info.find("Width: ");
        if (stelle != std::string::npos && std::stoi(info.substr(stelle + 7)) >= 820) return true;
    }
    return false;
}

// Requests for the portal's start page from a web engine of the program.
int seitenAbrufe(const Testdienst& dienst) {
    int n = 0;
    for (const auto& anfrage : dienst.anfragen()) {
        if (anfrage.value("ziel", "") == "/" &&
            anfrage.value("/kopf/User-Agent"_json_pointer, "").find("QuendiraMac") != std::string::npos)
            ++n;
    }
    return n;
}

// One program under test, with data root, settings and keychain service of its own.
class Kandidat {
public:
    Kandidat(std::string programm, const Testdienst& dienst, int nummer)
        : programm_(std::move(programm)),
          bundName_(fmt::format("quendira-leerlauf-{}-{}", getpid(), nummer)),
          bund_(bundName_) {
        const std::string konto = dienst.basis() + "|u1";
        std::filesystem::create_directories(ordner_ / "daten" / "Quendira");
        std::filesystem::create_directories(ordner_ / "cfg" / "Quendira");
        // The program uses its data and settings folders only when no one else can open them.
        for (const char* teil : {"daten", "cfg"})
            std::filesystem::permissions(ordner_ / teil / "Quendira", std::filesystem::perms::owner_all);
        std::ofstream(ordner_ / "daten" / "Quendira" / "konten.json")
            << Json{{"konten", {{{"server", dienst.basis()}, {"userId", "u1"}}}}, {"aktiv", konto}}.dump();
        std::ofstream(ordner_ / "cfg" / "Quendira" / "einstellungen.json")
            << Json{{"server", dienst.basis()}, {"rechteGezeigt", true}}.dump();
        if (!bund_.schreibe("token " + konto, alsDaten("token-u1")))
            throw std::runtime_error("Schlüsselbund nicht beschreibbar");
    }

    void starten() {
        laeuft_.emplace(std::vector<std::string>{programm_}, umgebung(), "/dev/null", log("log"));
    }
    // The second start hands "reopen" to the running program, which opens the portal.
    void nochmal() { Kindprozess({programm_}, umgebung(), "/dev/null", log("log2")).warten(30); }

    pid_t pid() const { return laeuft_ ? laeuft_->pid() : -1; }
    bool laeuft() { return laeuft_ && laeuft_->laeuft(); }
    const std::string& programm() const { return programm_; }
    std::string protokoll() const { return Testordner::lies(log("log")); }

private:
    std::map<std::string, std::string> umgebung() const {
        return {{"QT_QPA_PLATFORM", "xcb"},
                {"XDG_DATA_HOME", (ordner_ / "daten").string()},
                {"XDG_CONFIG_HOME", (ordner_ / "cfg").string()},
                {"QUENDIRA_SCHLUESSELBUND", bundName_},
                {"QUENDIRA_ANMELDESTART", "1"}};
    }
    std::string log(const char* name) const { return (ordner_ / name).string(); }

    std::string programm_;
    Testordner ordner_;
    std::string bundName_;
    SecretSchluesselbund bund_;
    std::optional<Kindprozess> laeuft_;
};

}  // namespace

int main(int argc, char** argv) {
    int sekunden = 120;
    std::vector<std::string> programme;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sekunden" && i + 1 < argc)
            sekunden = std::stoi(argv[++i]);
        else
            programme.push_back(arg);
    }
    if (programme.empty()) programme.push_back(QUENDIRA_BAU "/bin/quendira");

    Testdienst dienst;
    std::vector<std::unique_ptr<Kandidat>> kandidaten;
    for (std::size_t i = 0; i < programme.size(); ++i)
        kandidaten.push_back(std::make_unique<Kandidat>(programme[i], dienst, static_cast<int>(i)));
    for (auto& k : kandidaten) k->starten();

    // Sign-in check, first list and the other start-up work are over by then.
    std::this_thread::sleep_for(15s);
    std::vector<double> cpuVorher;
    for (auto& k : kandidaten) cpuVorher.push_back(cpuSekunden(k->pid()));
    const auto anfang = Uhr::now();
    std::this_thread::sleep_for(std::chrono::seconds(sekunden));
    const double dauer = std::chrono::duration<double>(Uhr::now() - anfang).count();

    struct Zeile {
        double cpu = 0;
        Speicher ruhe, danach;
        std::optional<double> fensterMs, seiteMs;
    };
    std::vector<Zeile> zeilen(kandidaten.size());
    for (std::size_t i = 0; i < kandidaten.size(); ++i) {
        if (!kandidaten[i]->laeuft()) {
            std::fprintf(stderr, "%s lief nicht durch:\n%s\n", kandidaten[i]->programm().c_str(),
                         kandidaten[i]->protokoll().c_str());
            return 1;
        }
        zeilen[i].cpu = (cpuSekunden(kandidaten[i]->pid()) - cpuVorher[i]) / dauer * 100.0;
        zeilen[i].ruhe = speicher(kandidaten[i]->pid());
    }

    // One portal after the other, so that the windows on the shared screen are told apart.
    for (std::size_t i = 0; i < kandidaten.size(); ++i) {
        const int abrufeVorher = seitenAbrufe(dienst);
        const auto start = Uhr::now();
        std::thread zweiter([&] { kandidaten[i]->nochmal(); });
        const auto ende = start + 30s;
        while (Uhr::now() < ende && (!zeilen[i].fensterMs || !zeilen[i].seiteMs)) {
            const double ms = std::chrono::duration<double, std::milli>(Uhr::now() - start).count();
            if (!zeilen[i].fensterMs && portalFensterDa(kandidaten[i]->pid())) zeilen[i].fensterMs = ms;
            if (!zeilen[i].seiteMs && seitenAbrufe(dienst) > abrufeVorher) zeilen[i].seiteMs = ms;
            std::this_thread::sleep_for(10ms);
        }
        zweiter.join();
        std::this_thread::sleep_for(2s);
        zeilen[i].danach = speicher(kandidaten[i]->pid());
    }

    const auto ms = [](const std::optional<double>& wert) {
        return wert ? fmt::format("{:.0f}", *wert) : std::string("-");
    };
    std::printf(
        "Leerlauf %.0f s als Anmeldeobjekt gestartet, angemeldet, kein Fenster offen, Portal nie geöffnet\n",
        dauer);
    std::printf("%-40s %7s %8s %8s %9s | %12s %9s %8s\n", "Programm", "CPU %", "RSS MB", "PSS MB",
                "privat MB", "Portal: ms", "Seite ms", "RSS MB");
    for (std::size_t i = 0; i < kandidaten.size(); ++i) {
        const auto& z = zeilen[i];
        std::printf("%-40s %7.3f %8.1f %8.1f %9.1f | %12s %9s %8.1f\n", kandidaten[i]->programm().c_str(),
                    z.cpu, z.ruhe.rss, z.ruhe.pss, z.ruhe.privat, ms(z.fensterMs).c_str(),
                    ms(z.seiteMs).c_str(), z.danach.rss);
    }
    if (zeilen.size() >= 2) {
        const auto& a = zeilen.front();
        const auto& b = zeilen.back();
        std::printf("%-40s %7.2f %8.2f %8.2f %9.2f |\n", "Verhältnis letztes / erstes", b.cpu / a.cpu,
                    b.ruhe.rss / a.ruhe.rss, b.ruhe.pss / a.ruhe.pss, b.ruhe.privat / a.ruhe.privat);
    }
    std::printf("Ziel: RSS <= 80 MB und CPU <= 0,3 %% im Leerlauf\n");
    return 0;
}
