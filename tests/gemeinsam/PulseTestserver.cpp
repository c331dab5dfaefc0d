/*
 * Brings up a private sound server in a fresh folder under /tmp and runs players and recorders
 * against it. The constructor starts either PulseAudio from a written script or the chain of
 * PipeWire programs, then polls until the default devices are in place. Every child goes through
 * starten, which points it at `server_`, so that address must be set before the first start.
 * Server processes are kept in `pids_` and stopped by the destructor; players and recorders belong
 * to the Kind handed to the caller. Questions to the server go through pactl.
 */
#include "gemeinsam/PulseTestserver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string_view>

#include "gemeinsam/Kindprozess.h"
#include "gemeinsam/Warten.h"

extern char** environ;

namespace quendira::test {

namespace fs = std::filesystem;

// The sound server and its players end at once on SIGTERM; one that does not gets SIGKILL.
constexpr std::chrono::seconds endeFrist(2);

PulseTestserver::Art PulseTestserver::artDesLaufs() {
    const char* art = std::getenv("QUENDIRA_TONSERVER");
    // Unset or any other value means PulseAudio.
    return art && std::string_view(art) == "pipewire" ? Art::pipewire : Art::pulseaudio;
}

PulseTestserver::PulseTestserver(Art art) : art_(art) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char muster[] = "/tmp/quendira-pulse.XXXXXX";
    if (!::mkdtemp(muster)) throw std::runtime_error("kein Ordner für PulseAudio");
    ordner_ = muster;
    const char* name = art_ == Art::pipewire ? "PipeWire" : "PulseAudio";
    try {
        if (art_ == Art::pipewire) {
            pipewireStarten();
        } else {
            server_ = "unix:" + (ordner_ / "native").string();
            // The stream is a temporary: it is closed at the end of this statement, so the script
            // is complete on disk before the server starts and reads it.
            std::ofstream(ordner_ / "test.pa")
                << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                << (ordner_ / "native").string() << "\n"
                << "load-module module-null-sink sink_name=spk rate=48000 channels=2 "
                   "sink_properties=device.description=NullSpeaker\n"
                << "load-module module-null-sink sink_name=micfeed rate=48000 channels=1 "
                   "sink_properties=device.description=MicFeed\n"
                << "load-module module-remap-source source_name=vmic master=micfeed.monitor channels=1 "
                   "source_properties=device.description=VirtualMic\n"
                << "set-default-sink spk\n"
                << "set-default-source vmic\n";
            // Without daemonizing, the forked pid stays that of the server, which the destructor
            // needs to stop it. -n leaves out the default script, and the idle and exit options
            // keep the server up while no client is connected.
            pids_.push_back(
                starten({"pulseaudio", "--daemonize=no", "-n", "-F", (ordner_ / "test.pa").string(),
                         "--exit-idle-time=-1", "--disallow-exit=yes",
                         "--log-target=file:" + (ordner_ / "pulse.log").string()},
                        // A session bus of the test run would make it give way to the run's own server.
                        {"HOME=" + ordner_.string(), "XDG_RUNTIME_DIR=" + ordner_.string(),
                         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (ordner_ / "kein-bus").string()}));
        }
        // Success returns from here. A timeout and an exception from a start both fall through to
        // the failure below.
        if (bisWahr([&] { return standardGesetzt(); }, std::chrono::seconds(5),
                    std::chrono::milliseconds(10)))
            return;
    } catch (const std::exception&) {
    }
    ADD_FAILURE() << name << " kam nicht hoch";
    // A constructor that throws gets no destructor call, so the processes started so far are
    // stopped here.
    for (auto p = pids_.rbegin(); p != pids_.rend(); ++p) anhalten(*p, endeFrist);
    throw std::runtime_error(std::string(name) + " kam nicht hoch");
}

// Polled by the constructor. A server that does not answer yet gives an empty text, which contains
// neither name and so reads as "not yet". For PulseAudio the script sets the defaults; for
// PipeWire each poll sets them again before asking.
bool PulseTestserver::standardGesetzt() const {
    if (art_ == Art::pipewire) {
        // WirePlumber takes new nodes in a moment later and forgets a default set before that.
        pactl("set-default-sink spk");
        pactl("set-default-source vmic");
        if (pactl("get-default-sink").find("spk") == std::string::npos) return false;
    }
    return pactl("get-default-source").find("vmic") != std::string::npos;
}

