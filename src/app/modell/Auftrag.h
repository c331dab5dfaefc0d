#pragma once

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <QCoro/QCoroTask>

#include "app/modell/Uhr.h"

namespace quendira {

// Thrown into a job of the model when it resumes after the model is gone. It unwinds the job
// (and every job awaiting it) without touching the model; it derives from nothing, so no
// handler for the program's own errors catches it by mistake.
struct ModellWeg {};

// The guard that the model's jobs hold. While it lives, awaited work resumes its job on the
// main thread as usual; once `beenden` ran, every resume throws `ModellWeg`, and sleeping jobs
// are woken at once for that, so no suspended job outlives the model in memory.
class Wache {
public:
    Wache();
    ~Wache();  // calls beenden()
    Wache(const Wache&) = delete;
    Wache& operator=(const Wache&) = delete;

    void beenden();

    struct Zustand;
    std::shared_ptr<Zustand> zustand() const { return zustand_; }

private:
    std::shared_ptr<Zustand> zustand_;
};

struct Wache::Zustand {
    std::atomic<bool> lebt{true};  // read by the workers too
    std::atomic<int> offen{0};     // blocking calls started and not yet resumed; tests wait on it
    std::uint64_t naechster = 0;
    std::map<std::uint64_t, std::function<void()>> schlaefer;  // wakes a sleeping job early
};

namespace auftrag {

// Runs `arbeit` on a worker of the program's pool for blocking kit calls.
void imHintergrund(std::function<void()> arbeit);
// Resumes `job` on the main thread, from the event loop.
void aufHauptfaden(std::coroutine_handle<> job);
// Waits until no blocking call runs on the pool, at most `hoechstens`; for the end of the
// program and for tests.
bool leerlauf(std::chrono::milliseconds hoechstens);
// How many blocking calls the pool runs at once; tests fill it to hold a call in its queue.
int arbeiter();

}  // namespace auftrag

// Awaitable: a blocking kit call on a worker thread; the job continues on the main thread
// with its result, or with its exception.
template <typename T>
class Nebenbei {
public:
    Nebenbei(std::shared_ptr<Wache::Zustand> wache, std::function<T()> arbeit)
        : wache_(std::move(wache)), arbeit_(std::move(arbeit)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> job) {
        ++wache_->offen;
        auftrag::imHintergrund([this, job] {
            // A call still waiting for a worker when the model went is not begun: its parts
            // may be gone by now, and the job unwinds at its resume anyway.
            if (wache_->lebt) {
                try {
                    if constexpr (std::is_void_v<T>) {
                        arbeit_();
                    } else {
                        ergebnis_.emplace(arbeit_());
                    }
                } catch (...) {
                    fehler_ = std::current_exception();
                }
            }
            auftrag::aufHauptfaden(job);
        });
    }

    T await_resume() {
        --wache_->offen;
        if (!wache_->lebt) throw ModellWeg{};
        if (fehler_) std::rethrow_exception(fehler_);
        if constexpr (!std::is_void_v<T>) return std::move(*ergebnis_);
    }

private:
    struct Leer {};
    std::shared_ptr<Wache::Zustand> wache_;
    std::function<T()> arbeit_;
    std::conditional_t<std::is_void_v<T>, std::optional<Leer>, std::optional<T>> ergebnis_;
    std::exception_ptr fehler_;
};

// Awaitable: sleeps on the model's clock. Ends early (throwing `ModellWeg`) when the model goes.
class Schlaf {
public:
    Schlaf(std::shared_ptr<Wache::Zustand> wache, Uhr& uhr, Uhr::Dauer dauer);

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> job);
    void await_resume();

private:
    struct Inneres;
    std::shared_ptr<Inneres> innen_;  // shared so that a timer that fires late finds it gone
};

// A job that nobody awaits: runs until its first wait right away, the rest on the main thread.
// A `ModellWeg` ends it quietly; any other escaping error is logged, not lost.
void nebenher(QCoro::Task<> job);

}  // namespace quendira
