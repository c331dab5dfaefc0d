#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "kit/Deskriptor.h"

namespace quendira {

// The data root belongs to one running program at a time: an exclusive lock on "quendira.sperre"
// in it, taken before anything rescues, closes or writes records, so that a second instance never
// rescues or finishes the open recordings of the first. The kernel drops the lock when the
// process ends, also on a crash; child programs do not inherit it.
class Instanzsperre {
public:
    // The lock, or absent when another process holds it. Throws DateiFehler when the lock file
    // cannot be opened.
    static std::optional<Instanzsperre> nehmen(const std::filesystem::path& wurzel);

    // The process that holds the data root's lock, as the kernel lists it (/proc/locks); absent
    // when nobody holds it or the kernel does not say.
    static std::optional<int> halter(const std::filesystem::path& wurzel);

private:
    explicit Instanzsperre(Deskriptor fd) : fd_(std::move(fd)) {}
    Deskriptor fd_;
};

}  // namespace quendira
