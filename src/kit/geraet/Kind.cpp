/*
 * Starts a program with its standard streams on three pipes, then waits for it or ends it. The
 * constructor gives the child its pipe ends and keeps the opposite ones, which the caller reads
 * and writes. From then on `status_`, guarded by `sperre_`, decides everything: `warten` sets it
 * when it reaps, and `beenden` and its watcher thread send signals only while it is empty.
 */
#include "kit/geraet/Kind.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "kit/Protokoll.h"
#include "kit/geraet/Helfer.h"
#include "kit/geraet/LaufFehler.h"

namespace quendira {

namespace fs = std::filesystem;

namespace {

// Pipe ends must not land on 0 to 2 of our own process (possible when those are closed), or
// the child's dup2 actions would overwrite one another.
int ueberDrei(int fd) {
    if (fd >= 3) return fd;
    const int neu = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // `close` may overwrite errno, so the reason for a failed `fcntl` is kept across it.
    const int fehler = errno;
    ::close(fd);
    errno = fehler;
    return neu;
}

struct Rohrpaar {
    Deskriptor lesen;
    Deskriptor schreiben;
};

bool rohrPaar(Rohrpaar& paar) {
    int enden[2];
    if (::pipe2(enden, O_CLOEXEC) != 0) return false;
    // Both ends are handed to a `Deskriptor` before either is checked, so a failed duplicate of
    // the first does not leave the second as a bare number.
    paar.lesen = Deskriptor(ueberDrei(enden[0]));
    paar.schreiben = Deskriptor(ueberDrei(enden[1]));
    return paar.lesen.get() >= 0 && paar.schreiben.get() >= 0;
}

// Exit code 3 stays 3, and an end by SIGKILL (9) becomes 137.
std::int32_t abbilden(int status) {
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

}  // namespace

Kind::Kind(const fs::path& programm, const std::vector<std::string>& argumente)
    : name_(programm.filename().string()) {
    Rohrpaar ein, aus, err;
    if (!rohrPaar(ein) || !rohrPaar(aus) || !rohrPaar(err)) throw LaufFehler::programm(name_, errno, "pipe");

    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    // The copies made by `dup2` lack the close-on-exec flag, so 0 to 2 stay open in the new
    // program.
    posix_spawn_file_actions_adddup2(&aktionen, ein.lesen.get(), 0);
    posix_spawn_file_actions_adddup2(&aktionen, aus.schreiben.get(), 1);
    posix_spawn_file_actions_adddup2(&aktionen, err.schreiben.get(), 2);
    // Every descriptor above 2 is closed in the child, also those that another thread or a
    // library opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&aktionen, 3);

    posix_spawnattr_t attribute;
    posix_spawnattr_init(&attribute);
    sigset_t standard;
    sigemptyset(&standard);
    sigaddset(&standard, SIGPIPE);
    posix_spawnattr_setsigdefault(&attribute, &standard);
    // The child would inherit the signal mask of the calling thread; with SIGTERM blocked there,
    // `beenden` would have to wait for its SIGKILL.
    sigset_t keine;
    sigemptyset(&keine);
    posix_spawnattr_setsigmask(&attribute, &keine);
    // Without these flags the two sets above have no effect.
    posix_spawnattr_setflags(&attribute, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> worte;
    worte.reserve(argumente.size() + 1);
    worte.push_back(programm.string());
    worte.insert(worte.end(), argumente.begin(), argumente.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `worte`, which must neither change nor move until the
    // spawn is done.
    for (auto& wort : worte) argv.push_back(wort.data());
    argv.push_back(nullptr);
    auto umgebung = Helfer::umgebung();
    std::vector<char*> envp;
    for (auto& eintrag : umgebung) envp.push_back(eintrag.data());
    envp.push_back(nullptr);

    // `posix_spawn` returns the error number itself, so errno is not consulted.
    const int ergebnis =
        ::posix_spawn(&pid_, programm.c_str(), &aktionen, &attribute, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&aktionen);
    posix_spawnattr_destroy(&attribute);

    // As long as we held the child's writing ends, reading `aus_` and `err_` would never reach an
    // end of stream.
    ein.lesen.schliessen();
    aus.schreiben.schliessen();
    err.schreiben.schliessen();
    if (ergebnis != 0) {
        pid_ = -1;
        throw LaufFehler::programm(name_, ergebnis, std::strerror(ergebnis));
    }
    ein_ = std::move(ein.schreiben);
    aus_ = std::move(aus.lesen);
    err_ = std::move(err.lesen);
}

// The pipes close first, as before any SIGKILL from the watcher, which ends with its member.
Kind::~Kind() {
    ein_.schliessen();
    aus_.schliessen();
    err_.schliessen();
}

void Kind::einSchliessen() {
    ein_.schliessen();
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
    // Several threads may get past `waitid` for the same child; the first to take the lock reaps,
    // the others return its result.
    std::lock_guard lock(sperre_);
    if (status_) return *status_;
    int roh = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &roh, 0)) < 0 && errno == EINTR) {
    }
    // A failed `waitpid` is stored as -1 too, so later calls return instead of waiting again.
    status_ = r == pid_ ? abbilden(roh) : -1;
    geerntet_.notify_all();
    return *status_;
}

void Kind::beenden(std::chrono::milliseconds frist) {
    std::lock_guard lock(sperre_);
    if (status_ || pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // A repeated call sends SIGTERM again, but the first watcher and its deadline stay.
    if (waechter_.joinable()) return;
    waechter_ = std::jthread([this, frist](std::stop_token halt) {
        std::unique_lock lock(sperre_);
        // The wait gives up the lock, so `warten` can reap meanwhile. It yields false at the
        // deadline and also on the stop request from the destructor of `waechter_`; in both cases
        // the child is unreaped and gets SIGKILL.
        if (geerntet_.wait_for(lock, halt, frist, [this] { return status_.has_value(); })) return;
        ::kill(pid_, SIGKILL);
        Protokoll::schreibe("Lauf: " + name_ + " endete nicht auf SIGTERM, nach " +
                            std::to_string(frist.count()) + " ms SIGKILL");
    });
}

// A child that has exited but was not yet reaped by `warten` still counts as running.
bool Kind::beendet() {
    std::lock_guard lock(sperre_);
    return status_.has_value();
}

}  // namespace quendira
