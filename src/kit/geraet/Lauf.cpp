#include "kit/geraet/Lauf.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "kit/Ablageort.h"
#include "kit/Datei.h"
#include "kit/Zeichen.h"

extern char** environ;

namespace quendira {

namespace fs = std::filesystem;

namespace {

// What a long-running child's standard error keeps for its error text: far more than the 300
// characters shown, so that the cut lands well inside the text.
constexpr std::size_t errBehalten = 64 * 1024;
constexpr std::size_t lesePuffer = 64 * 1024;

std::string fehlerText(int nummer) {
    return std::strerror(nummer);
}

bool ausfuehrbar(const fs::path& pfad) {
    std::error_code ec;
    return fs::is_regular_file(pfad, ec) && ::access(pfad.c_str(), X_OK) == 0;
}

void schliesse(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A descriptor that closes itself, for the few that live only inside one run.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { schliesse(fd); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Our process ignores SIGPIPE once for all (a write to a gone child then fails with EPIPE);
// the child gets the default back, as every ordinary program expects.
void sigpipeAus() {
    static std::once_flag einmal;
    std::call_once(einmal, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Pipe ends must not land on 0 to 2 of our own process (possible when those are closed), or
// the child's dup2 actions would overwrite one another.
int ueberDrei(int fd) {
    if (fd >= 3) return fd;
    const int neu = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int fehler = errno;
    ::close(fd);
    errno = fehler;
    return neu;
}

bool rohrPaar(int paar[2]) {
    if (::pipe2(paar, O_CLOEXEC) != 0) return false;
    paar[0] = ueberDrei(paar[0]);
    paar[1] = ueberDrei(paar[1]);
    if (paar[0] < 0 || paar[1] < 0) {
        const int fehler = errno;
        schliesse(paar[0]);
        schliesse(paar[1]);
        errno = fehler;
        return false;
    }
    return true;
}

std::int32_t abbilden(int status) {
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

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

std::optional<long> zahlAusDatei(const fs::path& pfad) {
    std::ifstream datei(pfad);
    long wert = 0;
    if (!(datei >> wert)) return std::nullopt;
    return wert;
}

// "0-3,5,8-11" as the kernel writes CPU lists.
std::optional<std::vector<int>> cpuListe(const std::string& text) {
    std::vector<int> cpus;
    std::stringstream teile(text);
    std::string teil;
    while (std::getline(teile, teil, ',')) {
        if (teil.empty() || teil == "\n") continue;
        const auto strich = teil.find('-');
        char* ende = nullptr;
        const long von = std::strtol(teil.c_str(), &ende, 10);
        if (ende == teil.c_str()) return std::nullopt;
        long bis = von;
        if (strich != std::string::npos) {
            const char* anfang = teil.c_str() + strich + 1;
            bis = std::strtol(anfang, &ende, 10);
            if (ende == anfang) return std::nullopt;
        }
        if (von < 0 || bis < von || bis - von > 65536) return std::nullopt;
        for (long c = von; c <= bis; ++c) cpus.push_back(static_cast<int>(c));
    }
    return cpus;
}

}  // namespace

// ---- Helfer ----

fs::path Helfer::url(const std::string& name) {
    if (const char* ordner = std::getenv("QUENDIRA_HELFER"); ordner != nullptr && *ordner != '\0') {
        return fs::path(ordner) / name;
    }
    std::error_code ec;
    const fs::path programm = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path daneben =
            (programm.parent_path() / ".." / "libexec" / "quendira" / name).lexically_normal();
        if (ausfuehrbar(daneben)) return daneben;
    }
    // Never a path relative to wherever the program was started.
    const fs::path heim = Ablageort::heim();
    if (heim.empty()) return fs::path("/nonexistent") / name;
    return heim / ".local" / "share" / "Quendira" / "vendor" / "bin" / name;
}

std::optional<int> Helfer::physischeKerne(const fs::path& cpuOrdner) {
    std::ifstream online(cpuOrdner / "online");
    std::string text;
    if (!std::getline(online, text)) return std::nullopt;
    const auto cpus = cpuListe(text);
    if (!cpus || cpus->empty()) return std::nullopt;
    std::set<std::pair<long, long>> kerne;
    for (int cpu : *cpus) {
        const fs::path topologie = cpuOrdner / ("cpu" + std::to_string(cpu)) / "topology";
        const auto paket = zahlAusDatei(topologie / "physical_package_id");
        const auto kern = zahlAusDatei(topologie / "core_id");
        if (!paket || !kern) return std::nullopt;
        kerne.emplace(*paket, *kern);
    }
    return static_cast<int>(kerne.size());
}

int Helfer::threadsAus(std::optional<int> physisch, int aktiv) {
    const int anzahl = (physisch && *physisch > 0) ? *physisch : aktiv;
    return std::clamp(anzahl, 1, 8);
}

namespace {

// A test harness's number in the environment, when it is one within [von, bis].
std::optional<int> testwert(const char* name, long von, long bis) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* ende = nullptr;
    const long zahl = std::strtol(text, &ende, 10);
    if (*ende != '\0' || zahl < von || zahl > bis) return std::nullopt;
    return static_cast<int>(zahl);
}

}  // namespace

int Helfer::nachrang() {
    return testwert("QUENDIRA_TEST_NACHRANG", 0, 19).value_or(10);
}

int Helfer::threads() {
    if (const auto test = testwert("QUENDIRA_TEST_THREADS", 1, 8)) return *test;
    cpu_set_t menge;
    CPU_ZERO(&menge);
    int aktiv = 0;
    if (::sched_getaffinity(0, sizeof(menge), &menge) == 0) aktiv = CPU_COUNT(&menge);
    if (aktiv <= 0) aktiv = static_cast<int>(std::thread::hardware_concurrency());
    return threadsAus(physischeKerne("/sys/devices/system/cpu"), aktiv);
}

// ---- LaufFehler ----

LaufFehler::LaufFehler(Fall fall, std::string name, std::int32_t code, std::string text,
                       const std::string& was)
    : std::runtime_error(was), fall_(fall), name_(std::move(name)), code_(code), text_(std::move(text)) {}

LaufFehler LaufFehler::fehlt(const fs::path& pfad) {
    return LaufFehler(Fall::fehlt, pfad.string(), 0, {}, "Programm fehlt: " + pfad.string());
}

LaufFehler LaufFehler::programm(std::string name, std::int32_t code, std::string text) {
    const std::string was = name + " endete mit " + std::to_string(code) + ": " + text;
    return LaufFehler(Fall::programm, std::move(name), code, std::move(text), was);
}

LaufFehler LaufFehler::abgebrochen() {
    return LaufFehler(Fall::abgebrochen, {}, 0, {}, "abgebrochen");
}

// ---- Rohr ----

Rohr::Rohr() : Rohr(Ablageort::wurzel()) {}

Rohr::Rohr(const fs::path& wurzel) {
    const fs::path arbeit = wurzel / "arbeit";
    ordner_ = arbeit / uuidText();
    Datei::ordnerAnlegen(ordner_);
    basis_ = ordner_ / "aus";
    const fs::path rohr = pfad();
    if (::mkfifo(rohr.c_str(), 0600) != 0 || ::chmod(rohr.c_str(), 0600) != 0) {
        const int fehler = errno;
        throw LaufFehler::programm("mkfifo", fehler, fehlerText(fehler));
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

// ---- Kind ----

Kind::Kind(const fs::path& programm, const std::vector<std::string>& argumente)
    : name_(programm.filename().string()) {
    int ein[2] = {-1, -1};
    int aus[2] = {-1, -1};
    int err[2] = {-1, -1};
    auto alleZu = [&] {
        for (int* paar : {ein, aus, err}) {
            schliesse(paar[0]);
            schliesse(paar[1]);
        }
    };
    if (!rohrPaar(ein) || !rohrPaar(aus) || !rohrPaar(err)) {
        const int fehler = errno;
        alleZu();
        throw LaufFehler::programm(name_, fehler, "pipe");
    }

    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    posix_spawn_file_actions_adddup2(&aktionen, ein[0], 0);
    posix_spawn_file_actions_adddup2(&aktionen, aus[1], 1);
    posix_spawn_file_actions_adddup2(&aktionen, err[1], 2);
    // Every descriptor above 2 is closed in the child, also those that another thread or a
    // library opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&aktionen, 3);

    posix_spawnattr_t attribute;
    posix_spawnattr_init(&attribute);
    sigset_t standard;
    sigemptyset(&standard);
    sigaddset(&standard, SIGPIPE);
    posix_spawnattr_setsigdefault(&attribute, &standard);
    sigset_t keine;
    sigemptyset(&keine);
    posix_spawnattr_setsigmask(&attribute, &keine);
    posix_spawnattr_setflags(&attribute, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> worte;
    worte.reserve(argumente.size() + 1);
    worte.push_back(programm.string());
    worte.insert(worte.end(), argumente.begin(), argumente.end());
    std::vector<char*> argv;
    for (auto& wort : worte) argv.push_back(wort.data());
    argv.push_back(nullptr);

    const int ergebnis = ::posix_spawn(&pid_, programm.c_str(), &aktionen, &attribute, argv.data(), environ);
    posix_spawn_file_actions_destroy(&aktionen);
    posix_spawnattr_destroy(&attribute);

    schliesse(ein[0]);
    schliesse(aus[1]);
    schliesse(err[1]);
    if (ergebnis != 0) {
        alleZu();
        pid_ = -1;
        throw LaufFehler::programm(name_, ergebnis, fehlerText(ergebnis));
    }
    ein_ = ein[1];
    aus_ = aus[0];
    err_ = err[0];
}

Kind::~Kind() {
    schliesse(ein_);
    schliesse(aus_);
    schliesse(err_);
}

void Kind::einSchliessen() {
    schliesse(ein_);
}

std::int32_t Kind::warten() {
    {
        std::lock_guard lock(sperre_);
        if (status_) return *status_;
    }
    // Wait without reaping, so that the id stays ours until the lock below is held.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(sperre_);
    if (status_) return *status_;
    int roh = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &roh, 0)) < 0 && errno == EINTR) {
    }
    status_ = r == pid_ ? abbilden(roh) : -1;
    return *status_;
}

void Kind::beenden() {
    std::lock_guard lock(sperre_);
    if (!status_ && pid_ > 0) ::kill(pid_, SIGTERM);
}

bool Kind::beendet() {
    std::lock_guard lock(sperre_);
    return status_.has_value();
}

// ---- Lauf ----

struct Lauf::Zustand {
    std::mutex sperre;
    std::vector<std::shared_ptr<Kind>> prozesse;
    bool abgebrochen = false;

    void vergessen(const Kind* kind) {
        std::lock_guard lock(sperre);
        std::erase_if(prozesse, [kind](const auto& p) { return p.get() == kind; });
    }
};

Lauf::Lauf() : zustand_(std::make_shared<Zustand>()) {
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
    for (const auto& kind : kopie) kind->beenden();
}

bool Lauf::abgebrochen() const {
    std::lock_guard lock(zustand_->sperre);
    return zustand_->abgebrochen;
}

std::shared_ptr<Kind> Lauf::anfangen(const fs::path& programm, const std::vector<std::string>& argumente) {
    if (!ausfuehrbar(programm)) throw LaufFehler::fehlt(programm);
    if (abgebrochen()) throw LaufFehler::abgebrochen();
    auto kind = std::make_shared<Kind>(programm, argumente);
    {
        std::unique_lock lock(zustand_->sperre);
        if (!zustand_->abgebrochen) {
            zustand_->prozesse.push_back(kind);
            return kind;
        }
    }
    kind->beenden();
    kind->warten();
    throw LaufFehler::abgebrochen();
}

LaufErgebnis Lauf::starten(const fs::path& programm, const std::vector<std::string>& argumente,
                           std::span<const std::uint8_t> eingabe, const Rohr* rohr, const Zeile& zeile) {
    // The pipe is opened before the child exists and without blocking: the child's open for
    // writing then never waits, and no reader can hang on a child that never opens it.
    Fd rohrFd;
    if (rohr != nullptr) {
        rohrFd.fd = ::open(rohr->pfad().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (rohrFd.fd < 0) {
            const int fehler = errno;
            throw LaufFehler::programm(rohr->pfad().filename().string(), fehler, fehlerText(fehler));
        }
    }
    const Fd ereignis(::eventfd(0, EFD_CLOEXEC));
    if (ereignis.fd < 0) {
        const int fehler = errno;
        throw LaufFehler::programm("eventfd", fehler, fehlerText(fehler));
    }

    const auto kind = anfangen(programm, argumente);

    std::jthread schreiber;
    if (eingabe.empty()) {
        kind->einSchliessen();
    } else {
        schreiber = std::jthread([kind, eingabe] {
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
    std::jthread warter([kind, fd = ereignis.fd] {
        kind->warten();
        const std::uint64_t eins = 1;
        [[maybe_unused]] const auto n = ::write(fd, &eins, sizeof(eins));
    });

    Bytes aus;
    Bytes err;
    Bytes roh;
    std::string zeilenPuffer;
    std::exception_ptr zeilenFehler;
    auto errStueck = [&](const std::uint8_t* daten, std::size_t n) {
        err.insert(err.end(), daten, daten + n);
        if (!zeile || zeilenFehler) return;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = static_cast<char>(daten[i]);
            if (c != '\r' && c != '\n') {
                zeilenPuffer += c;
                continue;
            }
            try {
                zeile(Zeichen::heilen(zeilenPuffer));
            } catch (...) {
                zeilenFehler = std::current_exception();
                return;
            }
            zeilenPuffer.clear();
        }
    };

    std::vector<std::uint8_t> puffer(lesePuffer);
    // Reads what is there; false at the end of the stream (or on an error).
    auto lese = [&](int& fd, Bytes* ziel, bool istErr) {
        const ssize_t n = ::read(fd, puffer.data(), puffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) return false;
        if (istErr) {
            errStueck(puffer.data(), static_cast<std::size_t>(n));
        } else {
            ziel->insert(ziel->end(), puffer.data(), puffer.data() + n);
        }
        return true;
    };

    int ausFd = kind->aus();
    int errFd = kind->err();
    bool ausOffen = true;
    bool errOffen = true;
    bool kindEnde = false;
    while (ausOffen || errOffen || !kindEnde) {
        std::vector<pollfd> warten;
        if (ausOffen) warten.push_back({ausFd, POLLIN, 0});
        if (errOffen) warten.push_back({errFd, POLLIN, 0});
        if (rohrFd.fd >= 0) warten.push_back({rohrFd.fd, POLLIN, 0});
        if (!kindEnde) warten.push_back({ereignis.fd, POLLIN, 0});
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
            } else if (w.fd == rohrFd.fd && rohrFd.fd >= 0) {
                // Before any writer came, poll reports nothing here; an end after a writer is the end.
                if (!lese(rohrFd.fd, &roh, false)) schliesse(rohrFd.fd);
            } else if (w.fd == ereignis.fd) {
                kindEnde = true;
                // The child has gone: what it wrote into the pipe is all there is.
                while (rohrFd.fd >= 0 && lese(rohrFd.fd, &roh, false)) {
                    pollfd rest{rohrFd.fd, POLLIN, 0};
                    if (::poll(&rest, 1, 0) <= 0) break;
                }
                schliesse(rohrFd.fd);
            }
        }
    }
    warter.join();
    if (schreiber.joinable()) schreiber.join();

    if (abgebrochen()) {
        zustand_->vergessen(kind.get());
        throw LaufFehler::abgebrochen();
    }
    zustand_->vergessen(kind.get());
    if (zeilenFehler) std::rethrow_exception(zeilenFehler);

    LaufErgebnis ergebnis;
    ergebnis.code = kind->warten();
    ergebnis.aus = Zeichen::heilen(std::string_view(reinterpret_cast<const char*>(aus.data()), aus.size()));
    ergebnis.err = Zeichen::heilen(std::string_view(reinterpret_cast<const char*>(err.data()), err.size()));
    if (!roh.empty()) ergebnis.rohr = std::move(roh);
    return ergebnis;
}

// ---- DauerProzess ----

struct DauerProzess::Zustand {
    std::mutex sperre;
    std::string err;
};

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

DauerProzess::DauerProzess(std::shared_ptr<Kind> kind, std::function<void()> ende)
    : kind_(std::move(kind)), ende_(std::move(ende)), zustand_(std::make_shared<Zustand>()) {
    errLeser_ = std::thread([fd = kind_->err(), zustand = zustand_] {
        std::vector<char> puffer(lesePuffer);
        for (;;) {
            const ssize_t n = ::read(fd, puffer.data(), puffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            std::lock_guard lock(zustand->sperre);
            zustand->err.append(puffer.data(), static_cast<std::size_t>(n));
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
        weg += static_cast<std::size_t>(n);
    }
}

std::string DauerProzess::fehlerText() {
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
    geschlossen_ = true;
    kind_->einSchliessen();
    kind_->warten();
    if (errLeser_.joinable()) errLeser_.join();
    if (ende_) ende_();
}

}  // namespace quendira
