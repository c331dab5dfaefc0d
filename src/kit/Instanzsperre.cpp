#include "kit/Instanzsperre.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "kit/Datei.h"

namespace quendira {

std::optional<Instanzsperre> Instanzsperre::nehmen(const std::filesystem::path& wurzel) {
    const auto datei = wurzel / "quendira.sperre";
    const int fd = ::open(datei.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw DateiFehler("Sperren", datei, errno);
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int fehler = errno;
        ::close(fd);
        if (fehler == EWOULDBLOCK) return std::nullopt;
        throw DateiFehler("Sperren", datei, fehler);
    }
    return Instanzsperre(fd);
}

Instanzsperre::Instanzsperre(Instanzsperre&& andere) noexcept : fd_(std::exchange(andere.fd_, -1)) {}

Instanzsperre& Instanzsperre::operator=(Instanzsperre&& andere) noexcept {
    if (this != &andere) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(andere.fd_, -1);
    }
    return *this;
}

Instanzsperre::~Instanzsperre() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quendira
