/*
 * Runs a private X server and its helpers as child processes, and learns about its windows by
 * running X command-line tools and parsing their text. The constructor reads the display number
 * from a pipe first, since the window manager and the tray host get it as DISPLAY. An empty
 * `name_` marks a server that did not start, and no helper is started then. The window queries
 * share one path: a search prints ids, then geometry and title are asked for each id. The
 * destructor ends the server's clients before the server.
 */
#include "gemeinsam/EigeneAnzeige.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "gemeinsam/Kindprozess.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Warten.h"

namespace quendira::test {

namespace {

using namespace std::chrono_literals;

// Forks and executes `befehl`, found through PATH. Gives the child's pid, or -1 when the fork
// failed. A failure after the fork shows only later, as exit code 127. A non-negative `fd3`
// becomes descriptor 3 of the child.
pid_t starten(const std::vector<std::string>& befehl, const std::map<std::string, std::string>& umgebung,
              const std::string& aus, const std::string& fehler, int fd3) {
    std::vector<char*> argv;
    for (const auto& teil : befehl) argv.push_back(const_cast<char*>(teil.c_str()));
    argv.push_back(nullptr);
    // The environment is made before the fork: the child of a threaded program may not allocate.
    std::vector<std::string> paare;
    // An inherited variable that `umgebung` also names is left out, so the child sees one entry
    // per name and the new value counts: with DISPLAY=:0 inherited and :7 given, only DISPLAY=:7
    // arrives.
    for (char** e = environ; *e; ++e) {
        const std::string paar(*e);
        if (!umgebung.count(paar.substr(0, paar.find('=')))) paare.push_back(paar);
    }
    for (const auto& [name, wert] : umgebung) paare.push_back(name + "=" + wert);
    std::vector<char*> envp;
    for (auto& paar : paare) envp.push_back(paar.data());
    envp.push_back(nullptr);
    // Taken before the fork, because in the child getpid() gives the child's own number.
    const pid_t elter = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // In the child: only async-signal-safe calls until exec, as far as it goes.
    mitDemTestEnden(elter);
    const int a = open(aus.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int f = open(fehler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int n = open("/dev/null", O_RDONLY);
    if (a < 0 || f < 0 || n < 0) _exit(127);
    dup2(n, 0);
    dup2(a, 1);
    dup2(f, 2);
    // Comes after 0 to 2 are set: if one of the files opened above sits at 3, it has been copied
    // by now and may be overwritten.
    if (fd3 >= 0) dup2(fd3, 3);
    // Also closes the child's copies of both pipe ends. A write end left open beyond 3 would
    // travel into the new program.
    for (int fd = fd3 >= 0 ? 4 : 3; fd < 1024; ++fd) close(fd);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
}

// Collects what a shell command prints until it closes its output. The exit status is dropped, so
// a failed command looks like one that printed nothing.
std::string lesen(const std::string& befehl) {
    std::string aus;
    FILE* rohr = popen(befehl.c_str(), "r");
    if (!rohr) return aus;
    std::array<char, 4096> puffer{};
    for (std::size_t n; (n = fread(puffer.data(), 1, puffer.size(), rohr)) > 0;) aus.append(puffer.data(), n);
    pclose(rohr);
    return aus;
}

// Quotes text as one shell word. A single quote closes the quoting, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string schale(const std::string& text) {
    std::string aus = "'";
    for (char c : text) aus += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return aus + "'";
}

}  // namespace

Kindprozess::Kindprozess(const std::vector<std::string>& befehl,
                         const std::map<std::string, std::string>& umgebung, const std::string& ausDatei,
                         const std::string& fehlerDatei)
    : pid_(starten(befehl, umgebung, ausDatei, fehlerDatei, -1)) {}

Kindprozess::~Kindprozess() {
    beenden();
}

// Besides answering, this reaps an ended child and keeps its code. The pid is not asked about
// again after that, as the system may give it to another process. An end by a signal is kept as
// -1.
bool Kindprozess::laeuft() {
    if (pid_ <= 0 || code_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

std::optional<int> Kindprozess::warten(int sekunden) {
    // The polling itself fills `code_` through `laeuft`, so it is still empty here if the time ran
    // out.
    bisWahr([this] { return !laeuft(); }, std::chrono::seconds(sekunden));
    return code_;
}

int Kindprozess::beenden(int sekunden) {
    // A child that has ended already gets no signal; its stored code is returned, or -1 if it
    // never started.
    if (!laeuft()) return code_.value_or(-1);
    const auto status = anhalten(pid_, std::chrono::seconds(sekunden));
    code_ = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return *code_;
}

EigeneAnzeige::EigeneAnzeige(const Aufbau& aufbau) : aufbau_(aufbau) {
    int rohr[2];
    // Each early return in this constructor leaves `name_` empty and `xvfbPid_` at -1.
    if (pipe(rohr) != 0) return;
    const std::string schirm = std::to_string(aufbau_.breite) + "x" + std::to_string(aufbau_.hoehe) + "x24";
    // Xvfb picks a free display and writes its number to fd 3. Without -noreset it resets itself
    // whenever its last client leaves and refuses whoever connects during the reset: the tests'
    // short-lived xwininfo and xdotool calls would then turn away the program they wait for.
    const pid_t pid =
        starten({"Xvfb", "-displayfd", "3", "-screen", "0", schirm, "-nolisten", "tcp", "-noreset"}, {},
                "/dev/null", "/dev/null", rohr[1]);
    // The parent's write end must go before the reading starts: with it open, a server that dies
    // without writing a number would never give end of file, and the loop would block for ever.
    close(rohr[1]);
    std::string nummer;
    char c;
    while (read(rohr[0], &c, 1) == 1 && c != '\n') nummer += c;
    close(rohr[0]);
    if (pid <= 0 || nummer.empty()) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return;
    }
    xvfbPid_ = pid;
    name_ = ":" + nummer;
    // The window manager comes before the tray host. If it fails, this is only reported and the
    // display stays usable.
    if (aufbau_.fensterverwaltung && !fensterverwaltungStarten()) std::cerr << "openbox kam nicht hoch\n";
    if (aufbau_.tray) trayStarten();
}

bool EigeneAnzeige::fensterverwaltungStarten() {
    fensterverwaltung_.emplace(std::vector<std::string>{"openbox", "--sm-disable"},
                               std::map<std::string, std::string>{{"DISPLAY", name_}});
    // The free area comes last in openbox's start: from then on it sees a panel's strut.
    return bisAusgabe(*fensterverwaltung_, "xprop -root _NET_WORKAREA", " = ");
}

bool EigeneAnzeige::bisAusgabe(Kindprozess& helfer, const std::string& befehl,
                               const std::string& text) const {
    // The wait ends on two conditions, the text found or the helper gone; `da` tells them apart
    // and also stays false on a timeout.
    bool da = false;
    bisWahr(
        [&] {
            if (!helfer.laeuft()) return true;
            da = ausfuehren(befehl).find(text) != std::string::npos;
            return da;
        },
        60s, 25ms);
    return da;
}

EigeneAnzeige::Ort EigeneAnzeige::freieFlaeche() const {
    Ort flaeche{0, 0, aufbau_.breite, aufbau_.hoehe, {}};
    // _NET_WORKAREA(CARDINAL) = 0, 32, 1280, 768
    const std::string zeile = ausfuehren("xprop -root _NET_WORKAREA");
    const auto gleich = zeile.find('=');
    // Without the property the whole screen remains the answer. In the example above the panel
    // takes the top 32 rows, which leaves 768 of 800. Numbers after the first four are not read.
    if (gleich == std::string::npos) return flaeche;
    std::istringstream ein(zeile.substr(gleich + 1));
    char komma = 0;
    ein >> flaeche.x >> komma >> flaeche.y >> komma >> flaeche.breite >> komma >> flaeche.hoehe;
    return flaeche;
}

bool EigeneAnzeige::trayStarten() {
    // A second call starts nothing and repeats the first result.
    if (name_.empty() || trayer_) return trayDa_;
    const std::string fehler =
        "/tmp/quendira-trayer-" + std::to_string(::getpid()) + name_.substr(1) + ".log";
    trayer_.emplace(std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                             "pixel", "--width", "120", "--height", "32",
                                             // a window manager keeps windows off its panel
                                             "--SetPartialStrut", "true", "--SetDockType", "true"},
                    std::map<std::string, std::string>{{"DISPLAY", name_}}, "/dev/null", fehler);
    trayDa_ = bisAusgabe(*trayer_, "xwininfo -root -tree", "\"panel\"");
    // Only an early end is reported here; a timeout shows in the return value alone.
    if (!trayDa_ && !trayer_->laeuft())
        std::cerr << "trayer endete vor seinem Feld: " << Testordner::lies(fehler) << "\n";
    ::unlink(fehler.c_str());
    return trayDa_;
}

EigeneAnzeige::~EigeneAnzeige() {
    // Clients go first, so that they are ended by their own signal and not by losing their server.
    trayer_.reset();
    fensterverwaltung_.reset();
    anhalten(xvfbPid_, 5s);
}

std::string EigeneAnzeige::ausfuehren(const std::string& befehl) const {
    // The assignment in front covers only the first command of a pipeline or list.
    return lesen("DISPLAY=" + name_ + " " + befehl + " 2>/dev/null");
}

namespace {
// Reads NAME=value lines and skips other names. All four values are required, so a window that
// vanished between search and query gives nothing instead of a place at 0, 0.
std::optional<EigeneAnzeige::Ort> ortLesen(const std::string& text) {
    EigeneAnzeige::Ort ort;
    int gefunden = 0;
    std::istringstream ein(text);
    for (std::string zeile; std::getline(ein, zeile);) {
        auto gleich = zeile.find('=');
        if (gleich == std::string::npos) continue;
        const std::string name = zeile.substr(0, gleich);
        const int wert = std::atoi(zeile.c_str() + gleich + 1);
        if (name == "X") ort.x = wert, ++gefunden;
        if (name == "Y") ort.y = wert, ++gefunden;
        if (name == "WIDTH") ort.breite = wert, ++gefunden;
        if (name == "HEIGHT") ort.hoehe = wert, ++gefunden;
    }
    if (gefunden != 4) return std::nullopt;
    return ort;
}
}  // namespace

std::vector<EigeneAnzeige::Ort> EigeneAnzeige::fenster(const std::string& titel) const {
    return orte("xdotool search --onlyvisible --name " + schale(titel));
}

std::vector<EigeneAnzeige::Ort> EigeneAnzeige::fensterDerKlasse(const std::string& klasse) const {
    return orte("xdotool search --onlyvisible --classname " + schale(klasse));
}

std::vector<EigeneAnzeige::Ort> EigeneAnzeige::orte(const std::string& suche) const {
    std::vector<Ort> liste;
    std::istringstream ids(ausfuehren(suche));
    for (std::string id; std::getline(ids, id);) {
        if (id.empty()) continue;
        auto ort = ortLesen(ausfuehren("xdotool getwindowgeometry --shell " + id));
        if (!ort) continue;
        // WM_NAME(STRING) = "title"
        const std::string name = ausfuehren("xprop -id " + id + " WM_NAME");
        // First and last quote are used, so a title with quotes inside stays whole. Without a
        // quoted value the title stays empty.
        const auto anfang = name.find('"');
        const auto ende = name.rfind('"');
        if (anfang != std::string::npos && ende > anfang)
            ort->titel = name.substr(anfang + 1, ende - anfang - 1);
        liste.push_back(*ort);
    }
    return liste;
}

std::optional<EigeneAnzeige::Ort> EigeneAnzeige::traySymbol(const std::string& klasse) const {
    const auto tafeln = fenster("^panel$");
    if (tafeln.empty()) return std::nullopt;
    const Ort& tafel = tafeln.front();
    for (const auto& kandidat : fensterDerKlasse(klasse)) {
        const Ort& o = kandidat;
        // An icon counts only if it lies wholly inside the panel. For a panel at 1160, 0 of 120 x
        // 32, a 24 x 24 window at 1170, 4 fits, as 1194 <= 1280 and 28 <= 32.
        if (o.breite > 0 && o.x >= tafel.x && o.y >= tafel.y && o.x + o.breite <= tafel.x + tafel.breite &&
            o.y + o.hoehe <= tafel.y + tafel.hoehe) {
            return o;
        }
    }
    return std::nullopt;
}

bool EigeneAnzeige::bildAblegen(const std::string& name) const {
    const std::filesystem::path ordner = QUENDIRA_BAU "/tests/artefakte";
    std::filesystem::create_directories(ordner);
    const auto datei = ordner / (name + ".png");
    // A picture from an earlier run would otherwise pass the check below although the new one
    // failed.
    std::filesystem::remove(datei);
    ausfuehren("import -window root " + schale(datei.string()));
    return std::filesystem::exists(datei) && std::filesystem::file_size(datei) > 0;
}

}  // namespace quendira::test
