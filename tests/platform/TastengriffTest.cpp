// Under the test run's X server: xdotool types the keys as a user would.
#include "platform/Tastengriff.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <cstdlib>

#include <gtest/gtest.h>

namespace quendira {
namespace {

bool tippen(const char* tasten) {
    return QProcess::execute("xdotool", {"key", tasten}) == 0;
}

TEST(Tastengriff, GreiftNurDieEineTasteUndNurEinmal) {
    if (!std::getenv("DISPLAY") || QProcess::execute("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "kein X-Server";
    int argc = 1;
    char name[] = "platform_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    Tastengriff griff;
    int gedrueckt = 0;
    ASSERT_TRUE(griff.greifen([&] { ++gedrueckt; }));
    ASSERT_TRUE(griff.greifen([&] { ++gedrueckt; }));  // again: stays one grab

    ASSERT_TRUE(tippen("ctrl+alt+super+r"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gedrueckt == 1; }, 5000));
    ASSERT_TRUE(tippen("ctrl+alt+r"));  // not ours
    ASSERT_TRUE(tippen("Caps_Lock"));
    ASSERT_TRUE(tippen("ctrl+alt+super+r"));  // with Caps Lock on
    ASSERT_TRUE(tippen("Caps_Lock"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gedrueckt == 2; }, 5000));

    // A second program cannot take the key while we hold it.
    Tastengriff zweiter;
    EXPECT_FALSE(zweiter.greifen([] {}));
    EXPECT_FALSE(zweiter.gegriffen());

    griff.loslassen();
    EXPECT_FALSE(griff.gegriffen());
    EXPECT_TRUE(zweiter.greifen([] {}));
    ASSERT_TRUE(tippen("ctrl+alt+super+r"));
    QCoreApplication::processEvents();
    EXPECT_EQ(gedrueckt, 2);
}

TEST(Tastengriff, OhneXServerKeinGriff) {
    ::unsetenv("DISPLAY");
    Tastengriff griff;
    EXPECT_FALSE(griff.greifen([] {}));
}

}  // namespace
}  // namespace quendira
