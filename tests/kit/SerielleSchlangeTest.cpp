#include "kit/SerielleSchlange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace quendira;
using namespace std::chrono_literals;

TEST(SerielleSchlange, FuehrtAufgabenInDerReihenfolgeAus) {
    std::vector<int> reihenfolge;
    {
        SerielleSchlange schlange("test.reihenfolge");
        for (int i = 0; i < 100; ++i) schlange.async([&reihenfolge, i] { reihenfolge.push_back(i); });
    }  // the destructor runs what is queued
    ASSERT_EQ(reihenfolge.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(reihenfolge[i], i);
    }
}

TEST(SerielleSchlange, AbgebrocheneVormerkungLaeuftNicht) {
    std::atomic<int> gelaufen{0};
    SerielleSchlange schlange("test.vormerkung");
    auto weg = schlange.nach(20ms, [&] { gelaufen += 1; });
    schlange.nach(40ms, [&] { gelaufen += 10; });
    weg.abbrechen();
    std::this_thread::sleep_for(120ms);
    schlange.sync([] {});
    EXPECT_EQ(gelaufen.load(), 10);
}

// A delayed task that fell due while the worker was busy runs before a task posted after that
// moment, however late the worker gets to look.
TEST(SerielleSchlange, FaelligeVormerkungVorSpaeterGestellterAufgabe) {
    std::vector<std::string> reihenfolge;
    std::promise<void> tor;
    SerielleSchlange schlange("test.faellig");
    schlange.async([offen = tor.get_future().share()] { offen.wait(); });
    schlange.nach(10ms, [&] { reihenfolge.push_back("vorgemerkt"); });
    std::this_thread::sleep_for(50ms);  // due by now, while the worker still waits at the gate
    schlange.async([&] { reihenfolge.push_back("danach gestellt"); });
    tor.set_value();
    schlange.sync([] {});
    EXPECT_EQ(reihenfolge, (std::vector<std::string>{"vorgemerkt", "danach gestellt"}));
}

TEST(SerielleSchlange, SyncWartetUndLeerenMeldetErfolg) {
    SerielleSchlange schlange("test.sync");
    std::thread::id faden;
    schlange.sync([&] { faden = std::this_thread::get_id(); });
    EXPECT_NE(faden, std::this_thread::get_id());
    std::atomic<int> n{0};
    for (int i = 0; i < 10; ++i) schlange.async([&] { ++n; });
    EXPECT_TRUE(schlange.leeren(2s));
    EXPECT_EQ(n.load(), 10);
}

TEST(SerielleSchlange, EndetWaehrendSieAufEineVormerkungWartet) {
    // The worker waits for a task an hour away; the destructor clears that task under it. The
    // wait must not read the time from the cleared node again (AddressSanitizer saw it).
    for (int i = 0; i < 20; ++i) {
        std::atomic<bool> gelaufen{false};
        {
            SerielleSchlange schlange("test.ende");
            schlange.nach(1h, [&] { gelaufen = true; });
            schlange.sync([] {});
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_FALSE(gelaufen.load());
    }
}
