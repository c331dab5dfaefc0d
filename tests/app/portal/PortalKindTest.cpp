// The portal's process around its window, over the real channel to a model, with a plain window
// in place of the portal's and the running downloads counted by the test.
#include "app/ModellAufbau.h"
#include "app/portal/PortalKanal.h"
#include "app/portal/PortalKind.h"
#include "gemeinsam/QtAnwendung.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace quendira {
namespace {

class PortalKindTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qtAnwendung(); }

    void SetUp() override {
        modell_ = welt_.erschaffen();
        welt_.ruhe(*modell_);
        const auto [programm, portal] = PortalLeitung::paar();
        anbindung_ = std::make_unique<PortalAnbindung>(*modell_, programm);
        quelle_ = std::make_unique<PortalQuelle>(portal);
        QObject::connect(anbindung_.get(), &PortalAnbindung::gezeigt, [this] { ++gezeigt_; });
        QObject::connect(anbindung_.get(), &PortalAnbindung::zu, [this] { ++zu_; });
        QObject::connect(anbindung_.get(), &PortalAnbindung::sitzungBeendet, [this] { ++sitzungBeendet_; });
        kind_ = std::make_unique<PortalKind>(
            *quelle_, PortalKind::Teile{[this] {
                                            ++gebaut_;
                                            auto* fenster = new QWidget;
                                            fenster->setAttribute(Qt::WA_DeleteOnClose);
                                            return fenster;
                                        },
                                        [this] { ++sitzungen_; }, [this] { return downloads_; }});
        QObject::connect(kind_.get(), &PortalKind::ende, [this] { ende_ = true; });
    }

    void TearDown() override {
        kind_.reset();
        welt_.ruhe(*modell_);
    }

    static void warten(const std::function<bool()>& bedingung) {
        ASSERT_TRUE(QTest::qWaitFor(bedingung, 20000));
    }

    test::ModellAufbau welt_;
    std::unique_ptr<AppModell> modell_;
    std::unique_ptr<PortalAnbindung> anbindung_;
    std::unique_ptr<PortalQuelle> quelle_;
    std::unique_ptr<PortalKind> kind_;
    int gebaut_ = 0, gezeigt_ = 0, zu_ = 0, sitzungen_ = 0, sitzungBeendet_ = 0, downloads_ = 0;
    bool ende_ = false;
};

TEST_F(PortalKindTest, ZeigtDasFensterEinmalUndHoltEsNachVorn) {
    warten([&] { return gezeigt_ == 1; });
    ASSERT_NE(kind_->fenster(), nullptr);
    EXPECT_TRUE(kind_->fenster()->isVisible());
    EXPECT_EQ(kind_->fenster()->windowTitle(), "Quendira");
    anbindung_->zeigen();
    warten([&] { return gezeigt_ == 2; });
    EXPECT_EQ(gebaut_, 1);

    anbindung_->sitzungBeenden();
    warten([&] { return sitzungBeendet_ == 1; });
    EXPECT_EQ(sitzungen_, 1);

    kind_->fenster()->close();
    warten([&] { return zu_ == 1; });
    EXPECT_TRUE(ende_) << "without a download it ends with its window";
}

// A download still running when the window closes keeps the process: asked for meanwhile, it
// shows a new window; it ends once the window is gone and the download has finished.
TEST_F(PortalKindTest, BleibtBisDieDownloadsFertigSind) {
    warten([&] { return gezeigt_ == 1; });
    downloads_ = 1;
    kind_->fenster()->close();
    warten([&] { return zu_ == 1; });
    EXPECT_FALSE(ende_);

    anbindung_->zeigen();
    warten([&] { return gezeigt_ == 2; });
    EXPECT_EQ(gebaut_, 2);
    kind_->fenster()->close();
    warten([&] { return zu_ == 2; });
    EXPECT_FALSE(ende_);
    downloads_ = 0;
    warten([&] { return ende_; });

    // Once it ends, a request stays unanswered: the program starts the next process for it. The
    // session end sent after it comes back, so the request has been read by then.
    anbindung_->zeigen();
    anbindung_->sitzungBeenden();
    warten([&] { return sitzungBeendet_ == 1; });
    EXPECT_EQ(gezeigt_, 2);
    EXPECT_EQ(gebaut_, 2);
}

}  // namespace
}  // namespace quendira
