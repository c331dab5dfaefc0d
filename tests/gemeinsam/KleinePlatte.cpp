/*
 * Provides small disks that a test can fill, unplug or starve from below. KleinePlatte is a tmpfs
 * of limited size, WechselPlatte shows a folder of a tmpfs through a bind mount that can be taken
 * away, and SchwacheUnterlage puts an ext4 image on a KleinePlatte. The mounts live in a namespace
 * of the calling thread, so only that thread and the threads and processes it starts afterwards
 * see them; create, use and destroy a disk from there.
 */
#include "gemeinsam/KleinePlatte.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quendira::test {

namespace {

// Once per thread: a mount namespace of its own whose mounts do not travel back to the host's.
bool eigenerNamensraum() {
    // Per thread because unshare() moves only the calling thread into the new namespace.
    thread_local bool fertig = false;
    if (fertig) return true;
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    fertig = true;
    return true;
}

}  // namespace

// Not a mere question: for root, it already moves the calling thread into its own namespace.
bool KleinePlatte::moeglich() {
    return ::geteuid() == 0 && eigenerNamensraum();
}

KleinePlatte::KleinePlatte(std::filesystem::path ordner, std::uint64_t bytes)
    : ordner_(std::move(ordner)), fueller_(ordner_ / ".fueller") {
    if (!eigenerNamensraum())
        throw std::runtime_error("kein eigener Mount-Namensraum: " + std::string(std::strerror(errno)));
    std::filesystem::create_directories(ordner_);
    const std::string optionen = "size=" + std::to_string(bytes) + ",mode=0700";
    // The last step of the constructor, so a throw leaves nothing mounted, which matters as the
    // destructor does not run then.
    if (::mount("tmpfs", ordner_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, optionen.c_str()) != 0)
        throw std::runtime_error("tmpfs ließ sich nicht einhängen: " + std::string(std::strerror(errno)));
}

// The filling thread has to end before the unmount. MNT_DETACH lets the unmount succeed even while
// files on the disk are open.
KleinePlatte::~KleinePlatte() {
    freigeben();
    ::umount2(ordner_.c_str(), MNT_DETACH);
}

