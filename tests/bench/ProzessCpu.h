#pragma once

// CPU time of a process or a thread as the kernel counts it in /proc, for the benchmarks.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quendira::bench {

// CPU seconds (user and system) of a /proc stat file (a process's or a thread's), fields 14 and
// 15; 0 when it is gone.
inline double statCpu(const std::filesystem::path& stat) {
    std::string zeile;
    std::getline(std::ifstream(stat), zeile);
    const auto klammer = zeile.rfind(')');
    if (klammer == std::string::npos) return 0;
    // The command name in parentheses may hold blanks; the fields count from after it.
    std::istringstream felder(zeile.substr(klammer + 2));
    std::string feld;
    for (int i = 3; i <= 13; ++i) felder >> feld;
    long long utime = 0, stime = 0;
    felder >> utime >> stime;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace quendira::bench
