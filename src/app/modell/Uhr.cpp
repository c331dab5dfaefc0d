/*
 * Supplies the real wall clock, the sleep-counting clock and timers. Both kinds of timer come back
 * as one wrapper that owns a running QTimer, so whoever holds the pointer holds the timer, and the
 * callback comes only while the creating thread runs an event loop.
 */
#include "app/modell/Uhr.h"

#include <time.h>

#include <QTimer>

namespace quendira {

namespace {

class QtWecker : public Uhr::Wecker {
public:
    QtWecker(Uhr::Dauer abstand, bool wiederholt, Qt::TimerType art, std::function<void()> dann) {
        zeitgeber_.setSingleShot(!wiederholt);
        zeitgeber_.setTimerType(art);
        zeitgeber_.setInterval(abstand);
        // With the timer as context object too, the connection ends together with it and no call
        // outlives the Wecker.
        QObject::connect(&zeitgeber_, &QTimer::timeout, &zeitgeber_, std::move(dann));
        zeitgeber_.start();
    }

private:
    QTimer zeitgeber_;
};

}  // namespace

std::chrono::system_clock::time_point SystemUhr::jetzt() const {
    return std::chrono::system_clock::now();
}

std::chrono::nanoseconds SystemUhr::monoton() const {
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Only whether the tolerance is above zero counts: 0 ms gives a precise timer, 1 ms and 500 ms
// both give a coarse one.
std::unique_ptr<Uhr::Wecker> SystemUhr::wiederholen(Dauer abstand, Dauer toleranz,
                                                    std::function<void()> tick) {
    // A coarse timer may shift by up to 5 % of its interval, which stays within the tolerance.
    auto art = toleranz.count() > 0 ? Qt::CoarseTimer : Qt::PreciseTimer;
    return std::make_unique<QtWecker>(abstand, true, art, std::move(tick));
}

std::unique_ptr<Uhr::Wecker> SystemUhr::einmal(Dauer nach, std::function<void()> dann) {
    return std::make_unique<QtWecker>(nach, false, Qt::PreciseTimer, std::move(dann));
}

}  // namespace quendira