void KleinePlatte::fuellen() {
    const int fd = ::open(fueller_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("Füller ließ sich nicht anlegen: " + std::string(std::strerror(errno)));
    // Large blocks first, then single bytes, so that not even a small record fits afterwards.
    for (const std::size_t block : {std::size_t(1) << 16, std::size_t(4096), std::size_t(1)}) {
        const std::vector<char> nullen(block, 0);
        // A short or failed write means that this block size no longer fits, and the next smaller
        // one takes the rest. O_APPEND lets a repeated call continue at the end of the file.
        while (::write(fd, nullen.data(), block) == static_cast<ssize_t>(block)) {
        }
    }
    ::close(fd);
}

// The first filling runs in the caller, so the disk is full on return. The thread then takes up
// within a few milliseconds whatever others free.
void KleinePlatte::vollHalten() {
    fuellen();
    halter_ = std::jthread([this](std::stop_token halt) {
        while (!halt.stop_requested()) {
            fuellen();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
}

// Stops the thread first, as it would otherwise create the file again. Without a thread or a file
// this does nothing, so the destructor may call it in any state.
void KleinePlatte::freigeben() {
    if (halter_.joinable()) {
        halter_.request_stop();
        halter_.join();
    }
    std::error_code egal;
    std::filesystem::remove(fueller_, egal);
}

// In bytes; 0 stands for a full disk and also for a failed query.
std::uint64_t KleinePlatte::frei() const {
    struct statvfs info {};
    if (::statvfs(ordner_.c_str(), &info) != 0) return 0;
    return std::uint64_t(info.f_bavail) * info.f_frsize;
}

// The tmpfs hangs at a hidden folder beside `ordner`, ".x-quelle" for "x", and stays mounted
// there. That is why the content survives abhaengen and is back after anhaengen.
WechselPlatte::WechselPlatte(std::filesystem::path ordner, std::uint64_t bytes)
    : ordner_(std::move(ordner)),
      quelle_(ordner_.parent_path() / ("." + ordner_.filename().string() + "-quelle")) {
    if (!eigenerNamensraum())
        throw std::runtime_error("kein eigener Mount-Namensraum: " + std::string(std::strerror(errno)));
    std::filesystem::create_directories(quelle_);
    std::filesystem::create_directories(ordner_);
    const std::string optionen = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", quelle_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, optionen.c_str()) != 0)
        throw std::runtime_error("tmpfs ließ sich nicht einhängen: " + std::string(std::strerror(errno)));
    inhalt_ = quelle_ / "platte";
    std::filesystem::create_directories(inhalt_);
    ::chmod(inhalt_.c_str(), 0700);
    anhaengen();
}

WechselPlatte::~WechselPlatte() {
    if (angehaengt_) ::umount2(ordner_.c_str(), MNT_DETACH);
    ::umount2(quelle_.c_str(), MNT_DETACH);
}

// Works with files open too: their descriptors go on reaching the old content, while the path
// leads to the plain folder beneath.
void WechselPlatte::abhaengen() {
    if (::umount2(ordner_.c_str(), MNT_DETACH) != 0)
        throw std::runtime_error("Aushängen fehlgeschlagen: " + std::string(std::strerror(errno)));
    angehaengt_ = false;
}

void WechselPlatte::anhaengen() {
    if (::mount(inhalt_.c_str(), ordner_.c_str(), nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("Einhängen fehlgeschlagen: " + std::string(std::strerror(errno)));
    angehaengt_ = true;
}

namespace {

// Gives the raw status of system(); callers only compare it with 0.
int befehl(const std::string& zeile) {
    return std::system((zeile + " >/dev/null 2>&1").c_str());
}

}  // namespace

bool SchwacheUnterlage::moeglich() {
    return KleinePlatte::moeglich() && befehl("command -v losetup") == 0 &&
           befehl("command -v mkfs.ext4") == 0 && std::filesystem::exists("/dev/loop-control");
}

SchwacheUnterlage::SchwacheUnterlage(std::filesystem::path ordner, std::uint64_t bytes)
    : ordner_(std::move(ordner)),
      unten_(ordner_.parent_path() / ("." + ordner_.filename().string() + "-unten")) {
    speicher_ = std::make_unique<KleinePlatte>(unten_, bytes);
    const auto bild = unten_ / "platte.img";
    // Fails if the image does not exist yet, and then it is created empty.
    if (::truncate(bild.c_str(), 0) != 0) {
        const int fd = ::open(bild.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    // 64 MiB in name only: the file is sparse and takes memory as blocks are written. The two
    // options make mkfs write inode tables and journal now, and not leave them to the kernel after
    // mounting, when the memory below may be full.
    if (::truncate(bild.c_str(), 64 << 20) != 0 ||
        befehl("mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 " + bild.string()) != 0)
        throw std::runtime_error("ext4 ließ sich nicht anlegen");
    std::array<char, 128> zeile{};
    // Attaches the image to the first free loop device and prints its path, such as /dev/loop0,
    // with a newline that must go before mounting.
    FILE* aus = ::popen(("losetup -f --show " + bild.string()).c_str(), "r");
    if (!aus || !std::fgets(zeile.data(), int(zeile.size()), aus)) {
        if (aus) ::pclose(aus);
        throw std::runtime_error("kein Loop-Gerät");
    }
    ::pclose(aus);
    geraet_ = std::string(zeile.data());
    while (!geraet_.empty() && (geraet_.back() == '\n' || geraet_.back() == ' ')) geraet_.pop_back();
    std::filesystem::create_directories(ordner_);
    // With errors=continue the file system stays writable after an error and does not turn
    // read-only.
    if (::mount(geraet_.c_str(), ordner_.c_str(), "ext4", MS_NOSUID | MS_NODEV, "errors=continue") != 0)
        throw std::runtime_error("ext4 ließ sich nicht einhängen: " + std::string(std::strerror(errno)));
    ::chmod(ordner_.c_str(), 0700);
}

// From top to bottom: file system, loop device, and then `speicher_`, whose own destructor runs
// after this body and unmounts the tmpfs that holds the image.
SchwacheUnterlage::~SchwacheUnterlage() {
    ::umount2(ordner_.c_str(), MNT_DETACH);
    if (!geraet_.empty()) befehl("losetup -d " + geraet_);
}

// Takes the memory under the image, which ext4 does not learn of: it still counts blocks as free
// that can no longer be stored.
void SchwacheUnterlage::speicherFuellen() {
    speicher_->fuellen();
}

}  // namespace quendira::test
