#include "kit/geraet/Rohr.h"

#include <sys/stat.h>

#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "kit/Ablageort.h"
#include "kit/Datei.h"
#include "kit/geraet/LaufFehler.h"

namespace quendira {

namespace fs = std::filesystem;

namespace {

std::string uuidText() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        std::ifstream zufall("/dev/urandom", std::ios::binary);
        zufall.read(reinterpret_cast<char*>(b.data()), b.size());
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char ziffern[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += ziffern[b[i] >> 4];
        text += ziffern[b[i] & 0x0F];
    }
    return text;
}

}  // namespace

Rohr::Rohr() : Rohr(Ablageort::wurzel()) {}

Rohr::Rohr(const fs::path& wurzel) {
    const fs::path arbeit = wurzel / "arbeit";
    ordner_ = arbeit / uuidText();
    Datei::ordnerAnlegen(ordner_);
    basis_ = ordner_ / "aus";
    const fs::path rohr = pfad();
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
