#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/Protokoll.h"

namespace quendira::test {

// The log lines written while it lives, from any thread.
class Mitschrift {
public:
    Mitschrift()
        : griff_(Protokoll::mithoeren([this](const std::string& zeile) {
              std::lock_guard sperre(mutex_);
              zeilen_.push_back(zeile);
          })) {}

    Mitschrift(const Mitschrift&) = delete;
    Mitschrift& operator=(const Mitschrift&) = delete;

    std::vector<std::string> zeilen() const {
        std::lock_guard sperre(mutex_);
        return zeilen_;
    }
    std::string text() const {  // every line followed by a line break
        std::string text;
        for (const auto& z : zeilen()) text += z + "\n";
        return text;
    }
    bool enthaelt(const std::string& teil) const {  // some line contains it
        return zaehle(teil) > 0;
    }
    bool hatZeile(const std::string& zeile) const {  // some line is exactly it
        for (const auto& z : zeilen())
            if (z == zeile) return true;
        return false;
    }
    int zaehle(const std::string& teil) const {  // lines that contain it
        int n = 0;
        for (const auto& z : zeilen()) n += z.find(teil) != std::string::npos;
        return n;
    }
    std::size_t anzahl(const std::string& anfang) const {  // lines that begin with it
        std::size_t n = 0;
        for (const auto& z : zeilen()) n += z.rfind(anfang, 0) == 0;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> zeilen_;
    std::shared_ptr<void> griff_;
};

}  // namespace quendira::test