// Starts the bus, PipeWire, WirePlumber and pipewire-pulse in this order, because the later ones
// connect to the sockets of the earlier ones. A wait that runs out is not reported here; the
// constructor's check of the defaults decides.
void PulseTestserver::pipewireStarten() {
    server_ = "unix:" + (ordner_ / "pulse" / "native").string();
    const std::string bus = "unix:path=" + (ordner_ / "bus").string();
    // Everything the three keep (sockets, WirePlumber's remembered defaults) stays in the folder.
    const std::vector<std::string> umgebung = {"HOME=" + ordner_.string(),
                                               "XDG_RUNTIME_DIR=" + ordner_.string(),
                                               "XDG_STATE_HOME=" + (ordner_ / "state").string(),
                                               "XDG_CONFIG_HOME=" + (ordner_ / "config").string(),
                                               "DBUS_SESSION_BUS_ADDRESS=" + bus,
                                               "PIPEWIRE_RUNTIME_DIR=" + ordner_.string(),
                                               "PIPEWIRE_REMOTE=pipewire-0"};
    pids_.push_back(
        starten({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, umgebung));
    const auto warteAuf = [](const fs::path& pfad) {
        bisWahr([&] { return fs::exists(pfad); }, std::chrono::seconds(5), std::chrono::milliseconds(10));
    };
    warteAuf(ordner_ / "bus");
    pids_.push_back(starten({"pipewire"}, umgebung));
    warteAuf(ordner_ / "pipewire-0");
    // Without logind (containers, CI) the Bluetooth monitor's seat watcher fails and takes
    // WirePlumber down with it; the tests have no Bluetooth anyway.
    fs::create_directories(ordner_ / "config" / "wireplumber" / "bluetooth.lua.d");
    // Has to be written before WirePlumber starts, since it reads its configuration then.
    std::ofstream(ordner_ / "config" / "wireplumber" / "bluetooth.lua.d" / "80-ohne-bluetooth.lua")
        << "bluez_monitor.enabled = false\n";
    pids_.push_back(starten({"wireplumber"}, umgebung));
    pids_.push_back(starten({"pipewire-pulse"}, umgebung, ordner_ / "pipewire-pulse.log"));
    // pactl's error output is discarded, so its text stays empty until the server answers.
    bisWahr([&] { return !pactl("info").empty(); }, std::chrono::seconds(5), std::chrono::milliseconds(10));
    pactl(
        "load-module module-null-sink sink_name=spk rate=48000 channels=2 "
        "sink_properties=device.description=NullSpeaker");
    pactl(
        "load-module module-null-sink sink_name=micfeed rate=48000 channels=1 "
        "sink_properties=device.description=MicFeed");
    // Comes after micfeed because its master, micfeed.monitor, must already exist.
    pactl(
        "load-module module-remap-source source_name=vmic master=micfeed.monitor channels=1 "
        "source_properties=device.description=VirtualMic");
}

PulseTestserver::~PulseTestserver() {
    // Last started, first stopped, so a program ends before those it depends on. The folder with
    // their sockets and logs goes afterwards.
    for (auto p = pids_.rbegin(); p != pids_.rend(); ++p) anhalten(*p, endeFrist);
    std::error_code egal;
    fs::remove_all(ordner_, egal);
}

// Starts a program with the test's environment, changed by `umgebung`, and returns its pid. The
// pid is not recorded here: the caller must put it into `pids_` or a Kind, or nobody ends the
// program.
pid_t PulseTestserver::starten(const std::vector<std::string>& argumente,
                               const std::vector<std::string>& umgebung, const fs::path& protokoll) const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string eintrag = *e;
        // The second prefix also covers PULSE_PROP_OVERRIDE, so stream properties from the test
        // run do not reach the child.
        if (eintrag.starts_with("PULSE_SERVER=") || eintrag.starts_with("PULSE_PROP")) continue;
        bool ersetzt = false;
        // Compares up to and including the equals sign: "HOME=/tmp/x" replaces an inherited
        // "HOME=..." but not "HOMEPAGE=...".
        for (const auto& u : umgebung) ersetzt |= eintrag.starts_with(u.substr(0, u.find('=') + 1));
        if (!ersetzt) env.push_back(eintrag);
    }
    env.push_back("PULSE_SERVER=" + server_);
    for (const auto& u : umgebung) env.push_back(u);
    // These hold pointers into `argumente` and `env`, so neither may change from here to the exec.
    std::vector<char*> argv, envp;
    for (const auto& a : argumente) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Taken before the fork, because getpid in the child would return the child's own pid.
    const pid_t elter = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        mitDemTestEnden(elter);
        // The copies made by dup2 do not inherit the close-on-exec flag, so they stay open in the
        // program while this descriptor closes. _exit leaves the child without running the test's
        // exit handlers.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0) ::_exit(127);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        if (!protokoll.empty()) {
            const int datei = ::open(protokoll.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (datei >= 0) ::dup2(datei, STDERR_FILENO);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) throw std::runtime_error("Start von " + argumente[0] + " fehlgeschlagen");
    return pid;
}

