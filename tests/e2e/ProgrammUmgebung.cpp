/*
 * Builds an isolated world for one test, runs the real program in it through a shell, and hands
 * back what the run left behind. Accounts, settings and recordings are planted on disk and in the
 * keychain first, because the program finds them there once started. Foreground and background
 * starts share one command builder, and both end in the same collector, which reads the output
 * files back by run name. That name is therefore the link between a start, the log polling during
 * the run and the final result.
 */
#include "e2e/ProgrammUmgebung.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "gemeinsam/Kindprozess.h"
#include "gemeinsam/Warten.h"
#include "kit/Ablage.h"
#include "kit/Tresor.h"

namespace quendira::test {

using Json = nlohmann::json;

std::vector<std::string> Ergebnis::ergebnisZeilen() const {
    std::vector<std::string> zeilen;
    std::istringstream ein(aus);
    for (std::string z; std::getline(ein, z);) {
        // The prefix is nine characters long, blank included, so "ERGEBNIS {}" yields "{}". A line
        // that has the word further in is skipped.
        if (z.starts_with("ERGEBNIS ")) zeilen.push_back(z.substr(9));
    }
    return zeilen;
}

std::vector<std::string> Ergebnis::testlaufZeilen() const {
    std::vector<std::string> zeilen;
    std::istringstream ein(protokoll);
    for (std::string z; std::getline(ein, z);) {
        if (auto stelle = z.find("Testlauf: "); stelle != std::string::npos)
            zeilen.push_back(z.substr(stelle));
    }
    return zeilen;
}

// dienstname() runs before umgebung_ and programm_ are constructed; that works because it reads no
// member.
Programmwelt::Programmwelt() : bund_(dienstname()) {}

// The process id keeps test processes running side by side apart in the keychain. befehl() passes
// the same name to the program, so both see the same entries.
std::string Programmwelt::dienstname() const {
    return "quendira-e2e-" + std::to_string(getpid());
}

void Programmwelt::kontoPflanzen(const std::string& nutzer, const Json& wege) {
    std::filesystem::create_directories(wurzel());
    Json konto{{"server", dienst_.basis()}, {"userId", nutzer}};
    if (!wege.is_null()) konto["wege"] = wege;
    // The temporary stream closes at the end of this statement, so the file is complete before any
    // start. A second call replaces the first account instead of adding to it.
    std::ofstream(wurzel() / "konten.json")
        << Json{{"konten", Json::array({konto})}, {"aktiv", kontoId(nutzer)}}.dump();
    ASSERT_TRUE(bund_.schreibe("token " + kontoId(nutzer), alsDaten("token-" + nutzer)));
}

std::map<std::string, std::string> Programmwelt::aufnahmePflanzen(const std::string& id) {
    auto tresor = Tresor::ausSchluesselbund(bund_, wurzel());
    Ablage ablage(wurzel());
    // Begun two minutes ago and 60 s long, the recording ended about a minute before now.
    Aufnahme a(id, "Planung", std::chrono::system_clock::now() - std::chrono::minutes(2), {"system", "mic"});
    for (const std::string spur : {"system", "mic"}) {
        for (int seq = 0; seq < 2; ++seq) {
            auto hash = tresor.legeAb(id, spur, seq, alsDaten("ton " + spur + " " + std::to_string(seq)));
            // Keys come out as "system/0", "system/1", "mic/0" and "mic/1", the form callers use
            // to look up a digest.
            a.hashes[spur + "/" + std::to_string(seq)] = hash;
        }
        a.stuecke[spur] = 2;
    }
    a.lokalFertig = true;
    a.dauerMs = 60'000;
    a.konto = kontoId();
    ablage.neu(a);
    return a.hashes;
}

void Programmwelt::einstellungen(const Json& werte) {
    ordner_.schreibe("cfg/Quendira/einstellungen.json", werte.dump());
}

// `vorsatz` lands before env and `zeitgrenze` between env and the program, both unquoted so that
// the shell splits them into words. After the cd, the bare output names resolve in the world's
// folder, where einsammeln() looks for them.
std::string Programmwelt::befehl(const std::vector<std::string>& args, const std::string& name,
                                 const std::string& vorsatz, const std::string& zeitgrenze) const {
    // The program refuses folders that others may enter; the ones the test made beforehand
    // get the modes the program gives its own.
    for (const auto& ordner : {wurzel(), ordner_ / "cfg" / "Quendira"}) ::chmod(ordner.c_str(), 0700);
    // glibc's own last words (a broken heap, a smashed stack) go to the log, not to a terminal,
    // which a test has none of.
    std::string befehl = "cd '" + ordner_.pfad().string() + "' && " + vorsatz +
                         "env LIBC_FATAL_STDERR_=1 QT_QPA_PLATFORM=offscreen QUENDIRA_DATEN='" +
                         wurzel().string() + "' XDG_CONFIG_HOME='" + (ordner_ / "cfg").string() +
                         "' QUENDIRA_SCHLUESSELBUND='" + dienstname() + "'";
    // env applies assignments in order, so a variable set by the test overrides a default above,
    // such as QT_QPA_PLATFORM. Values sit in single quotes and must not contain one.
    for (const auto& [schluessel, wert] : umgebung_) befehl += " '" + schluessel + "=" + wert + "'";
    befehl += " " + zeitgrenze + "'" + programm_.string() + "'";
    for (const auto& a : args) befehl += " '" + a + "'";
    return befehl + " > " + name + ".aus 2> " + name + ".log";
}

Ergebnis Programmwelt::einsammeln(int status, const std::string& name) const {
    Ergebnis e;
    // A run cut off by `timeout` exits normally with 124, so it shows up here as that code, not as
    // -1.
    e.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    e.aus = Testordner::lies(ordner_ / (name + ".aus"));
    e.protokoll = Testordner::lies(ordner_ / (name + ".log"));
    // A program killed by a signal leaves no line of its own.
    if (WIFSIGNALED(status))
        e.protokoll += "(vom Signal " + std::to_string(WTERMSIG(status)) + " beendet" +
                       (WCOREDUMP(status) ? ", mit Speicherabzug" : "") + ")\n";
    return e;
}

Ergebnis Programmwelt::starten(const std::vector<std::string>& args, int hoechstensSekunden,
                               const std::string& name) {
    const std::string befehl =
        this->befehl(args, name, "", "timeout " + std::to_string(hoechstensSekunden) + " ");
    return einsammeln(std::system(befehl.c_str()), name);
}

pid_t Programmwelt::imHintergrund(const std::vector<std::string>& args, const std::string& name) {
    // Each "exec" replaces the process, so the shell's id becomes the program's own.
    const std::string befehl = this->befehl(args, name, "exec ", "");
    // Taken before the fork, since getpid() in the child would return the child's own id.
    const pid_t elter = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        mitDemTestEnden(elter);
        execl("/bin/sh", "sh", "-c", befehl.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process.
        _exit(127);
    }
    return pid;
}

Ergebnis Programmwelt::abwarten(pid_t pid, const std::string& name) {
    int status = 0;
    // A signal to the test can interrupt the wait without the program having ended, so it is
    // resumed.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return einsammeln(status, name);
}

// Each poll rereads the whole log, so text written before the call counts too. The signal note
// from einsammeln() is never found here, as it exists only in the returned result.
bool Programmwelt::imProtokoll(const std::string& name, const std::string& text, int sekunden) const {
    return bisWahr(
        [&] { return Testordner::lies(ordner_ / (name + ".log")).find(text) != std::string::npos; },
        std::chrono::seconds(sekunden), std::chrono::milliseconds(50));
}

bool Programmwelt::imProtokoll(const std::string& name, const std::regex& muster, int sekunden) const {
    return bisWahr([&] { return std::regex_search(Testordner::lies(ordner_ / (name + ".log")), muster); },
                   std::chrono::seconds(sekunden), std::chrono::milliseconds(50));
}

void tonAbspielen(const std::string& geraet, int hertz, int sekunden, int kanaele) {
    static int nummer = 0;
    // The name finds this player among the streams of other tests on the same server.
    const std::string name = "quendira-ton-" + std::to_string(::getpid()) + "-" + std::to_string(++nummer);
    // The trailing & sends the whole pipeline to the background, so the shell returns at once and
    // its status says nothing about the player; hence the polling below.
    std::string befehl = "(sox -n -r 48000 -c " + std::to_string(kanaele) + " -t wav - synth " +
                         std::to_string(sekunden) + " sine " + std::to_string(hertz) +
                         " vol 0.3 | paplay --device=" + geraet + " --client-name=" + name +
                         ") >/dev/null 2>&1 &";
    std::system(befehl.c_str());
    const bool spielt = bisWahr(
        [&] {
            FILE* rohr = popen("pactl list sink-inputs 2>/dev/null", "r");
            if (!rohr) return false;
            std::string aus;
            char puffer[4096];
            for (std::size_t n; (n = fread(puffer, 1, sizeof puffer, rohr)) > 0;) aus.append(puffer, n);
            pclose(rohr);
            // The quotes belong to the match: without them a name ending in "-1" would also be
            // found in one ending in "-10".
            return aus.find("\"" + name + "\"") != std::string::npos;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(50));
    EXPECT_TRUE(spielt) << "der Spieler für " << geraet << " kam nicht auf den Server";
}

}  // namespace quendira::test
