/*
 * Fixes one deadline at construction, and the wait for the connection and later calls of laufen
 * all draw on it. A failed step leaves bereit_ false instead of throwing, and the destructor
 * releases whatever was created by then.
 */
#include "platform/PulseAbfrage.h"

#include <pulse/pulseaudio.h>

namespace quendira {

PulseAbfrage::PulseAbfrage(const std::optional<std::string>& server, const char* name,
                           std::chrono::milliseconds frist)
    : bis_(std::chrono::steady_clock::now() + frist), schleife_(pa_mainloop_new()) {
    if (!schleife_) return;
    kontext_ = pa_context_new(pa_mainloop_get_api(schleife_), name);
    if (!kontext_ ||
        pa_context_connect(kontext_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return;
    bereit_ = laufen([this] { return pa_context_get_state(kontext_) == PA_CONTEXT_READY; });
}

PulseAbfrage::~PulseAbfrage() {
    if (kontext_) {
        // The context goes before the loop, because it works through the loop's API.
        pa_context_disconnect(kontext_);
        pa_context_unref(kontext_);
    }
    if (schleife_) pa_mainloop_free(schleife_);
}

bool PulseAbfrage::laufen(const std::function<bool()>& fertig) {
    if (!kontext_) return false;
    // Tested before state and time, so a result already there counts even after the deadline.
    while (!fertig()) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(kontext_))) return false;
        if (std::chrono::steady_clock::now() >= bis_) return false;
        // Short steps, so that the deadline holds even when the server never answers.
        if (pa_mainloop_prepare(schleife_, 50'000) < 0 || pa_mainloop_poll(schleife_) < 0 ||
            pa_mainloop_dispatch(schleife_) < 0)
            return false;
    }
    return true;
}

}  // namespace quendira