std::string PulseTestserver::pactl(const std::string& argumente) const {
    std::string aus;
    // The arguments reach the shell unquoted, so "set-default-sink spk" becomes two words. A
    // failed popen gives the same empty text as a silent server.
    FILE* f = ::popen(("PULSE_SERVER='" + server_ + "' pactl " + argumente + " 2>/dev/null").c_str(), "r");
    if (!f) return aus;
    char puffer[4096];
    while (std::size_t n = std::fread(puffer, 1, sizeof puffer, f)) aus.append(puffer, n);
    ::pclose(f);
    return aus;
}

std::vector<std::int64_t> PulseTestserver::verworfen() const {
    std::vector<std::int64_t> bytes;
    std::ifstream ein(ordner_ / "pipewire-pulse.log");
    // A line with "overrun recover read:10 avail:20 max:30 skip:4096" yields 4096. With PulseAudio
    // the log file does not exist, so the loop ends at once.
    static const std::regex muster("overrun recover read:[0-9]+ avail:[0-9]+ max:[0-9]+ skip:([0-9]+)");
    for (std::string zeile; std::getline(ein, zeile);)
        if (std::smatch treffer; std::regex_search(zeile, treffer, muster))
            bytes.push_back(std::stoll(treffer[1]));
    return bytes;
}

PulseTestserver::Kind::~Kind() {
    // Also cuts off a tone that is still playing, so the caller must hold the object as long as
    // the sound is needed.
    anhalten(pid_, endeFrist);
}

std::filesystem::path PulseTestserver::neueTonDatei() const {
    // Shared by all servers of the process; the pid sets processes apart, as in ton-1234-1.wav and
    // ton-1234-2.wav.
    static int nummer = 0;
    return ordner_ / ("ton-" + std::to_string(::getpid()) + "-" + std::to_string(++nummer) + ".wav");
}

std::filesystem::path PulseTestserver::tonDatei(double hz, double sekunden, int kanaele) const {
    const fs::path datei = neueTonDatei();
    // The rate matches that of the sinks, and gain -6 lowers the full-scale sine to about half its
    // amplitude. system waits for sox, so the file is finished on return.
    const std::string befehl = "sox -q -n -r 48000 -c " + std::to_string(kanaele) + " -b 16 '" +
                               datei.string() + "' synth " + std::to_string(sekunden) + " sine " +
                               std::to_string(hz) + " gain -6";
    if (std::system(befehl.c_str()) != 0) throw std::runtime_error("sox fehlgeschlagen");
    return datei;
}

std::unique_ptr<PulseTestserver::Kind> PulseTestserver::abspielen(const std::string& senke,
                                                                  const std::filesystem::path& datei,
                                                                  int latenzMs) const {
    return std::make_unique<Kind>(starten(
        latenzMs > 0 ? std::vector<std::string>{"paplay", "--device=" + senke,
                                                "--latency-msec=" + std::to_string(latenzMs), datei.string()}
                     : std::vector<std::string>{"paplay", "--device=" + senke, datei.string()}));
}

std::unique_ptr<PulseTestserver::Kind> PulseTestserver::spielen(const std::string& senke, double hz,
                                                                double sekunden, int kanaele,
                                                                int latenzMs) const {
    return abspielen(senke, tonDatei(hz, sekunden, kanaele), latenzMs);
}

std::vector<std::unique_ptr<PulseTestserver::Kind>> PulseTestserver::zugleichSpielen(
    const std::vector<std::pair<std::string, int>>& senken,
    const std::vector<std::pair<double, double>>& folge, int latenzMs) const {
    std::vector<fs::path> dateien;
    for (const auto& [senke, kanaele] : senken) {
        // Given several inputs, sox joins them one after another. Two sinks and three tones make
        // six tone files and two joined ones, each sink's with its own channel count.
        std::string befehl = "sox -q";
        for (const auto& [hz, sekunden] : folge)
            befehl += " '" + tonDatei(hz, sekunden, kanaele).string() + "'";
        dateien.push_back(neueTonDatei());
        befehl += " '" + dateien.back().string() + "'";
        if (std::system(befehl.c_str()) != 0) throw std::runtime_error("sox fehlgeschlagen");
    }
    // Only now do the players start, with no sox run between them; dateien[i] belongs to
    // senken[i].
    std::vector<std::unique_ptr<Kind>> kinder;
    for (std::size_t i = 0; i < senken.size(); ++i)
        kinder.push_back(abspielen(senken[i].first, dateien[i], latenzMs));
    return kinder;
}

std::unique_ptr<PulseTestserver::Kind> PulseTestserver::aufnehmen(const std::string& eigenschaften,
                                                                  const std::string& clientName) const {
    // The recording itself goes to /dev/null; what matters to the server is the open stream with
    // its name and properties.
    return std::make_unique<Kind>(starten({"parecord", "--client-name=" + clientName, "/dev/null"},
                                          {"PULSE_PROP_OVERRIDE=" + eigenschaften}));
}

}  // namespace quendira::test
