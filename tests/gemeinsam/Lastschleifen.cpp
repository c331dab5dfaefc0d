/*
 * Forks one endless busy child per allowed CPU and keeps its pid until the destructor kills and
 * reaps it.
 */
#include "gemeinsam/Lastschleifen.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quendira::test {

Lastschleifen::Lastschleifen() {
    cpu_set_t erlaubt;
    CPU_ZERO(&erlaubt);
    const int anzahl = sched_getaffinity(0, sizeof erlaubt, &erlaubt) == 0 ? CPU_COUNT(&erlaubt) : 1;
    for (int i = 0; i < anzahl; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            // The empty asm counts as a side effect, so the compiler may not drop the loop.
            for (;;) asm volatile("");
        }
        if (pid > 0) pids_.push_back(pid);
    }
}

Lastschleifen::~Lastschleifen() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
}

}  // namespace quendira::test
