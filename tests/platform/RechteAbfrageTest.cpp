// Against the private services of the test run: PulseAudio with the virtual microphone "vmic",
// and dunst on the session bus.
#include "platform/RechteAbfrage.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "gemeinsam/PulseTestserver.h"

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

// The microphone question goes to the server it names, not to the default one.
TEST(RechteAbfrage, MikrofonDesGenanntenServers) {
    test::PulseTestserver pulse;
    const char* vorher = std::getenv("PULSE_SERVER");
    const std::string standard = vorher ? vorher : "";
    ::setenv("PULSE_SERVER", "unix:/nicht/da/native", 1);
    EXPECT_TRUE(RechteAbfrage::mikrofonDa(pulse.server()));
    ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    EXPECT_FALSE(RechteAbfrage::mikrofonDa("unix:/nicht/da/native"));
    if (vorher)
        ::setenv("PULSE_SERVER", standard.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace quendira
