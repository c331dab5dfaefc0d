/*
 * Moves time only in vorstellen, which jumps stand_ from one due timer to the next and runs its
 * callback. wiederholen and einmal enter timers in wecker_ under rising numbers and return a
 * handle whose destructor removes the entry, so the clock must outlive its handles.
 */
#include "gemeinsam/TestUhr.h"

namespace quendira {

class TestUhr::TestWecker : public Uhr::Wecker {
public:
    TestWecker(TestUhr& uhr, std::uint64_t nummer) : uhr_(uhr), nummer_(nummer) {}
    ~TestWecker() override { uhr_.wecker_.erase(nummer_); }

private:
    TestUhr& uhr_;
    std::uint64_t nummer_;
};

TestUhr::TestUhr(std::chrono::system_clock::time_point start) : start_(start) {}

std::chrono::system_clock::time_point TestUhr::jetzt() const {
    return start_ + stand_;
}

std::chrono::nanoseconds TestUhr::monoton() const {
    return stand_ + std::chrono::hours(1);
}

std::unique_ptr<Uhr::Wecker> TestUhr::wiederholen(Dauer abstand, Dauer, std::function<void()> tick) {
    auto nummer = naechsteNummer_++;
    wecker_[nummer] = {stand_ + abstand, abstand, std::make_shared<std::function<void()>>(std::move(tick))};
    return std::make_unique<TestWecker>(*this, nummer);
}

std::unique_ptr<Uhr::Wecker> TestUhr::einmal(Dauer nach, std::function<void()> dann) {
    auto nummer = naechsteNummer_++;
    wecker_[nummer] = {stand_ + nach, Dauer(0), std::make_shared<std::function<void()>>(std::move(dann))};
    return std::make_unique<TestWecker>(*this, nummer);
}

void TestUhr::vorstellen(Dauer dauer, const std::function<void()>& zwischendurch) {
    const Dauer ziel = stand_ + dauer;
    for (;;) {
        auto naechster = wecker_.end();
        for (auto it = wecker_.begin(); it != wecker_.end(); ++it) {
            if (it->second.faellig > ziel) continue;
            // The map runs by number and the comparison is strict, so the timer created first wins
            // a tie.
            if (naechster == wecker_.end() || it->second.faellig < naechster->second.faellig) naechster = it;
        }
        if (naechster == wecker_.end()) break;
        stand_ = naechster->second.faellig;
        auto dann = naechster->second.dann;  // the timer may be cancelled while it runs
        // The entry is updated before the callback, which may destroy its handle and leave
        // naechster invalid. With an interval of 10, a step of 25 from 0 fires at 10 and 20.
        if (naechster->second.abstand.count() > 0) {
            naechster->second.faellig += naechster->second.abstand;
        } else {
            // A fired one-shot timer stays in the map, and in laufendeWecker, until its handle
            // goes.
            naechster->second.faellig = Dauer::max();
        }
        (*dann)();
        if (zwischendurch) zwischendurch();
    }
    stand_ = ziel;
}

}  // namespace quendira
