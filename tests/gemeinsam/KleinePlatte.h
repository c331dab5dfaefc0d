#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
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

// A data root on a disk that goes away and comes back, like an unplugged disk or a network home:
// a small tmpfs ("quelle", hidden beside it) bind-mounted on `ordner`. `abhaengen` detaches the
// bind mount (the folder is then the empty mount point), `anhaengen` binds the same file system
// there again. Needs what KleinePlatte needs.
class WechselPlatte {
public:
    WechselPlatte(std::filesystem::path ordner, std::uint64_t bytes);
    ~WechselPlatte();

    WechselPlatte(const WechselPlatte&) = delete;
    WechselPlatte& operator=(const WechselPlatte&) = delete;

    void abhaengen();
    void anhaengen();
    // Where the disk's content stays reachable while it is detached from `ordner`.
    const std::filesystem::path& inhalt() const { return inhalt_; }

private:
    std::filesystem::path ordner_;
    std::filesystem::path quelle_;
    std::filesystem::path inhalt_;
    bool angehaengt_ = false;
};

// A disk whose writes go to a cache first and reach its storage only at the sync, which then
// fails: ext4 on a loop device whose image lies sparse on a small tmpfs. Once the tmpfs is full
// (`speicherFuellen`), writes into the ext4 still succeed, but fsync and fdatasync report the
// refusal of the storage beneath, as a thin-provisioned or failing disk does.
class SchwacheUnterlage {
public:
    SchwacheUnterlage(std::filesystem::path ordner, std::uint64_t bytes);
    ~SchwacheUnterlage();

    SchwacheUnterlage(const SchwacheUnterlage&) = delete;
    SchwacheUnterlage& operator=(const SchwacheUnterlage&) = delete;

    static bool moeglich();  // root, a mount namespace, losetup and mkfs.ext4
    void speicherFuellen();

private:
    std::filesystem::path ordner_;
    std::filesystem::path unten_;
    std::unique_ptr<KleinePlatte> speicher_;
    std::string geraet_;
};

}  // namespace quendira::test
