#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "kit/Daten.h"

namespace quendira::test {

// A fresh folder of its own for one test (under $TMPDIR, default /tmp), removed with everything in
// it when the object goes. Tests that run in parallel never share one.
class Testordner {
public:
    Testordner();
    ~Testordner();

    Testordner(const Testordner&) = delete;
    Testordner& operator=(const Testordner&) = delete;

    const std::filesystem::path& pfad() const { return pfad_; }
    std::filesystem::path operator/(const std::filesystem::path& teil) const { return pfad_ / teil; }

    // Writes a file below the folder, making the folders on the way.
    std::filesystem::path schreibe(const std::filesystem::path& relativ, std::string_view inhalt) const;
    std::filesystem::path schreibe(const std::filesystem::path& relativ, const Daten& inhalt) const;

    static std::string lies(const std::filesystem::path& datei);  // whole file; empty when missing

private:
    std::filesystem::path pfad_;
};

}  // namespace quendira::test
