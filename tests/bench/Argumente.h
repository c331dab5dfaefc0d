#pragma once

// The arguments the recording benchmarks share: [--sekunden N] [--runden N] [--reihen TEXT]
// [SCHALTER] [PROGRAMM ...], with one switch of the bench's own; without a program, this build's.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quendira::bench {

struct Argumente {
    int sekunden = 60;
    int runden = 3;
    std::string auswahl;  // only the rows whose name contains it
    bool schalter = false;
    std::vector<std::filesystem::path> programme;
};

inline Argumente argumenteLesen(int argc, char** argv, std::string_view schalter) {
    Argumente aus;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sekunden" && i + 1 < argc)
            aus.sekunden = std::max(5, std::atoi(argv[++i]));
        else if (a == "--runden" && i + 1 < argc)
            aus.runden = std::max(1, std::atoi(argv[++i]));
        else if (a == "--reihen" && i + 1 < argc)
            aus.auswahl = argv[++i];
        else if (a == schalter)
            aus.schalter = true;
        else
            aus.programme.emplace_back(std::filesystem::absolute(a));
    }
    if (aus.programme.empty()) aus.programme.emplace_back(QUENDIRA_BAU "/bin/quendira");
    return aus;
}

// The end of a program's path, at most `breite` characters, for the tables.
inline std::string kurz(const std::filesystem::path& p, std::size_t breite) {
    const std::string s = p.string();
    return s.size() > breite ? "…" + s.substr(s.size() - breite + 1) : s;
}

}  // namespace quendira::bench
