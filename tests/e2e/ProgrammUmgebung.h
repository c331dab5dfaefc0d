#pragma once

// The program as a user's desktop runs it, in its scripted test-run mode: the local test
// service on loopback, the Secret Service of the test session, a data root and settings of its
// own, offscreen. A case starts build/bin/quendira and reads its exit code, the one result line
// on standard output and the "Testlauf: " lines of its log.

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <nlohmann/json.hpp>

#include "gemeinsam/Testdienst.h"
#include "gemeinsam/Testordner.h"
#include "platform/SecretSchluesselbund.h"

namespace quendira::test {

// What one run of the program left: exit code, standard output and its log (standard error).
struct Ergebnis {
    int code = -1;
    std::string aus;
    std::string protokoll;

    // The text after "ERGEBNIS " of every such line on standard output.
    std::vector<std::string> ergebnisZeilen() const;
    // Every log line from "Testlauf: " on, without what the log puts before it.
    std::vector<std::string> testlaufZeilen() const;
    bool geloggt(const std::string& text) const { return protokoll.find(text) != std::string::npos; }
};

// One program world: data root, settings, keychain service name and the test service.
class Programmwelt {
public:
    Programmwelt();

    std::filesystem::path wurzel() const { return ordner_ / "daten"; }
    const Testordner& ordner() const { return ordner_; }
    std::string kontoId(const std::string& nutzer = "u1") const { return dienst_.basis() + "|" + nutzer; }
    Testdienst& dienst() { return dienst_; }
    SecretSchluesselbund& bund() { return bund_; }

    // An account of the test service ("u1" or "u2"), signed in with its token in the keychain;
    // `wege` (unless null) are the company's routes as the accounts file keeps them.
    void kontoPflanzen(const std::string& nutzer = "u1", const nlohmann::json& wege = nullptr);

    // A finished recording of two chunks per track, sealed with the program's buffer key.
    // Returns the digests by "track/seq".
    std::map<std::string, std::string> aufnahmePflanzen(const std::string& id);

    // The user's settings file, as the program reads it at start.
    void einstellungen(const nlohmann::json& werte);
    // An environment variable for every later start.
    void umgebung(std::string name, std::string wert) {
        umgebung_.emplace_back(std::move(name), std::move(wert));
    }

    // The program that later starts run (this build's unless set), e.g. an older build to compare.
    void programm(std::filesystem::path pfad) { programm_ = std::move(pfad); }

    // Starts the program with `args`, ended by `timeout` after `hoechstensSekunden`; `name` names
    // the files of its output in the world's folder.
    Ergebnis starten(const std::vector<std::string>& args, int hoechstensSekunden = 90,
                     const std::string& name = "lauf");

    // The same start without a time bound, in the background: the process id of the program
    // itself (for signals), its output in the files that `name` names. `abwarten` collects it.
    pid_t imHintergrund(const std::vector<std::string>& args, const std::string& name);
    // Waits for a program of `imHintergrund`; `code` is -1 when a signal ended it.
    Ergebnis abwarten(pid_t pid, const std::string& name);
    // Waits until the log of the run that `name` names holds `text` (or a match of `muster`),
    // at most `sekunden`.
    bool imProtokoll(const std::string& name, const std::string& text, int sekunden) const;
    bool imProtokoll(const std::string& name, const std::regex& muster, int sekunden) const;

private:
    std::string dienstname() const;
    // The shell command that starts the program with the world's environment and output files.
    std::string befehl(const std::vector<std::string>& args, const std::string& name,
                       const std::string& vorsatz, const std::string& zeitgrenze) const;
    Ergebnis einsammeln(int status, const std::string& name) const;

    Testordner ordner_;
    Testdienst dienst_;
    SecretSchluesselbund bund_;
    std::vector<std::pair<std::string, std::string>> umgebung_;
    std::filesystem::path programm_ = QUENDIRA_BAU "/bin/quendira";
};

// Plays a sine of `hertz` for `sekunden` into a device of the test's sound server, in the
// background: "spk" is heard on the system track, "micfeed" on the microphone. Returns once the
// player's stream plays on the server (a player can start seconds late on a busy machine, and a
// recording started before would miss its tone); fails the test when it does not come.
void tonAbspielen(const std::string& geraet, int hertz, int sekunden, int kanaele);

}  // namespace quendira::test
