#include "gemeinsam/EigenerProzess.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "gemeinsam/EigeneAnzeige.h"
#include "gemeinsam/Testordner.h"

namespace quendira::test {

namespace {

// Names the one test that the program started for it runs in its own process.
constexpr const char* schalter = "QUENDIRA_EIGENER_PROZESS";

}  // namespace

bool imEigenenProzess() {
    const auto& lauf = *::testing::UnitTest::GetInstance();
    const auto& info = *lauf.current_test_info();
    const std::string name = std::string(info.test_suite_name()) + "." + info.name();
    if (const char* wert = std::getenv(schalter); wert && name == wert) return true;
    // Nothing else in this process can have resolved it before (as under ctest, one test each).
    if (lauf.test_to_run_count() == 1 && GTEST_FLAG_GET(repeat) == 1) return true;
    Testordner ordner;
    Kindprozess kind({"/proc/self/exe", "--gtest_filter=" + name}, {{schalter, name}},
                     (ordner / "aus").string(), (ordner / "fehler").string());
    const auto code = kind.warten(300);
    EXPECT_EQ(code, std::optional<int>(0))
        << name << " im eigenen Prozess:\n"
        << Testordner::lies(ordner / "aus") << Testordner::lies(ordner / "fehler");
    return false;
}

}  // namespace quendira::test
