/*
 * Starts the test service as a child process, learns its port through a pipe and controls it over
 * HTTP. The constructor returns only after the port line has been read. From then on roh carries
 * each control call, steuern adds JSON on both sides, and the named calls build their bodies on
 * top. No answer, or a status other than 200, becomes an exception.
 */
#include "gemeinsam/Testdienst.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "gemeinsam/Kindprozess.h"

extern char** environ;

namespace quendira::test {

namespace {

#ifndef QUENDIRA_TESTDIENST
// execve does not search PATH, so this fallback name is taken relative to the working directory.
#define QUENDIRA_TESTDIENST "quendira-testdienst"
#endif

}  // namespace

Testdienst::Testdienst(std::vector<std::string> argumente) {
    int rohr[2];
    // Both ends close on exec, so the service inherits only the copy that dup2 puts on its
    // standard output.
    if (pipe2(rohr, O_CLOEXEC) != 0) throw std::runtime_error("Testdienst: pipe fehlgeschlagen");
    std::vector<std::string> alle{QUENDIRA_TESTDIENST};
    alle.insert(alle.end(), argumente.begin(), argumente.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of alle, which must stay unchanged until the child has
    // called execve.
    for (auto& a : alle) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Taken before the fork, because getpid in the child would return the child's own number.
    const pid_t elter = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        mitDemTestEnden(elter);
        ::dup2(rohr[1], STDOUT_FILENO);
        ::execve(QUENDIRA_TESTDIENST, argv.data(), environ);
        ::_exit(127);
    }
    const int fehler = pid_ < 0 ? errno : 0;
    // With the parent's write end closed, read reports the end of the pipe when the child exits
    // without writing a port.
    close(rohr[1]);
    if (fehler != 0) {
        close(rohr[0]);
        pid_ = -1;
        throw std::runtime_error(std::string("Testdienst nicht gestartet: ") + QUENDIRA_TESTDIENST);
    }

    // The first line is "PORT <n>".
    std::string zeile;
    auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (zeile.find('\n') == std::string::npos && std::chrono::steady_clock::now() < bis) {
        pollfd p{rohr[0], POLLIN, 0};
        // The short timeout brings the loop back to its ten-second limit even when the child stays
        // silent.
        if (poll(&p, 1, 100) <= 0) continue;
        char puffer[128];
        ssize_t n = read(rohr[0], puffer, sizeof puffer);
        if (n <= 0) break;
        zeile.append(puffer, static_cast<std::size_t>(n));
    }
    close(rohr[0]);
    // Reached with other text after a timeout, an early exit or a failed execve. The destructor
    // does not run for a constructor that throws, so the child is stopped here.
    if (zeile.rfind("PORT ", 0) != 0) {
        beenden();
        throw std::runtime_error("Testdienst meldet keinen Port: " + zeile);
    }
    // From "PORT 8123" the substring is "8123"; stoi stops at the line end.
    port_ = std::stoi(zeile.substr(5));
}

Testdienst::~Testdienst() {
    beenden();
}

void Testdienst::beenden() {
    anhalten(pid_, std::chrono::seconds(1));
    // The number is dropped because the system may give it to another process later.
    pid_ = -1;
}

std::string Testdienst::basis() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string Testdienst::roh(const std::string& methode, const std::string& pfad, const std::string& koerper,
                            const std::string& art) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    // A method other than GET, PUT or DELETE is sent as POST. GET and DELETE ignore koerper and
    // art.
    httplib::Result ergebnis = methode == "GET"      ? client.Get(pfad.c_str())
                               : methode == "PUT"    ? client.Put(pfad.c_str(), koerper, art.c_str())
                               : methode == "DELETE" ? client.Delete(pfad.c_str())
                                                     : client.Post(pfad.c_str(), koerper, art.c_str());
    if (!ergebnis) throw std::runtime_error("Testdienst nicht erreichbar: " + pfad);
    if (ergebnis->status != 200)
        throw std::runtime_error("Testdienst " + pfad + ": " + std::to_string(ergebnis->status) + " " +
                                 ergebnis->body);
    return ergebnis->body;
}

nlohmann::json Testdienst::steuern(const std::string& pfad, const nlohmann::json& koerper,
                                   const std::string& methode) const {
    // An answer that is not JSON makes parse throw. modell and stueck call roh directly because
    // they carry plain bytes.
    return nlohmann::json::parse(roh(methode, "/_test/" + pfad, koerper.dump(), "application/json"));
}

nlohmann::json Testdienst::zustand() const {
    return steuern("zustand", {}, "GET");
}
nlohmann::json Testdienst::anfragen() const {
    return steuern("anfragen", {}, "GET");
}

std::optional<std::string> Testdienst::kopf(const nlohmann::json& anfrage, const std::string& name) {
    const auto k = anfrage.find("kopf");
    // A missing header object, a missing name and a value that is not a string all give nullopt
    // instead of an exception.
    if (k == anfrage.end() || !k->is_object()) return std::nullopt;
    const auto wert = k->find(name);
    if (wert == k->end() || !wert->is_string()) return std::nullopt;
    return wert->get<std::string>();
}

std::string Testdienst::neuesToken(const std::string& nutzer) const {
    return steuern("token", {{"nutzer", nutzer}})["token"].get<std::string>();
}

void Testdienst::bestaetigen(const std::string& nutzer, const std::string& userCode, bool ablehnen) const {
    nlohmann::json koerper = {{"nutzer", nutzer}, {"ablehnen", ablehnen}};
    if (!userCode.empty()) koerper["user_code"] = userCode;
    steuern("bestaetigen", koerper);
}

void Testdienst::modell(const std::string& datei, const std::string& daten) const {
    roh("PUT", "/_test/modelle/" + datei, daten, "application/octet-stream");
}

std::string Testdienst::stueck(const std::string& serverId, const std::string& schluessel) const {
    return roh("GET", "/_test/aufnahmen/" + serverId + "/stueck?schluessel=" + schluessel, {}, {});
}

}  // namespace quendira::test
