// The test program's QApplication, made on the main thread before the first test, and a clean
// end of every test's background jobs.
#include <memory>

#include <gtest/gtest.h>
#include <QApplication>

#include "app/aussehen/Gestaltung.h"
#include "app/modell/Auftrag.h"
#include "gemeinsam/QtAnwendung.h"

namespace {

// After each test: let blocking calls that a test left running finish and their jobs unwind,
// so that nothing of one test is still suspended when the process ends.
void ausklingen() {
    quendira::auftrag::leerlauf(std::chrono::seconds(10));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class Ausklang : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { ausklingen(); }
};

class QtUmgebung : public ::testing::Environment {
public:
    void SetUp() override {
        quendira::qtAnwendung();
        quendira::Gestaltung::einrichten();  // as the program does
        ::testing::UnitTest::GetInstance()->listeners().Append(new Ausklang);
    }
    void TearDown() override { ausklingen(); }
};

const auto* const umgebung = ::testing::AddGlobalTestEnvironment(new QtUmgebung);

}  // namespace
