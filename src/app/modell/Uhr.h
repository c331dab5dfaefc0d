#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace quendira {

// The model's clock: wall time, a monotonic time and timers. Injected so that tests step
// time by hand and the timer rules of minutes run in milliseconds. The real clock runs its
// timers on the Qt main loop, so every tick arrives on the main thread.
class Uhr {
public:
    using Dauer = std::chrono::milliseconds;

    // A running timer; destroying it cancels it, also from within its own callback.
    class Wecker {
    public:
        virtual ~Wecker() = default;
    };

    virtual ~Uhr() = default;

    virtual std::chrono::system_clock::time_point jetzt() const = 0;
    // Counts also while the computer sleeps where the system offers that (CLOCK_BOOTTIME).
    virtual std::chrono::nanoseconds monoton() const = 0;

    // Calls `tick` every `abstand`; the first call comes one interval after the start.
    // `toleranz` lets the system bundle wake-ups (it may fire that much late).
    virtual std::unique_ptr<Wecker> wiederholen(Dauer abstand, Dauer toleranz,
                                                std::function<void()> tick) = 0;
    // Calls `dann` once after `nach`; the cancellable sleep of the model's jobs is built on it.
    virtual std::unique_ptr<Wecker> einmal(Dauer nach, std::function<void()> dann) = 0;
};

// The clock of the running program: system time, CLOCK_BOOTTIME and QTimer.
class SystemUhr : public Uhr {
public:
    std::chrono::system_clock::time_point jetzt() const override;
    std::chrono::nanoseconds monoton() const override;
    std::unique_ptr<Wecker> wiederholen(Dauer abstand, Dauer toleranz, std::function<void()> tick) override;
    std::unique_ptr<Wecker> einmal(Dauer nach, std::function<void()> dann) override;
};

}  // namespace quendira
