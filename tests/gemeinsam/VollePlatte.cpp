/*
 * Keeps a holder process alive in a private mount namespace where each given folder is covered by
 * a small tmpfs. The constructor starts it and waits until the script reports the mounts as ready.
 * pfad, fuellen and vorsatz then find the namespace through the holder's process number, so they
 * work only while it runs. The destructor kills and reaps it.
 */
#include "gemeinsam/VollePlatte.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "gemeinsam/Kindprozess.h"

namespace quendira::test {

namespace {

// Runs inside the new namespace: the folder's content is carried over the mount, so that files
// a test planted beforehand are on the small file system.
constexpr const char* kEinhaengen = R"(set -e
groesse=$1; shift
for ordner; do
    kopie=$(mktemp -d)
    cp -a "$ordner/." "$kopie/"
    mount -t tmpfs -o "size=$groesse" quendira-voll "$ordner"
    cp -a "$kopie/." "$ordner/"
    rm -rf "$kopie"
done
echo bereit
exec sleep infinity
)";

// Stops at the ready line because the holder keeps its end of the pipe open while it sleeps, so
// waiting for the end would hang. The whole text is checked, so a line split over two reads is
// still found.
std::string allesLesen(int fd) {
    std::string text;
    char puffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, puffer, sizeof puffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(puffer, static_cast<std::size_t>(n));
        if (text.ends_with("bereit\n")) return text;
    }
}

}  // namespace

VollePlatte::VollePlatte(std::vector<std::filesystem::path> ordner, std::size_t bytes)
    : ordner_(std::move(ordner)) {
    int rohr[2];
    if (::pipe2(rohr, O_CLOEXEC) != 0) throw std::runtime_error("VollePlatte: kein Rohr");
    // The "sh" after the script becomes $0, the size $1, and the folders follow. unshare runs the
    // shell without forking and the script ends in exec, so halter_ stays the number of the
    // process in the namespace.
    std::vector<std::string> argumente = {"unshare",   "-m", "--propagation",      "private", "sh", "-c",
                                          kEinhaengen, "sh", std::to_string(bytes)};
    for (const auto& o : ordner_) argumente.push_back(o.string());
    std::vector<char*> argv;
    for (auto& a : argumente) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t elter = ::getpid();
    halter_ = ::fork();
    if (halter_ == 0) {
        mitDemTestEnden(elter);
        ::dup2(rohr[1], STDOUT_FILENO);
        ::dup2(rohr[1], STDERR_FILENO);
        ::execvp("unshare", argv.data());
        ::_exit(127);
    }
    ::close(rohr[1]);
    // Error output shares the pipe, so a failed mount's message reaches the exception. After a
    // failed fork no writer is left and this returns at once.
    const std::string ausgabe = allesLesen(rohr[0]);
    ::close(rohr[0]);
    if (halter_ < 0 || !ausgabe.ends_with("bereit\n")) {
        if (halter_ > 0) ::waitpid(halter_, nullptr, 0);
        halter_ = -1;
        throw std::runtime_error("VollePlatte: tmpfs ließ sich nicht einhängen: " + ausgabe);
    }
}

VollePlatte::~VollePlatte() {
    if (halter_ <= 0) return;
    ::kill(halter_, SIGKILL);
    // Repeated after a signal, so that the killed holder does not remain as a zombie.
    while (::waitpid(halter_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool VollePlatte::moeglich() {
    return ::geteuid() == 0;
}

std::filesystem::path VollePlatte::pfad(const std::filesystem::path& ordner) const {
    // Without relative_path the absolute folder would replace the part before it. For holder 42,
    // "/tmp/a" becomes "/proc/42/root/tmp/a".
    return std::filesystem::path("/proc") / std::to_string(halter_) / "root" / ordner.relative_path();
}

void VollePlatte::fuellen(std::size_t frei) {
    for (const auto& ordner : ordner_) {
        const auto fuellung = pfad(ordner) / ".fuellung";
        const int fd = ::open(fuellung.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error("VollePlatte: " + fuellung.string() + " nicht anlegbar");
        static const std::string block(65536, 'f');
        // Ever smaller pieces, down to one byte, until not even that fits.
        for (std::size_t stueck = block.size(); stueck > 0; stueck /= 2) {
            while (::write(fd, block.data(), stueck) > 0) {
            }
        }
        // Appending keeps an earlier filling, so the end offset is the file's whole size. At
        // 200000 bytes with frei 5000 it is cut to 195000; a larger frei than the file empties it.
        const off_t groesse = ::lseek(fd, 0, SEEK_END);
        if (frei > 0 && ::ftruncate(fd, std::max<off_t>(0, groesse - static_cast<off_t>(frei))) != 0)
            throw std::runtime_error("VollePlatte: " + fuellung.string() + " nicht kürzbar");
        ::close(fd);
    }
}

std::string VollePlatte::vorsatz() const {
    // The closing "-- " ends nsenter's own options, so the program's options are left to the
    // program.
    return "nsenter -t " + std::to_string(halter_) + " -m -- ";
}

}  // namespace quendira::test
