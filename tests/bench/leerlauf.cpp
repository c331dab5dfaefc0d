// What the program costs while it waits in the tray: each program given (default: this build's)
// is started as the login item starts it, signed in against the local test service, with no
// window open; after a settling time it idles for a while, and then its CPU share over the idle
// time and its memory (resident, proportional, private dirty) are read from /proc. All programs
// run at the same time, side by side, so a shared machine's load meets them alike. Afterwards
// each in turn gets a second start, which opens its portal, and the time until the portal window
// is on screen and until the engine has fetched the page is printed, with the memory of the
// program and of the processes it started for the portal (a portal process of its own, the
// engine's renderer and GPU process) after. Then its portal window is closed, and 60 s later its
// memory and the web-engine processes below it are read; all idle once more side by side, and
// the portal is opened a second time, and then, each after the last has closed and its process
// has gone, as often again as --oeffnungen says; the times of all openings are printed as
// min / median / max beside the goal.
// Run it with the private services, for example against the build before a change:
//
//   tests/mit-diensten.sh build/tests/bench_leerlauf [--sekunden 120] [--oeffnungen 5] [ALTES_PROGRAMM]
//   build/bin/quendira

#include <unistd.h>

#include <algorithm>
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
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/ProzessCpu.h"
#include "gemeinsam/EigeneAnzeige.h"
#include "gemeinsam/Prozesse.h"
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
    return bench::statCpu("/proc/" + std::to_string(pid) + "/stat");
}

struct Speicher {
    double rss = 0, pss = 0, privat = 0;  // MB
};

