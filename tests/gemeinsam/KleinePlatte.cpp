#include "gemeinsam/KleinePlatte.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quendira::test {

namespace {

// Once per thread: a mount namespace of its own whose mounts do not travel back to the host's.
bool eigenerNamensraum() {
    thread_local bool fertig = false;
    if (fertig) return true;
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    fertig = true;
    return true;
}

}  // namespace

bool KleinePlatte::moeglich() {
    return ::geteuid() == 0 && eigenerNamensraum();
}

KleinePlatte::KleinePlatte(std::filesystem::path ordner, std::uint64_t bytes)
    : ordner_(std::move(ordner)), fueller_(ordner_ / ".fueller") {
    if (!eigenerNamensraum())
        throw std::runtime_error("kein eigener Mount-Namensraum: " + std::string(std::strerror(errno)));
    std::filesystem::create_directories(ordner_);
    const std::string optionen = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", ordner_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, optionen.c_str()) != 0)
        throw std::runtime_error("tmpfs ließ sich nicht einhängen: " + std::string(std::strerror(errno)));
}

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
        while (::write(fd, nullen.data(), block) == static_cast<ssize_t>(block)) {
        }
    }
    ::close(fd);
}

void KleinePlatte::vollHalten() {
    fuellen();
    halter_ = std::jthread([this](std::stop_token halt) {
        while (!halt.stop_requested()) {
            fuellen();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
}

void KleinePlatte::freigeben() {
    if (halter_.joinable()) {
        halter_.request_stop();
        halter_.join();
    }
    std::error_code egal;
    std::filesystem::remove(fueller_, egal);
}

std::uint64_t KleinePlatte::frei() const {
    struct statvfs info {};
    if (::statvfs(ordner_.c_str(), &info) != 0) return 0;
    return std::uint64_t(info.f_bavail) * info.f_frsize;
}

}  // namespace quendira::test
