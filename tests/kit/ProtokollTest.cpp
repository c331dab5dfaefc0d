#include "kit/Protokoll.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

using namespace quendira;

namespace {

void zoneSetzen(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
}

}  // namespace

TEST(Protokoll, ZeilenformatInZweiZeitzonen) {
    // 2026-03-04T08:15:02.345 UTC
    const auto zeit = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772612102345));
    zoneSetzen("UTC");
    EXPECT_EQ(Protokoll::zeile(zeit, "Hallo"), "2026-03-04T08:15:02.345Z Hallo\n");
    zoneSetzen("Europe/Berlin");
    EXPECT_EQ(Protokoll::zeile(zeit, "Hallo"), "2026-03-04T09:15:02.345+0100 Hallo\n");
    zoneSetzen("America/St_Johns");
    EXPECT_EQ(Protokoll::zeile(zeit, "a\nb"), "2026-03-04T04:45:02.345-0330 a\nb\n");
    ::unsetenv("TZ");
    ::tzset();
}
