#include "app/portal/Ziehleiste.h"

#include "gemeinsam/QtAnwendung.h"

#include <QMouseEvent>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace quendira {
namespace {

// Notes when the strip hands a drag to the window manager instead of moving the window.
class MerkLeiste : public Ziehleiste {
public:
    using Ziehleiste::Ziehleiste;
    int systemZuege = 0;

protected:
    bool systemVerschieben() override {
        ++systemZuege;
        return true;
    }
};

class ZiehleisteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qtAnwendung(); }
    void SetUp() override {
        fenster_.setWindowFlag(Qt::FramelessWindowHint);
        fenster_.resize(900, 600);
        leiste_ = new MerkLeiste(&fenster_);
        leiste_->setGeometry(0, 0, 900, Ziehleiste::hoehe);
        fenster_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fenster_));
    }
    void druecken(QPoint ort) { QTest::mousePress(leiste_, Qt::LeftButton, {}, ort); }
    void ziehen(QPoint ort) {
        QMouseEvent zug(QEvent::MouseMove, ort, leiste_->mapToGlobal(ort), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(leiste_, &zug);
    }

    QWidget fenster_;
    MerkLeiste* leiste_ = nullptr;
};

// A press alone leaves the pointer with us, so a double click that follows slowly still zooms;
// only a real drag goes to the window manager.
TEST_F(ZiehleisteTest, ErstDasZiehenBewegtDasFensterDerDoppelklickZoomt) {
    druecken({400, 10});
    EXPECT_EQ(leiste_->systemZuege, 0);
    QTest::mouseRelease(leiste_, Qt::LeftButton, {}, {400, 10});
    QTest::qWait(70);
    QTest::mouseDClick(leiste_, Qt::LeftButton, {}, {400, 10});
    EXPECT_EQ(leiste_->systemZuege, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fenster_.isMaximized(); }));
    EXPECT_EQ(leiste_->maximierenKnopf()->property("symbol").toString(), "square.on.square");

    druecken({400, 10});
    ziehen({401, 11});  // a tremble is no drag
    EXPECT_EQ(leiste_->systemZuege, 0);
    ziehen({430, 14});
    EXPECT_EQ(leiste_->systemZuege, 1);
    ziehen({460, 14});
    EXPECT_EQ(leiste_->systemZuege, 1) << "one move per drag";
    QTest::mouseRelease(leiste_, Qt::LeftButton, {}, {460, 14});
}

// The buttons as this desktop draws them: at the right end, close rightmost, in the strip.
TEST_F(ZiehleisteTest, KnoepfeRechtsSchliessenGanzAussen) {
    QToolButton* schliessen = leiste_->schliessenKnopf();
    QToolButton* maximieren = leiste_->maximierenKnopf();
    QToolButton* minimieren = leiste_->minimierenKnopf();
    EXPECT_LT(minimieren->geometry().right(), maximieren->geometry().left());
    EXPECT_LT(maximieren->geometry().right(), schliessen->geometry().left());
    EXPECT_GE(minimieren->geometry().left(), leiste_->width() - Ziehleiste::knopfBreite());
    EXPECT_LT(schliessen->geometry().right(), leiste_->width());
    for (QToolButton* knopf : {schliessen, maximieren, minimieren}) {
        EXPECT_TRUE(QRect(0, 0, leiste_->width(), Ziehleiste::hoehe).contains(knopf->geometry()));
        EXPECT_FALSE(knopf->icon().isNull()) << knopf->toolTip().toStdString();
    }
    // They follow the window's width.
    fenster_.resize(1200, 600);
    leiste_->setGeometry(0, 0, 1200, Ziehleiste::hoehe);
    EXPECT_GE(minimieren->geometry().left(), 1200 - Ziehleiste::knopfBreite());
    schliessen->click();
    EXPECT_FALSE(fenster_.isVisible());
}

}  // namespace
}  // namespace quendira
