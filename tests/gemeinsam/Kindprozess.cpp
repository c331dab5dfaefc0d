/*
 * Ends a process politely, then by force, and polls for its end because it may not be a child.
 */
#include "gemeinsam/Kindprozess.h"

#include <sys/wait.h>

#include <cerrno>

#include "gemeinsam/Warten.h"

namespace quendira::test {

namespace {

bool beendet(pid_t pid, std::optional<int>& status) {
    int s = 0;
    const pid_t r = ::waitpid(pid, &s, WNOHANG);
    if (r == pid) {
        status = s;
        return true;
    }
    // ECHILD: not a child of ours, or one already reaped, so signal 0 asks whether the process can
    // still be reached.
    return r < 0 && errno == ECHILD && ::kill(pid, 0) != 0;
}

}  // namespace

std::optional<int> anhalten(pid_t pid, std::chrono::milliseconds frist) {
    std::optional<int> status;
    // kill() would take 0 or -1 as a whole group of processes.
    if (pid <= 0) return status;
    ::kill(pid, SIGTERM);
    if (bisWahr([&] { return beendet(pid, status); }, frist)) return status;
    ::kill(pid, SIGKILL);
    bisWahr([&] { return beendet(pid, status); }, std::chrono::seconds(10));
    return status;
}

}  // namespace quendira::test
