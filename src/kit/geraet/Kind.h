#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/Deskriptor.h"

namespace quendira {

// What a child reads and writes through its pipes.
using Bytes = std::vector<std::uint8_t>;

// One started child with the parent's ends of its three pipes. It gets the environment of
// `Helfer::umgebung` and no other descriptor, and the broken-pipe signal back at its default (the
// runner `Lauf` ignores it in our process, so that a write to a child that has gone fails with
// EPIPE instead of ending the program). A failure to start gives `LaufFehler::programm`.
// Components start children only through `Lauf`, which can cancel them.
class Kind {
public:
    Kind(const std::filesystem::path& programm, const std::vector<std::string>& argumente);
    ~Kind();
    Kind(const Kind&) = delete;
    Kind& operator=(const Kind&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& name() const { return name_; }
    int ein() const { return ein_.get(); }
    int aus() const { return aus_.get(); }
    int err() const { return err_.get(); }
    void einSchliessen();

    // Waits for the end and returns 0..255 or 128 + signal; later calls return the stored code.
    std::int32_t warten();
    // Sends SIGTERM unless the child has been reaped, and SIGKILL when it is still there after
    // `frist` (or when this object goes first): a child that ignores SIGTERM must not hold its
    // waiters for ever. Reaping happens under the same lock, so no signal can ever reach another
    // process that got the id meanwhile.
    void beenden(std::chrono::milliseconds frist);
    bool beendet();

private:
    pid_t pid_ = -1;
    std::string name_;
    Deskriptor ein_;
    Deskriptor aus_;
    Deskriptor err_;
    std::mutex sperre_;
    std::condition_variable_any geerntet_;  // `status_` was set
    std::optional<std::int32_t> status_;
    std::jthread waechter_;  // after the first `beenden`; last, so that it ends before the rest
};

}  // namespace quendira
