#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <optional>

namespace quendira::test {

// Called in every child that a test starts, between fork and exec (async-signal-safe only): the
// child is killed when the thread that forked it ends. A test program that aborts (a failed check
// of a debug build, a sanitizer report) would otherwise leave its services running with ctest's
// output pipe open, and ctest waits for that pipe until its time limit. `elter` is getpid() taken
// before the fork, so that a parent that died before the prctl is noticed too. The setting is
// cleared by a change of user or group: call it after setresuid/setresgid.
inline void mitDemTestEnden(pid_t elter) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != elter) ::_exit(127);
}

// Stops a process as a session's end would: SIGTERM, at most `frist` to end, then SIGKILL. A child
// of ours is reaped and its wait status returned; another process (a daemon that forked away)
// counts as ended once it cannot be signalled any more, and gives no status.
std::optional<int> anhalten(pid_t pid, std::chrono::milliseconds frist);

}  // namespace quendira::test
