#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/modell/Uhr.h"

namespace quendira {

// A clock that only moves when the test says so. `vorstellen` walks time forward and fires
// every timer that falls due on the way, in order of due time (equal times in order of
// creation), with the clock standing at the timer's due time while it runs.
class TestUhr : public Uhr {
public:
    explicit TestUhr(std::chrono::system_clock::time_point start =
                         std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));

    std::chrono::system_clock::time_point jetzt() const override;
    std::chrono::nanoseconds monoton() const override;
    std::unique_ptr<Wecker> wiederholen(Dauer abstand, Dauer toleranz, std::function<void()> tick) override;
    std::unique_ptr<Wecker> einmal(Dauer nach, std::function<void()> dann) override;

    // `zwischendurch` runs after every fired timer (e.g. to let the Qt loop deliver the work
    // that the tick started), so jobs of one tick finish before the next tick.
    void vorstellen(Dauer dauer, const std::function<void()>& zwischendurch = {});

    std::size_t laufendeWecker() const { return wecker_.size(); }

private:
    struct Eintrag {
        Dauer faellig;
        Dauer abstand;  // zero for a one-shot timer
        std::shared_ptr<std::function<void()>> dann;
    };
    class TestWecker;

    std::chrono::system_clock::time_point start_;
    Dauer stand_{0};
    std::uint64_t naechsteNummer_ = 0;
    std::map<std::uint64_t, Eintrag> wecker_;
};

}  // namespace quendira
