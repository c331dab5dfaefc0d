#pragma once

#include <sys/types.h>

#include <vector>

namespace quendira::test {

// Busy loops beside a test, one per CPU the test may run on, each in a session of its own, as
// desktop programs run: the scheduler then gives every loop as much of a CPU as the whole
// session of the test with its program and sound server, which is what a busy desktop does to
// a recording (loops in the test's own session share its group and barely slow it). Ended by
// pid when the object goes.
class Lastschleifen {
public:
    Lastschleifen();
    ~Lastschleifen();
    Lastschleifen(const Lastschleifen&) = delete;
    Lastschleifen& operator=(const Lastschleifen&) = delete;

private:
    std::vector<pid_t> pids_;
};

}  // namespace quendira::test
