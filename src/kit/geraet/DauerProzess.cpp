/*
 * Talks to a running child over its pipes. The owner writes and reads in turns with blocking
 * calls, while a second thread drains standard error into a tail shared under a mutex. If standard
 * output ends early, the read collects the exit code and that tail and throws them as one error.
 * Closing ends the child's input first, then waits for the child and the thread, and calls the end
 * callback last.
 */
#include "kit/geraet/DauerProzess.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "kit/Zeichen.h"
#include "kit/geraet/LaufFehler.h"

namespace quendira {

namespace {

// What a long-running child's standard error keeps for its error text: far more than the 300
// characters shown, so that the cut lands well inside the text.
constexpr std::size_t errBehalten = 64 * 1024;
constexpr std::size_t lesePuffer = 64 * 1024;

}  // namespace

struct DauerProzess::Zustand {
    std::mutex sperre;
    std::string err;
};

DauerProzess::DauerProzess(std::shared_ptr<Kind> kind, std::function<void()> ende)
    : kind_(std::move(kind)), ende_(std::move(ende)), zustand_(std::make_shared<Zustand>()) {
    errLeser_ = std::thread([fd = kind_->err(), zustand = zustand_] {
        std::vector<char> puffer(lesePuffer);
        for (;;) {
            const ssize_t n = ::read(fd, puffer.data(), puffer.size());
            if (n < 0 && errno == EINTR) continue;
            // End of file or a read error ends the thread; the joins below wait for this.
            if (n <= 0) return;
            std::lock_guard lock(zustand->sperre);
            zustand->err.append(puffer.data(), static_cast<std::size_t>(n));
            // Trimming only past twice the limit spares moving the tail on each read: 128 KiB held
            // plus 10 KiB read makes 138, so the first 74 go and 64 stay.
            if (zustand->err.size() > 2 * errBehalten)
                zustand->err.erase(0, zustand->err.size() - errBehalten);
        }
    });
}

DauerProzess::~DauerProzess() {
    schliessen();
}

void DauerProzess::schreiben(std::span<const std::uint8_t> bytes) {
    std::size_t weg = 0;
    while (weg < bytes.size()) {
        const ssize_t n = ::write(kind_->ein(), bytes.data() + weg, bytes.size() - weg);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::system_category(), "Schreiben an " + kind_->name());
        // A pipe may take only part of the bytes, so the next round goes on behind what was
        // accepted.
        weg += static_cast<std::size_t>(n);
    }
}

std::string DauerProzess::fehlerText() {
    // Joined before the text is taken, so the child's last words are in it.
    if (errLeser_.joinable()) errLeser_.join();
    std::lock_guard lock(zustand_->sperre);
    return Zeichen::ende(Zeichen::heilen(zustand_->err), 300);
}

Bytes DauerProzess::lesen(std::size_t n) {
    Bytes bytes(n);
    std::size_t da = 0;
    while (da < n) {
        const ssize_t r = ::read(kind_->aus(), bytes.data() + da, n - da);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw std::system_error(errno, std::system_category(), "Lesen von " + kind_->name());
        if (r == 0) {
            const std::int32_t code = kind_->warten();
            throw LaufFehler::programm(kind_->name(), code, fehlerText());
        }
        da += static_cast<std::size_t>(r);
    }
    return bytes;
}

void DauerProzess::schliessen() {
    if (geschlossen_) return;
    // Set before the work, so the destructor after an explicit close does nothing and `ende_` is
    // called at most once.
    geschlossen_ = true;
    kind_->einSchliessen();
    kind_->warten();
    if (errLeser_.joinable()) errLeser_.join();
    if (ende_) ende_();
}

}  // namespace quendira
