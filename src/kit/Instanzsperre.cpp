/*
 * Guards a data root with a non-blocking flock and can look up which process holds it. The lock
 * lives in the open descriptor that nehmen moves into the returned object, so it lasts as long as
 * that object does. halter takes no lock: it identifies the file by device and inode and searches
 * the kernel's list for it.
 */
#include "kit/Instanzsperre.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "kit/Datei.h"

namespace quendira {

std::optional<Instanzsperre> Instanzsperre::nehmen(const std::filesystem::path& wurzel) {
    const auto datei = wurzel / "quendira.sperre";
    Deskriptor fd(::open(datei.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw DateiFehler("Sperren", datei, errno);
    int rc;
    // LOCK_NB makes a held lock fail at once instead of waiting. Only an interrupted call is
    // repeated.
    do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int fehler = errno;
        // A lock held elsewhere is an expected answer, not an error, so it gives an absent value;
        // other failures throw.
        if (fehler == EWOULDBLOCK) return std::nullopt;
        throw DateiFehler("Sperren", datei, fehler);
    }
    return Instanzsperre(std::move(fd));
}

std::optional<int> Instanzsperre::halter(const std::filesystem::path& wurzel) {
    struct stat info {};
    if (::stat((wurzel / "quendira.sperre").c_str(), &info) != 0) return std::nullopt;
    // Each line: "1: FLOCK  ADVISORY  WRITE 1234 08:01:56789 0 EOF", the file as major and minor
    // device number in hexadecimal and its inode.
    char datei[64];
    std::snprintf(datei, sizeof datei, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    std::ifstream liste("/proc/locks");
    for (std::string zeile; std::getline(liste, zeile);) {
        std::istringstream felder(zeile);
        std::string nummer, art, weise, zugriff, pid, ort;
        // A process still waiting for a lock is listed with "->" in second place, so `art` is not
        // "FLOCK" and the line is passed over.
        if (!(felder >> nummer >> art >> weise >> zugriff >> pid >> ort)) continue;
        if (art != "FLOCK" || ort != datei) continue;
        int wert = 0;
        const auto [ende, fehler] = std::from_chars(pid.data(), pid.data() + pid.size(), wert);
        // The whole field must be a positive number, so an entry without a usable process id is
        // not returned.
        if (fehler == std::errc() && ende == pid.data() + pid.size() && wert > 0) return wert;
    }
    return std::nullopt;
}

}  // namespace quendira
