#include "app/menue/MenueView.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/ModellAufbau.h"
#include "app/menue/Abgekuerzt.h"
#include "app/menue/MenueFenster.h"
#include "app/menue/NotizFeld.h"
#include "app/menue/PegelBalken.h"
#include "gemeinsam/Bildablage.h"
#include "gemeinsam/QtAnwendung.h"

namespace quendira {
namespace {

using namespace std::chrono_literals;

class MenueViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtAnwendung();
        modell = welt.erschaffen();
        welt.ruhe(*modell);
    }
    void TearDown() override {
        fenster.reset();
        welt.ruhe(*modell);
        modell.reset();
    }

    MenueView& oeffnen() {
        MenueView::Zugang zugang;
        zugang.liveLaeuft = [this] { return live; };
        zugang.oeffnen = [this](const QUrl& url) { geoeffnet.push_back(url.toString().toStdString()); };
        zugang.programmEnde = [this] { ++programmEnden; };
        fenster = std::make_unique<MenueFenster>(*modell, zugang);
        fenster->zeigenAlsFenster();
        QCoreApplication::processEvents();
        return *fenster->view();
    }
    template <typename T = QWidget>
    T* teil(const char* name) const {
        return fenster->view()->findChild<T*>(QString::fromLatin1(name));
    }
    // The visible text of a section, its labels in order of the widget tree.
    QStringList texte(const char* bereich) const {
        QStringList liste;
        QWidget* b = teil(bereich);
        if (!b || !b->isVisible()) return liste;
        for (QLabel* l : b->findChildren<QLabel*>()) {
            if (!l->isVisibleTo(b)) continue;
            auto* kurz = dynamic_cast<Abgekuerzt*>(l);
            const QString t = kurz ? kurz->vollText() : l->text();
            if (!t.isEmpty()) liste << t;
        }
        return liste;
    }
    void anmelden(const Konto& konto) {
        modell->setzeKonten({konto});
        modell->setzeAktivId(konto.id());
        modell->setzeToken(std::string("tok"));
    }

    test::ModellAufbau welt;
    std::unique_ptr<AppModell> modell;
    std::unique_ptr<MenueFenster> fenster;
    std::vector<std::string> geoeffnet;
    int programmEnden = 0;
    bool live = false;
};

const Konto anna{"https://a.example/", "1", "Anna", "anna@a.example", "Firma A", std::nullopt, std::nullopt};

TEST_F(MenueViewTest, AbgemeldetKopfMitAnmeldenUndOhneTermine) {
    Termin t;
    t.id = "t1";
    t.title = "Planung";
    t.start = welt.uhr->jetzt() + 1h;
    t.end = t.start + 1h;
    modell->setzeTermine({t});
    modell->setzeKalenderStatus(std::string("ok"));
    auto& view = oeffnen();
    EXPECT_EQ(teil<Abgekuerzt>("kontoZeile")->vollText(), "Nicht angemeldet");
    EXPECT_TRUE(teil("anmeldenKnopf")->isVisible());
    EXPECT_FALSE(teil("kontenKnopf")->isVisible());
    EXPECT_FALSE(teil("termine")->isVisible());
    teil<QPushButton>("anmeldenKnopf")->click();
    EXPECT_EQ(modell->fensterWunsch(), std::optional<std::string>("anmelden"));
    EXPECT_EQ(view.width(), MenueView::breite);
    EXPECT_TRUE(bildAblegen(*fenster->fenster(), "menue-abgemeldet"));
}

}  // namespace
}  // namespace quendira
