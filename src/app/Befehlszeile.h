#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendira {

// The process arguments, the program path first. Copied from argv before QApplication sees
// them, because Qt removes its own options from the list it keeps.
struct Befehlszeile {
    std::vector<std::string> args;

    static Befehlszeile aus(int argc, const char* const* argv);

    bool hat(std::string_view flagge) const;
    // The argument after the first occurrence of `flagge`; absent when the flag is missing or
    // the last argument. Later occurrences are never looked at.
    std::optional<std::string> wert(std::string_view flagge) const;
    // A scripted test run: "--test-aufnahme", "--anmelden" or "--beenden-wenn-uebertragen".
    bool testlauf() const;

    bool operator==(const Befehlszeile&) const = default;
};

}  // namespace quendira
