/*
 * Answers questions about processes from the entries under /proc. nachkommen takes one snapshot of
 * parent-child pairs and walks it down from a pid; webEngineProzesse and portalProzesse filter its
 * result by name, mapped library or executable. Nothing is cached, so a result can be out of date
 * as soon as a process starts or ends.
 */
#include "gemeinsam/Prozesse.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "gemeinsam/Testordner.h"

namespace quendira::test {

namespace {

// Every process's parent.
std::multimap<pid_t, pid_t> kinderListe() {
    std::multimap<pid_t, pid_t> kinder;
    std::error_code fehler;
    for (const auto& eintrag : std::filesystem::directory_iterator("/proc", fehler)) {
        const std::string name = eintrag.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string zeile = Testordner::lies(eintrag.path() / "stat");
        if (zeile.empty()) continue;
        // The command name in parentheses may hold blanks; the fields count from after it.
        const auto klammer = zeile.rfind(')');
        if (klammer == std::string::npos) continue;
        // For "42 (a b) S 7 ..." this skips ") ", reads S and 7, and stores 42 under parent 7. The
        // search runs from the end because the name may hold a parenthesis too.
        std::istringstream rest(zeile.substr(klammer + 2));
        char zustand = 0;
        pid_t eltern = 0;
        if (rest >> zustand >> eltern) kinder.emplace(eltern, static_cast<pid_t>(std::stol(name)));
    }
    return kinder;
}

}  // namespace

std::vector<pid_t> nachkommen(pid_t pid) {
    const auto kinder = kinderListe();
    std::vector<pid_t> alle;
    // Pids whose children are still to be looked up; `pid` starts here but is not added to the
    // result itself.
    std::vector<pid_t> offen = {pid};
    while (!offen.empty()) {
        const pid_t eltern = offen.back();
        offen.pop_back();
        const auto [von, bis] = kinder.equal_range(eltern);
        for (auto it = von; it != bis; ++it) {
            alle.push_back(it->second);
            offen.push_back(it->second);
        }
    }
    return alle;
}

std::string prozessName(pid_t pid) {
    std::string name = Testordner::lies("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

bool prozessLaeuft(pid_t pid) {
    const std::string stat = Testordner::lies("/proc/" + std::to_string(pid) + "/stat");
    const auto klammer = stat.rfind(')');
    // Without a parenthesis there was no stat line to read, which counts as not running.
    return klammer != std::string::npos && klammer + 2 < stat.size() && stat[klammer + 2] != 'Z' &&
           stat[klammer + 2] != 'X';
}

bool hatGeladen(pid_t pid, const std::string& teil) {
    return Testordner::lies("/proc/" + std::to_string(pid) + "/maps").find(teil) != std::string::npos;
}

std::vector<pid_t> webEngineProzesse(pid_t pid) {
    std::vector<pid_t> engine;
    for (pid_t kind : nachkommen(pid)) {
        // The kernel cuts QtWebEngineProcess to "QtWebEngineProc", so only the beginning is
        // compared.
        if (prozessName(kind).starts_with("QtWebEngine") || hatGeladen(kind, "libQt6WebEngineCore"))
            engine.push_back(kind);
    }
    return engine;
}

std::vector<pid_t> portalProzesse(pid_t programm) {
    std::vector<pid_t> portale;
    for (pid_t kind : nachkommen(programm)) {
        std::error_code fehler;
        // The portal's name has 22 characters, more than comm keeps, so the executable's link is
        // compared instead.
        const auto programmDatei =
            std::filesystem::read_symlink("/proc/" + std::to_string(kind) + "/exe", fehler).filename();
        if (!fehler && programmDatei == "quendira-portalfenster") portale.push_back(kind);
    }
    return portale;
}

}  // namespace quendira::test
