#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

namespace quendira::test {

// A small real file system (tmpfs) mounted on a folder, for the faults of a full disk: the test
// fills it with a file of its own and frees it again. Mounting needs root; the mount lives in a
// private mount namespace of the calling thread, which the threads and child processes that the
// test starts afterwards share, so nothing outside the test sees it. `moeglich()` says whether
// the machine allows it (tests skip otherwise).
class KleinePlatte {
public:
    // Mounts `bytes` of tmpfs on `ordner` (made when missing).
    KleinePlatte(std::filesystem::path ordner, std::uint64_t bytes);
    ~KleinePlatte();  // unmounts

    KleinePlatte(const KleinePlatte&) = delete;
    KleinePlatte& operator=(const KleinePlatte&) = delete;

    static bool moeglich();

    // Fills what is left with one file until the file system refuses another byte (ENOSPC).
    void fuellen();
    // Keeps it full from now on, as another program that writes would: every few milliseconds
    // the file takes whatever room came back (a file that was truncated or deleted).
    void vollHalten();
    // Stops keeping it full and deletes that file: the room comes back.
    void freigeben();
    std::uint64_t frei() const;  // bytes still free
    const std::filesystem::path& ordner() const { return ordner_; }

private:
    std::filesystem::path ordner_;
    std::filesystem::path fueller_;
    std::jthread halter_;
};

}  // namespace quendira::test
