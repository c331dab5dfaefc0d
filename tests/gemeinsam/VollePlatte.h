#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace quendira::test {

// A full disk for real: each folder given gets a small tmpfs of its own, holding a copy of what
// the folder held, mounted in the private mount namespace of a holder process (as root), so that
// nothing outside sees it and it goes with the holder. The test reaches the mounted folders through
// `pfad`, a program run inside the namespace through `vorsatz`.
class VollePlatte {
public:
    // Folders must exist and be absolute; `bytes` is each file system's size.
    explicit VollePlatte(std::vector<std::filesystem::path> ordner, std::size_t bytes = 256 * 1024);
    ~VollePlatte();

    VollePlatte(const VollePlatte&) = delete;
    VollePlatte& operator=(const VollePlatte&) = delete;

    // Whether this process may mount at all (root); tests skip otherwise.
    static bool moeglich();

    // A mounted folder (or a path below it) as this process reaches it: through the holder's root.
    std::filesystem::path pfad(const std::filesystem::path& ordner) const;

    // Fills every file system up to `frei` bytes (to its last byte by default) with the file
    // ".fuellung": later writes fail with ENOSPC, while new empty files and renames still
    // succeed, as on a real full disk. Removing that file makes the room again.
    void fuellen(std::size_t frei = 0);

    // Put before a shell command that runs a program inside the namespace.
    std::string vorsatz() const;

private:
    std::vector<std::filesystem::path> ordner_;
    pid_t halter_ = -1;
};

}  // namespace quendira::test
