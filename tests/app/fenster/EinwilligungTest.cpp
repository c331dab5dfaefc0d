#include "app/fenster/Einwilligung.h"

#include "app/ModellAufbau.h"
#include "gemeinsam/Bildablage.h"
#include "gemeinsam/QtAnwendung.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

namespace quendira {
namespace {

using namespace std::chrono_literals;

const QString serverSatz = "Kurzer Hinweis: Ich nehme dieses Gespräch mit Quendira auf, um daraus eine Notiz zu "
                           "machen. Ton und Text bleiben auf Servern in der EU. Wenn Sie nicht einverstanden sind, "
                           "sagen Sie es bitte jetzt.";
const QString geraetSatz = "Kurzer Hinweis: Ich nehme dieses Gespräch mit Quendira auf, um daraus eine Notiz zu "
                           "machen. Der Ton bleibt auf meinem Rechner, nur der Text geht auf Server in der EU. Wenn "
                           "Sie nicht einverstanden sind, sagen Sie es bitte jetzt.";

Konto kontoMit(std::optional<Ich::Wege> wege) {
    Konto konto{"https://a.example/", "1", "Anna", std::nullopt, std::nullopt, std::move(wege), std::nullopt};
    return konto;
}

TEST(Einwilligung, SatzNachFirmaRouteUndSprache) {
    Ich::Wege geraet = test::wegeMit({"geraet"});
    geraet.nurGeraet = true;
    Ich::Wege nurDeutsch = geraet;
    nurDeutsch.hinweisGeraet = std::map<std::string, std::string>{{"de", "Firma, Gerät"}};
    Ich::Wege nurHinweis = geraet;
    nurHinweis.hinweis = std::map<std::string, std::string>{{"de", "Firma, Server"}, {"en", "Company"}};
    Ich::Wege server = test::wegeMit({"standard"});
    server.hinweis = std::map<std::string, std::string>{{"de", "Firma, Server"}, {"en", ""}};
    struct Fall {
        const char* name;
        std::optional<Konto> konto;
        const char* sprache;
        QString erwartet;
    };
    const Fall faelle[] = {
        {"kein Konto", std::nullopt, "de", serverSatz},
        {"Konto ohne Wege", kontoMit(std::nullopt), "de", serverSatz},
        {"nur Gerät, Tabelle ohne en", kontoMit(nurDeutsch), "en", geraetSatz},
        {"nur Gerät, deutscher Eintrag", kontoMit(nurDeutsch), "de", "Firma, Gerät"},
        {"nur Gerät, nur der Server-Hinweis", kontoMit(nurHinweis), "de", geraetSatz},
        {"Server-Hinweis der Firma", kontoMit(server), "de", "Firma, Server"},
        {"leerer Eintrag gilt wörtlich", kontoMit(server), "en", ""},
        {"keine Rückfalls-Sprache", kontoMit(server), "fr", serverSatz},
    };
    for (const Fall& fall : faelle) EXPECT_EQ(einwilligungsSatz(fall.konto, fall.sprache), fall.erwartet) << fall.name;
}

struct Aufruf {
    std::string titel;
    bool einwilligung;
    std::optional<Termin> termin;
    std::optional<bool> aufDemGeraet;
    std::optional<ServerAufnahme> fortsetzen;
};

class EinwilligungTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qtAnwendung(); }
    void SetUp() override {
        Mitwirkende teile = welt_.teile();
        teile.browserOeffnen = [this](const std::string& adresse) { geoeffnet_.push_back(adresse); };
        modell_ = std::make_unique<AppModell>(teile, Befehlszeile{{"quendira"}});
        welt_.ruhe(*modell_);
    }

    std::unique_ptr<EinwilligungView> dialog(std::optional<std::string> antwort = std::nullopt) {
        auto view = std::make_unique<EinwilligungView>(
            *modell_, [this, antwort](std::string titel, bool einwilligung, std::optional<Termin> termin,
                                      std::optional<bool> geraet, std::optional<ServerAufnahme> fortsetzen)
                          -> QCoro::Task<std::optional<std::string>> {
                aufrufe_.push_back({titel, einwilligung, termin, geraet, fortsetzen});
                co_await QCoro::sleepFor(20ms);
                co_return antwort;
            });
        view->show();
        return view;
    }

    static Termin termin(std::string titel, std::optional<std::string> beitreten) {
        Termin t;
        t.id = "t1";
        t.title = std::move(titel);
        t.joinUrl = std::move(beitreten);
        return t;
    }

    test::ModellAufbau welt_;
    std::unique_ptr<AppModell> modell_;
    std::vector<Aufruf> aufrufe_;
    std::vector<std::string> geoeffnet_;
};

