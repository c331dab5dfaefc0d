#include "kit/Instanzsperre.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "kit/Datei.h"

namespace quendira {

std::optional<Instanzsperre> Instanzsperre::nehmen(const std::filesystem::path& wurzel) {
    const auto datei = wurzel / "quendira.sperre";
    Deskriptor fd(::open(datei.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw DateiFehler("Sperren", datei, errno);
    int rc;
    do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int fehler = errno;
        if (fehler == EWOULDBLOCK) return std::nullopt;
        throw DateiFehler("Sperren", datei, fehler);
    }
    return Instanzsperre(std::move(fd));
}

}  // namespace quendira
