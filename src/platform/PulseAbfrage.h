#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

struct pa_context;
struct pa_mainloop;

namespace quendira {

// One blocking question to the sound server, with a deadline for the whole of it: connect, ask,
// wait for the answers. It runs its own (unthreaded) main loop on the caller's thread in short
// steps, so that a server that never answers costs at most the deadline; the callbacks of a
// request run inside `laufen` on that thread, so what they fill needs no lock. Call it off the
// main thread. The recorder's long-lived streams use PulseTon's threaded loop instead.
class PulseAbfrage {
public:
    // Connects to `server` (the default one without it, never spawning one) and waits until the
    // context is ready, at most until `frist` from now.
    PulseAbfrage(const std::optional<std::string>& server, const char* name, std::chrono::milliseconds frist);
    ~PulseAbfrage();

    PulseAbfrage(const PulseAbfrage&) = delete;
    PulseAbfrage& operator=(const PulseAbfrage&) = delete;

    bool bereit() const { return bereit_; }
    pa_context* kontext() const { return kontext_; }  // for the requests; valid while bereit()

    // Runs the loop until `fertig` holds; false at the deadline or when the connection breaks.
    bool laufen(const std::function<bool()>& fertig);

private:
    std::chrono::steady_clock::time_point bis_;
    pa_mainloop* schleife_ = nullptr;
    pa_context* kontext_ = nullptr;
    bool bereit_ = false;
};

}  // namespace quendira