TEST_F(EinwilligungTest, FreierTitelStartetUndSetztZurueck) {
    auto view = dialog();
    EXPECT_TRUE(view->titelFeld()->isVisible());
    EXPECT_EQ(view->startKnopf()->text(), "Aufnahme starten");
    EXPECT_FALSE(view->startKnopf()->isEnabled());
    QTest::keyClicks(view->titelFeld(), "Planung");
    view->bestaetigung()->click();
    EXPECT_TRUE(view->startKnopf()->isEnabled());
    EXPECT_TRUE(bildAblegen(*view, "einwilligung"));

    view->startKnopf()->click();
    view->startKnopf()->click();   // the second tap finds the button disabled
    EXPECT_FALSE(view->startKnopf()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }, 5000));
    ASSERT_EQ(aufrufe_.size(), 1u);
    EXPECT_EQ(aufrufe_[0].titel, "Planung");
    EXPECT_TRUE(aufrufe_[0].einwilligung);
    EXPECT_FALSE(aufrufe_[0].termin);
    EXPECT_FALSE(aufrufe_[0].aufDemGeraet);
    EXPECT_FALSE(aufrufe_[0].fortsetzen);
    EXPECT_TRUE(view->titelFeld()->text().isEmpty());
    EXPECT_FALSE(view->bestaetigung()->isChecked());
}

TEST_F(EinwilligungTest, TerminOeffnetNurHttpsZumBeitreten) {
    struct Fall {
        std::optional<std::string> beitreten;
        const char* knopf;
        bool oeffnet;
    };
    const Fall faelle[] = {
        {"https://zoom.example/j/1", "Beitreten und aufnehmen", true},
        {"zoommtg://zoom.example/join", "Beitreten und aufnehmen", false},
        {"http://meet.example/x", "Beitreten und aufnehmen", false},
        {"kein Link", "Beitreten und aufnehmen", false},
        {std::nullopt, "Aufnahme starten", false},
    };
    for (const Fall& fall : faelle) {
        aufrufe_.clear();
        geoeffnet_.clear();
        modell_->setzeVorgemerkt(termin("", fall.beitreten));
        auto view = dialog();
        EXPECT_FALSE(view->titelFeld()->isVisible());
        EXPECT_EQ(view->terminZeile()->text(), "📅 Termin ohne Titel");
        EXPECT_EQ(view->startKnopf()->text(), fall.knopf);
        view->bestaetigung()->click();
        view->startKnopf()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }, 5000));
        ASSERT_EQ(aufrufe_.size(), 1u);
        EXPECT_EQ(aufrufe_[0].titel, "");
        EXPECT_EQ(aufrufe_[0].termin, termin("", fall.beitreten));
        EXPECT_EQ(geoeffnet_, fall.oeffnet ? std::vector<std::string>{*fall.beitreten} : std::vector<std::string>{})
            << fall.beitreten.value_or("-");
    }
}

TEST_F(EinwilligungTest, FortsetzenOhneTitelTerminUndGeraetewahl) {
    ServerAufnahme alt;
    alt.id = "s7";
    alt.titel = "Wochenrunde";
    modell_->setzeFortsetzenVon(alt);
    modell_->setzeVorgemerkt(termin("Jour fixe", std::nullopt));
    auto view = dialog();
    EXPECT_FALSE(view->titelFeld()->isVisible());
    EXPECT_FALSE(view->terminZeile()->isVisible());
    EXPECT_FALSE(view->geraetWahl()->isVisible());
    EXPECT_EQ(view->fortsetzenZeile()->text(), "⏺ Wochenrunde");
    EXPECT_EQ(view->startKnopf()->text(), "Weiter aufnehmen");
    view->bestaetigung()->click();
    view->startKnopf()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }, 5000));
    ASSERT_EQ(aufrufe_.size(), 1u);
    EXPECT_EQ(aufrufe_[0].titel, "Wochenrunde");
    EXPECT_FALSE(aufrufe_[0].termin);
    EXPECT_FALSE(aufrufe_[0].aufDemGeraet);
    EXPECT_EQ(aufrufe_[0].fortsetzen, alt);
}

TEST_F(EinwilligungTest, MeldungHaeltDenDialogOffenUndAbbrechenLeertNurDasModell) {
    auto view = dialog(std::string("Ohne Bestätigung, dass alle Bescheid wissen, startet keine Aufnahme."));
    QTest::keyClicks(view->titelFeld(), "Runde");
    view->bestaetigung()->click();
    view->kopierKnopf()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), serverSatz);
    EXPECT_EQ(view->kopierKnopf()->text(), "✓ Kopiert");
    view->startKnopf()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->startet(); }, 5000));
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->meldung()->text(), "Ohne Bestätigung, dass alle Bescheid wissen, startet keine Aufnahme.");
    EXPECT_TRUE(view->startKnopf()->isEnabled());

    // The event row follows the model while the dialog is open; its remove button brings the title back.
    modell_->setzeVorgemerkt(termin("Jour fixe", std::nullopt));
    EXPECT_FALSE(view->titelFeld()->isVisible());
    view->ohneTerminKnopf()->click();
    EXPECT_FALSE(modell_->vorgemerkt());
    EXPECT_TRUE(view->titelFeld()->isVisible());
    EXPECT_TRUE(view->titelFeld()->text().isEmpty());

    QTest::keyClicks(view->titelFeld(), "Neu");
    modell_->setzeVorgemerkt(termin("Jour fixe", std::nullopt));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(modell_->vorgemerkt());
    EXPECT_FALSE(modell_->fortsetzenVon());
    EXPECT_TRUE(view->bestaetigung()->isChecked());
    EXPECT_EQ(view->kopierKnopf()->text(), "✓ Kopiert");
}

}  // namespace
}  // namespace quendira
