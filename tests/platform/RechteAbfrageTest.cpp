// Against the private services of the test run: PulseAudio with the virtual microphone "vmic",
// and dunst on the session bus.
#include "platform/RechteAbfrage.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace quendira {
namespace {

TEST(RechteAbfrage, MikrofonUndMitteilungenDerTestdienste) {
    if (!std::getenv("QUENDIRA_DIENSTE")) GTEST_SKIP() << "nur mit tests/mit-diensten.sh";
    EXPECT_TRUE(RechteAbfrage::mikrofonDa());
    EXPECT_TRUE(RechteAbfrage::mitteilungenDa());
}

TEST(RechteAbfrage, OhneDiensteNichtsDa) {
    ::setenv("PULSE_SERVER", "unix:/nicht/da/native", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nicht/da/bus", 1);
    EXPECT_FALSE(RechteAbfrage::mikrofonDa());
    EXPECT_FALSE(RechteAbfrage::mitteilungenDa());
}

}  // namespace
}  // namespace quendira
