#pragma once

#include <pulse/mainloop.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quendira {

// A PulseAudio main loop on a thread of its own, used like pa_threaded_mainloop (lock, wait,
// signal), that takes the server's deliveries in rounds at most every `runde` seconds, so the
// thread wakes about ten times a second. Behind a
// low-latency player PulseAudio sends a monitor's audio every 5 ms, whatever fragment size the
// stream asked for; answering each delivery on its own costs a wake-up, a poll and a context
// switch, several times what reading the audio costs. Between two rounds the deliveries wait in
// the connection; a round then reads everything there is, over as many passes through the loop
// as the connection needs (a plain socket hands over one message per pass). While another thread
// holds the lock (a stream being set up, a request and its answer), and right after it made a
// request, the loop does not wait, so starting and rebuilding never wait.
class PulseSchleife {
public:
    static constexpr double runde = 0.1;

    // Throws RekorderFehler "PulseAudio starten" when no loop can be made.
    PulseSchleife();
    ~PulseSchleife();  // stops and joins the thread when it still runs

    PulseSchleife(const PulseSchleife&) = delete;
    PulseSchleife& operator=(const PulseSchleife&) = delete;

    pa_mainloop_api* api() { return pa_mainloop_get_api(schleife_); }

    // From other threads only; the lock is recursive.
    void sperren();
    void entsperren();
    // With the lock held once: until a callback signals.
    void warten();
    // In a callback: wakes the threads in warten().
    void signal() { bedingung_.notify_all(); }
    // Stops the thread; without the lock. Afterwards the context may be taken apart here.
    void anhalten();

private:
    static int abfragen(pollfd* fds, unsigned long anzahl, int frist, void* selbst);
    void laufen();

    pa_mainloop* schleife_ = nullptr;
    std::recursive_mutex sperre_;
    std::condition_variable_any bedingung_;
    std::thread faden_;
    std::atomic<bool> ende_{false};
    std::atomic<int> eilig_{0};             // other threads holding or waiting for the lock
    std::atomic<bool> angestossen_{false};  // another thread made a request since the last round
    std::mutex weckSperre_;                 // for the wait between two rounds
    std::condition_variable wecker_;
    bool leeren_ = false;      // a round is reading what there is
    double leerenSeit_ = 0.0;  // since when
    double ruhigSeit_ = 0.0;   // when the last round had read everything
};

}  // namespace quendira
