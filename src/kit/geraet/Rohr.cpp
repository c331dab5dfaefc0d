/*
 * Makes a private folder for one run with a named pipe inside it, and removes both again. The
 * constructor creates the folder first, since the pipe lies in it; `basis_` is the stem from which
 * `pfad` derives the pipe's path.
 */
#include "kit/geraet/Rohr.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "kit/Ablageort.h"
#include "kit/Datei.h"
#include "kit/Kennung.h"
#include "kit/geraet/LaufFehler.h"

namespace quendira {

namespace fs = std::filesystem;

Rohr::Rohr() : Rohr(Ablageort::wurzel()) {}

Rohr::Rohr(const fs::path& wurzel) {
    const fs::path arbeit = wurzel / "arbeit";
    ordner_ = arbeit / Kennung::neu();
    Datei::ordnerAnlegen(ordner_);
    basis_ = ordner_ / "aus";
    const fs::path rohr = pfad();
    // The umask can strip bits from the mode given to `mkfifo`, so `chmod` sets it exactly.
    if (::mkfifo(rohr.c_str(), 0600) != 0 || ::chmod(rohr.c_str(), 0600) != 0) {
        const int fehler = errno;
        throw LaufFehler::programm("mkfifo", fehler, std::strerror(fehler));
    }
}

Rohr::~Rohr() {
    weg();
}

fs::path Rohr::pfad() const {
    fs::path p = basis_;
    p += ".json";
    return p;
}

void Rohr::weg() {
    if (ordner_.empty()) return;
    // The `error_code` form reports instead of throwing, which the destructor relies on; a second
    // call finds nothing to remove.
    std::error_code ec;
    fs::remove_all(ordner_, ec);
}

void Rohr::aufraeumen(const fs::path& wurzel) {
    std::error_code ec;
    fs::remove_all(wurzel / "arbeit", ec);
}

void Rohr::aufraeumen() {
    aufraeumen(Ablageort::wurzel());
}

}  // namespace quendira