Speicher speicher(pid_t pid) {
    // Read whole: a process below the program may end while it is read (Testordner::lies).
    std::istringstream datei(Testordner::lies("/proc/" + std::to_string(pid) + "/smaps_rollup"));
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

struct PortalFenster {
    std::string id;
    int breite = 0;
};

// A visible window titled "Quendira" as wide as the portal, of the program or of a process it
// started (its portal process).
std::optional<PortalFenster> portalFenster(pid_t pid) {
    std::vector<pid_t> prozesse = nachkommen(pid);
    prozesse.insert(prozesse.begin(), pid);
    for (pid_t prozess : prozesse) {
        std::istringstream ids(ausgabe("xdotool search --all --onlyvisible --pid " + std::to_string(prozess) +
                                       " --name '^Quendira$' 2>/dev/null"));
        for (std::string id; ids >> id;) {
            const std::string info = ausgabe("xwininfo -id " + id + " 2>/dev/null");
            const auto stelle = info.find("Width: ");
            if (stelle == std::string::npos) continue;
            const int breite = std::stoi(info.substr(stelle + 7));
            if (breite >= 820) return PortalFenster{id, breite};
        }
    }
    return std::nullopt;
}

// Clicks the portal's own close button, at the right end of its drag strip (24 px buttons,
// 6 px from the edge, in the middle of the 28 px strip), as the user does.
void portalSchliessen(const PortalFenster& fenster) {
    ausgabe(fmt::format("xdotool mousemove --window {} {} 14 click 1 2>/dev/null", fenster.id,
                        fenster.breite - 18));
}

// Web-engine processes below the process: renderer and GPU process, and a portal process of its
// own that carries the engine.
int engineProzesse(pid_t pid) {
    return static_cast<int>(webEngineProzesse(pid).size());
}

// Resident memory of everything below the process, MB.
double rssDarunter(pid_t pid) {
    double mb = 0;
    for (pid_t kind : nachkommen(pid)) mb += speicher(kind).rss;
    return mb;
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

struct Zeile {
    double cpu = 0;
    Speicher ruhe, danach;
    double danachDarunter = 0;  // the portal's processes, while it is open
    std::optional<double> fensterMs, seiteMs;
    // After the portal was closed: memory and engine processes 60 s later, when both first met
    // the goal, the CPU share of the next idle time, and the second opening.
    Speicher zu60;
    int engine60 = 0;
    std::optional<double> zielMs;
    double cpuDanach = 0;
    std::optional<double> fenster2Ms, seite2Ms;
    std::vector<double> alleFenster, alleSeiten;  // every opening; one that never came is missing
    int oeffnungen = 0;
};

using Kandidaten = std::vector<std::unique_ptr<Kandidat>>;

// CPU shares of all programs over one idle time, side by side; none when one has ended.
std::optional<std::vector<double>> leerlauf(Kandidaten& kandidaten, int sekunden) {
    std::vector<double> vorher;
    for (auto& k : kandidaten) vorher.push_back(cpuSekunden(k->pid()));
    const auto anfang = Uhr::now();
    std::this_thread::sleep_for(std::chrono::seconds(sekunden));
    const double dauer = std::chrono::duration<double>(Uhr::now() - anfang).count();
    std::vector<double> anteile;
    for (std::size_t i = 0; i < kandidaten.size(); ++i) {
        if (!kandidaten[i]->laeuft()) {
            std::fprintf(stderr, "%s lief nicht durch:\n%s\n", kandidaten[i]->programm().c_str(),
                         kandidaten[i]->protokoll().c_str());
            return std::nullopt;
        }
        anteile.push_back((cpuSekunden(kandidaten[i]->pid()) - vorher[i]) / dauer * 100.0);
    }
    return anteile;
}

// Openings whose first window had gone for another one once the page had come, by program.
std::map<pid_t, int> ersetzteFenster;

// Opens the candidate's portal by a second start; the times until its window is on screen and
// until the engine has fetched the page.
std::pair<std::optional<double>, std::optional<double>> portalOeffnen(Kandidat& kandidat,
                                                                      const Testdienst& dienst) {
    std::optional<double> fensterMs, seiteMs;
    std::string erstesFenster;
    const int abrufeVorher = seitenAbrufe(dienst);
    const auto start = Uhr::now();
    std::thread zweiter([&] { kandidat.nochmal(); });
    const auto ende = start + 30s;
    while (Uhr::now() < ende && (!fensterMs || !seiteMs)) {
        const double ms = std::chrono::duration<double, std::milli>(Uhr::now() - start).count();
        if (!fensterMs)
            if (const auto fenster = portalFenster(kandidat.pid())) {
                fensterMs = ms;
                erstesFenster = fenster->id;
            }
        if (!seiteMs && seitenAbrufe(dienst) > abrufeVorher) seiteMs = ms;
        std::this_thread::sleep_for(10ms);
    }
    zweiter.join();
    std::this_thread::sleep_for(1s);
    if (const auto fenster = portalFenster(kandidat.pid());
        fensterMs && (!fenster || fenster->id != erstesFenster))
        ++ersetzteFenster[kandidat.pid()];
    return {fensterMs, seiteMs};
}

// Closes the portal and follows the process for 60 s.
void portalZuUndWarten(Kandidat& kandidat, Zeile& zeile) {
    if (auto fenster = portalFenster(kandidat.pid())) portalSchliessen(*fenster);
    const auto start = Uhr::now();
    while (portalFenster(kandidat.pid()) && Uhr::now() < start + 10s) std::this_thread::sleep_for(50ms);
    if (portalFenster(kandidat.pid()))
        std::fprintf(stderr, "%s: Portalfenster nicht geschlossen\n", kandidat.programm().c_str());
    while (Uhr::now() < start + 60s) {
        const bool erreicht = speicher(kandidat.pid()).rss <= 80 && engineProzesse(kandidat.pid()) == 0;
        if (!zeile.zielMs && erreicht)
            zeile.zielMs = std::chrono::duration<double, std::milli>(Uhr::now() - start).count();
        std::this_thread::sleep_for(250ms);
    }
    zeile.zu60 = speicher(kandidat.pid());
    zeile.engine60 = engineProzesse(kandidat.pid());
}

// Closes the portal and waits until its process, and with it the engine, has gone.
void portalZu(Kandidat& kandidat) {
    if (auto fenster = portalFenster(kandidat.pid())) portalSchliessen(*fenster);
    const auto start = Uhr::now();
    while ((portalFenster(kandidat.pid()) || engineProzesse(kandidat.pid()) > 0) && Uhr::now() < start + 15s)
        std::this_thread::sleep_for(50ms);
}

std::string minMedianMax(std::vector<double> werte, std::size_t von) {
    if (werte.empty()) return fmt::format("- (0 von {})", von);
    std::sort(werte.begin(), werte.end());
    const std::size_t n = werte.size();
    const double median = n % 2 ? werte[n / 2] : (werte[n / 2 - 1] + werte[n / 2]) / 2;
    return fmt::format("{:.0f} / {:.0f} / {:.0f} ({} von {})", werte.front(), median, werte.back(), n, von);
}

void bericht(const Kandidaten& kandidaten, const std::vector<Zeile>& zeilen, double dauer) {
    const auto ms = [](const std::optional<double>& wert) {
        return wert ? fmt::format("{:.0f}", *wert) : std::string("-");
    };
    std::printf(
        "Leerlauf %.0f s als Anmeldeobjekt gestartet, angemeldet, kein Fenster offen, Portal nie geöffnet\n",
        dauer);
    std::printf("%-40s %7s %8s %8s %9s | %12s %9s %8s %11s\n", "Programm", "CPU %", "RSS MB", "PSS MB",
                "privat MB", "Portal: ms", "Seite ms", "RSS MB", "+Kinder MB");
    for (std::size_t i = 0; i < kandidaten.size(); ++i) {
        const auto& z = zeilen[i];
        std::printf("%-40s %7.3f %8.1f %8.1f %9.1f | %12s %9s %8.1f %11.1f\n",
                    kandidaten[i]->programm().c_str(), z.cpu, z.ruhe.rss, z.ruhe.pss, z.ruhe.privat,
                    ms(z.fensterMs).c_str(), ms(z.seiteMs).c_str(), z.danach.rss, z.danachDarunter);
    }
    std::printf(
        "\nPortal geöffnet und geschlossen, 60 s danach; dann Leerlauf %.0f s und das Portal noch einmal\n",
        dauer);
    std::printf("%-40s %8s %8s %7s %9s | %7s | %12s %9s\n", "Programm", "RSS MB", "PSS MB", "Engine",
                "Ziel ms", "CPU %", "Portal: ms", "Seite ms");
    for (std::size_t i = 0; i < kandidaten.size(); ++i) {
        const auto& z = zeilen[i];
        std::printf("%-40s %8.1f %8.1f %7d %9s | %7.3f | %12s %9s\n", kandidaten[i]->programm().c_str(),
                    z.zu60.rss, z.zu60.pss, z.engine60, ms(z.zielMs).c_str(), z.cpuDanach,
                    ms(z.fenster2Ms).c_str(), ms(z.seite2Ms).c_str());
    }
    std::printf("\nAlle Öffnungen des Portals, min / median / max in ms\n");
    std::printf("%-40s %-28s %-28s\n", "Programm", "Fenster sichtbar", "Seite abgerufen");
    for (std::size_t i = 0; i < kandidaten.size(); ++i) {
        const auto& z = zeilen[i];
        const auto von = static_cast<std::size_t>(z.oeffnungen);
        std::printf("%-40s %-28s %-28s\n", kandidaten[i]->programm().c_str(),
                    minMedianMax(z.alleFenster, von).c_str(), minMedianMax(z.alleSeiten, von).c_str());
        std::printf("%-40s erstes Fenster durch ein anderes ersetzt: %d von %zu\n", "",
                    ersetzteFenster[kandidaten[i]->pid()], von);
    }
    std::printf("Ziel: Fenster sichtbar <= 300 ms nach dem Klick, jedes Mal\n");
    if (zeilen.size() >= 2) {
        const auto& a = zeilen.front();
        const auto& b = zeilen.back();
        std::printf("%-40s %7.2f %8.2f %8.2f %9.2f |\n", "Verhältnis letztes / erstes (nie geöffnet)",
                    b.cpu / a.cpu, b.ruhe.rss / a.ruhe.rss, b.ruhe.pss / a.ruhe.pss,
                    b.ruhe.privat / a.ruhe.privat);
    }
    std::printf(
        "Ziel: RSS <= 80 MB und CPU <= 0,1 %% im Leerlauf; binnen 60 s nach dem Schließen des Portals "
        "RSS <= 80 MB und kein Web-Engine-Prozess; das zweite Portal so schnell wie das erste\n");
}

}  // namespace

int main(int argc, char** argv) {
    int sekunden = 120;
    int oeffnungen = 5;
    std::vector<std::string> programme;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sekunden" && i + 1 < argc)
            sekunden = std::stoi(argv[++i]);
        else if (arg == "--oeffnungen" && i + 1 < argc)
            oeffnungen = std::stoi(argv[++i]);
        else
            programme.push_back(arg);
    }
    if (programme.empty()) programme.push_back(QUENDIRA_BAU "/bin/quendira");

    Testdienst dienst;
    Kandidaten kandidaten;
    for (std::size_t i = 0; i < programme.size(); ++i)
        kandidaten.push_back(std::make_unique<Kandidat>(programme[i], dienst, static_cast<int>(i)));
    for (auto& k : kandidaten) k->starten();

    // Sign-in check, first list and the other start-up work are over by then.
    std::this_thread::sleep_for(15s);
    std::vector<Zeile> zeilen(kandidaten.size());
    const auto anteile = leerlauf(kandidaten, sekunden);
    if (!anteile) return 1;
    for (std::size_t i = 0; i < kandidaten.size(); ++i) {
        zeilen[i].cpu = (*anteile)[i];
        zeilen[i].ruhe = speicher(kandidaten[i]->pid());
    }

    // One portal after the other, so that the windows on the shared screen are told apart.
    for (std::size_t i = 0; i < kandidaten.size(); ++i) {
        std::tie(zeilen[i].fensterMs, zeilen[i].seiteMs) = portalOeffnen(*kandidaten[i], dienst);
        std::this_thread::sleep_for(2s);
        zeilen[i].danach = speicher(kandidaten[i]->pid());
        zeilen[i].danachDarunter = rssDarunter(kandidaten[i]->pid());
        portalZuUndWarten(*kandidaten[i], zeilen[i]);
    }
    const auto danach = leerlauf(kandidaten, sekunden);
    if (!danach) return 1;
    for (std::size_t i = 0; i < kandidaten.size(); ++i) {
        zeilen[i].cpuDanach = (*danach)[i];
        std::tie(zeilen[i].fenster2Ms, zeilen[i].seite2Ms) = portalOeffnen(*kandidaten[i], dienst);
        std::this_thread::sleep_for(2s);
        portalZu(*kandidaten[i]);
    }
    // Openings one after the other, the programs taking turns so that a moment's load meets them alike.
    const auto vermerken = [](Zeile& z, const std::optional<double>& fenster,
                              const std::optional<double>& seite) {
        ++z.oeffnungen;
        if (fenster) z.alleFenster.push_back(*fenster);
        if (seite) z.alleSeiten.push_back(*seite);
    };
    for (std::size_t i = 0; i < kandidaten.size(); ++i) {
        vermerken(zeilen[i], zeilen[i].fensterMs, zeilen[i].seiteMs);
        vermerken(zeilen[i], zeilen[i].fenster2Ms, zeilen[i].seite2Ms);
    }
    for (int runde = 0; runde < oeffnungen; ++runde) {
        for (std::size_t i = 0; i < kandidaten.size(); ++i) {
            const auto [fenster, seite] = portalOeffnen(*kandidaten[i], dienst);
            vermerken(zeilen[i], fenster, seite);
            std::this_thread::sleep_for(1s);
            portalZu(*kandidaten[i]);
        }
    }
    bericht(kandidaten, zeilen, static_cast<double>(sekunden));
    return 0;
}
