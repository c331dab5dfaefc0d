// The portal window before and after its page, with a plain widget in place of the page.
#include "app/portal/PortalRahmen.h"
#include "app/portal/Ziehleiste.h"
#include "gemeinsam/QtAnwendung.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

namespace quendira {
namespace {

struct Fall {
    const char* name;
    bool mitLeiste;  // the page brings a strip of its own
};

// The window is on screen, with a strip to move and close it and the loading indicator, before
// its page is made (the engine takes longer to load than a click may wait); the page then fills
// it, is no window of its own, and goes with it. A page without a strip of its own (the note
// that the portal cannot be opened) keeps the window's.
TEST(PortalRahmen, IstDaBevorDieSeiteGebautWirdUndNimmtSieDannAuf) {
    qtAnwendung();
    for (const Fall fall : {Fall{"Seite mit eigener Leiste", true}, Fall{"Hinweis ohne Leiste", false}}) {
        SCOPED_TRACE(fall.name);
        bool seiteGebaut = false;
        QPointer<QWidget> seite;
        auto* rahmen = new PortalRahmen([&]() -> QWidget* {
            seiteGebaut = true;
            auto* neu = new QLabel("Seite");
            if (fall.mitLeiste) new Ziehleiste(neu);
            seite = neu;
            return neu;
        });
        QPointer<QWidget> fenster(rahmen);
        rahmen->show();
        EXPECT_TRUE(rahmen->isVisible());
        EXPECT_FALSE(seiteGebaut) << "the page is made only once the window has been drawn";
        EXPECT_EQ(rahmen->objectName(), "portal");
        EXPECT_TRUE(rahmen->windowFlags() & Qt::FramelessWindowHint) << "the page draws its own strip";
        EXPECT_EQ(rahmen->findChildren<Ziehleiste*>().size(), 1);
        EXPECT_EQ(rahmen->findChildren<QProgressBar*>().size(), 1);

        ASSERT_TRUE(QTest::qWaitFor([&] { return !seite.isNull(); }, 20000));
        EXPECT_EQ(rahmen->inhalt(), seite.data());
        EXPECT_FALSE(seite->isWindow());
        EXPECT_TRUE(seite->isVisible());
        EXPECT_EQ(seite->size(), rahmen->size());
        EXPECT_EQ(rahmen->findChildren<QProgressBar*>().size(), 0) << "the page has its own indicator";
        EXPECT_EQ(rahmen->findChildren<Ziehleiste*>().size(), 1) << "one strip, the page's or the window's";
        rahmen->resize(rahmen->width() + 40, rahmen->height() + 20);
        QTest::qWait(0);
        EXPECT_EQ(seite->size(), rahmen->size());

        rahmen->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return fenster.isNull(); }, 20000));
        EXPECT_TRUE(seite.isNull()) << "closed, the window goes with its page";
    }
}

}  // namespace
}  // namespace quendira
