#include "kit/geraet/Lauf.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "kit/Deskriptor.h"
#include "kit/Zeichen.h"
#include "kit/geraet/Helfer.h"
#include "kit/geraet/Rohr.h"

namespace quendira {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t lesePuffer = 64 * 1024;

// Our process ignores SIGPIPE once for all (a write to a gone child then fails with EPIPE);
// the child gets the default back, as every ordinary program expects.
void sigpipeAus() {
    static std::once_flag einmal;
    std::call_once(einmal, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// The pipe is opened before the child exists and without blocking: the child's open for writing
// then never waits, and no reader can hang on a child that never opens it. -1 without a pipe.
int rohrOeffnen(const Rohr* rohr) {
    if (rohr == nullptr) return -1;
    const int fd = ::open(rohr->pfad().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int fehler = errno;
        throw LaufFehler::programm(rohr->pfad().filename().string(), fehler, std::strerror(fehler));
    }
    return fd;
}

// Writes the input on a thread of its own, so that a child that writes before it reads cannot
// block on us; without input the child's standard input is closed at once.
std::jthread eingeben(const std::shared_ptr<Kind>& kind, std::span<const std::uint8_t> eingabe) {
    if (eingabe.empty()) {
        kind->einSchliessen();
        return {};
    }
    return std::jthread([kind, eingabe] {
        std::size_t weg = 0;
        while (weg < eingabe.size()) {
            const ssize_t n = ::write(kind->ein(), eingabe.data() + weg, eingabe.size() - weg);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the child has gone or closed its input: nothing more to do
            weg += static_cast<std::size_t>(n);
        }
        kind->einSchliessen();
    });
}

std::string alsText(const Bytes& bytes) {
    return Zeichen::heilen(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The collected output of one run: standard output, standard error (also line by line to the
// callback) and what the child wrote into the named pipe.
class Sammler {
public:
    explicit Sammler(const Lauf::Zeile& zeile) : zeile_(zeile), puffer_(lesePuffer) {}

    // The runner's poll loop: reads every stream to its end, until the child has gone as well
    // (`ereignis` turns readable). The pipe is closed once the child has gone.
    void sammeln(int ausFd, int errFd, Deskriptor& rohrFd, int ereignis) {
        bool ausOffen = true;
        bool errOffen = true;
        bool kindEnde = false;
        while (ausOffen || errOffen || !kindEnde) {
            std::vector<pollfd> warten;
            if (ausOffen) warten.push_back({ausFd, POLLIN, 0});
            if (errOffen) warten.push_back({errFd, POLLIN, 0});
            if (rohrFd.get() >= 0) warten.push_back({rohrFd.get(), POLLIN, 0});
            if (!kindEnde) warten.push_back({ereignis, POLLIN, 0});
            if (::poll(warten.data(), warten.size(), -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (const auto& w : warten) {
                if (w.revents == 0) continue;
                if (w.fd == ausFd && ausOffen) {
                    ausOffen = lese(ausFd, &aus, false);
                } else if (w.fd == errFd && errOffen) {
                    errOffen = lese(errFd, nullptr, true);
                } else if (w.fd == rohrFd.get() && rohrFd.get() >= 0) {
                    // Before any writer came, poll reports nothing here; an end after a writer is the end.
                    if (!lese(rohrFd.get(), &roh, false)) rohrFd.schliessen();
                } else if (w.fd == ereignis) {
                    kindEnde = true;
                    restDesRohrs(rohrFd);
                }
            }
        }
    }

    Bytes aus;
    Bytes err;
    Bytes roh;
    std::exception_ptr zeilenFehler;  // what the line callback threw; no line goes to it after

private:
    // The child has gone: what it wrote into the pipe is all there is.
    void restDesRohrs(Deskriptor& rohrFd) {
        while (rohrFd.get() >= 0 && lese(rohrFd.get(), &roh, false)) {
            pollfd rest{rohrFd.get(), POLLIN, 0};
            if (::poll(&rest, 1, 0) <= 0) break;
        }
        rohrFd.schliessen();
    }

    // Reads what is there; false at the end of the stream (or on an error).
    bool lese(int fd, Bytes* ziel, bool istErr) {
        const ssize_t n = ::read(fd, puffer_.data(), puffer_.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) return false;
        if (istErr) {
            errStueck(puffer_.data(), static_cast<std::size_t>(n));
        } else {
            ziel->insert(ziel->end(), puffer_.data(), puffer_.data() + n);
        }
        return true;
    }

    void errStueck(const std::uint8_t* daten, std::size_t n) {
        err.insert(err.end(), daten, daten + n);
        if (!zeile_ || zeilenFehler) return;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = static_cast<char>(daten[i]);
            if (c != '\r' && c != '\n') {
                zeilenPuffer_ += c;
                continue;
            }
            try {
                zeile_(Zeichen::heilen(zeilenPuffer_));
            } catch (...) {
                zeilenFehler = std::current_exception();
                return;
            }
            zeilenPuffer_.clear();
        }
    }

    const Lauf::Zeile& zeile_;
    std::string zeilenPuffer_;
    std::vector<std::uint8_t> puffer_;
};

}  // namespace

struct Lauf::Zustand {
    explicit Zustand(std::chrono::milliseconds frist) : gnadenfrist(frist) {}

    const std::chrono::milliseconds gnadenfrist;
    std::mutex sperre;
    std::vector<std::shared_ptr<Kind>> prozesse;
    bool abgebrochen = false;

    void vergessen(const Kind* kind) {
        std::lock_guard lock(sperre);
        std::erase_if(prozesse, [kind](const auto& p) { return p.get() == kind; });
    }
};

Lauf::Lauf(std::chrono::milliseconds gnadenfrist) : zustand_(std::make_shared<Zustand>(gnadenfrist)) {
    sigpipeAus();
}

Lauf::~Lauf() = default;

void Lauf::abbrechen() {
    std::vector<std::shared_ptr<Kind>> kopie;
    {
        std::lock_guard lock(zustand_->sperre);
        zustand_->abgebrochen = true;
        kopie = zustand_->prozesse;
    }
    for (const auto& kind : kopie) kind->beenden(zustand_->gnadenfrist);
}

bool Lauf::abgebrochen() const {
    std::lock_guard lock(zustand_->sperre);
    return zustand_->abgebrochen;
}

std::shared_ptr<Kind> Lauf::anfangen(const fs::path& programm, const std::vector<std::string>& argumente) {
    if (!Helfer::ausfuehrbar(programm)) throw LaufFehler::fehlt(programm);
    if (abgebrochen()) throw LaufFehler::abgebrochen();
    auto kind = std::make_shared<Kind>(programm, argumente);
    {
        std::unique_lock lock(zustand_->sperre);
        if (!zustand_->abgebrochen) {
            zustand_->prozesse.push_back(kind);
            return kind;
        }
    }
    kind->beenden(zustand_->gnadenfrist);
    kind->warten();
    throw LaufFehler::abgebrochen();
}

LaufErgebnis Lauf::starten(const fs::path& programm, const std::vector<std::string>& argumente,
                           std::span<const std::uint8_t> eingabe, const Rohr* rohr, const Zeile& zeile) {
    Deskriptor rohrFd(rohrOeffnen(rohr));
    const Deskriptor ereignis(::eventfd(0, EFD_CLOEXEC));
    if (ereignis.get() < 0) {
        const int fehler = errno;
        throw LaufFehler::programm("eventfd", fehler, std::strerror(fehler));
    }

    const auto kind = anfangen(programm, argumente);
    std::jthread schreiber = eingeben(kind, eingabe);
    std::jthread warter([kind, fd = ereignis.get()] {
        kind->warten();
        const std::uint64_t eins = 1;
        [[maybe_unused]] const auto n = ::write(fd, &eins, sizeof(eins));
    });
    Sammler sammler(zeile);
    sammler.sammeln(kind->aus(), kind->err(), rohrFd, ereignis.get());
    warter.join();
    if (schreiber.joinable()) schreiber.join();

    if (abgebrochen()) {
        zustand_->vergessen(kind.get());
        throw LaufFehler::abgebrochen();
    }
    zustand_->vergessen(kind.get());
    if (sammler.zeilenFehler) std::rethrow_exception(sammler.zeilenFehler);

    LaufErgebnis ergebnis;
    ergebnis.code = kind->warten();
    ergebnis.aus = alsText(sammler.aus);
    ergebnis.err = alsText(sammler.err);
    if (!sammler.roh.empty()) ergebnis.rohr = std::move(sammler.roh);
    return ergebnis;
}

std::unique_ptr<DauerProzess> Lauf::dauerhaft(const fs::path& programm,
                                              const std::vector<std::string>& argumente) {
    auto kind = anfangen(programm, argumente);
    std::weak_ptr<Zustand> lauf = zustand_;
    const Kind* roh = kind.get();
    auto ende = [lauf, roh] {
        if (auto zustand = lauf.lock()) zustand->vergessen(roh);
    };
    return std::unique_ptr<DauerProzess>(new DauerProzess(std::move(kind), std::move(ende)));
}

}  // namespace quendira
