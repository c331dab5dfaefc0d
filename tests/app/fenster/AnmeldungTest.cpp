#include "app/fenster/Anmeldung.h"

#include "app/ModellAufbau.h"
#include "gemeinsam/Bildablage.h"
#include "gemeinsam/QtAnwendung.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace quendira {
namespace {

TEST(Anmeldung, ServerFeldNimmtNurSichereAdressen) {
    const std::string jetzt = "https://app.quendira.de/";
    struct Fall {
        const char* text;
        bool ja;
    };
    const Fall faelle[] = {
        {"https://app.quendira.de/", false}, {"https://firma.example/", true}, {"quendira", false},
        {"http://firma.example/", false},     {"http://127.0.0.1:8080/", true}, {"http://localhost:9/", true},
        {"http://[::1]:9/", true},            {"ftp://firma.example/", false},  {"https://", false},
        {"", false},
    };
    for (const Fall& fall : faelle) EXPECT_EQ(serverUebernehmbar(fall.text, jetzt), fall.ja) << fall.text;
}

class AnmeldungTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qtAnwendung(); }
    void SetUp() override {
        Mitwirkende teile = welt_.teile();
        teile.browserOeffnen = [this](const std::string& adresse) { geoeffnet_.push_back(adresse); };
        modell_ = std::make_unique<AppModell>(teile, Befehlszeile{{"quendira"}});
        welt_.ruhe(*modell_);
    }
    QStringList zeilenTexte(QWidget* zeile) {
        QStringList texte;
        for (QLabel* label : zeile->findChildren<QLabel*>()) texte << label->toolTip() + "|" + label->text();
        return texte;
    }

    test::ModellAufbau welt_;
    std::unique_ptr<AppModell> modell_;
    std::vector<std::string> geoeffnet_;
};

TEST_F(AnmeldungTest, OhneKontenUndMitKonten) {
    AnmeldungView view(*modell_);
    view.show();
    EXPECT_TRUE(view.kontenListe()->findChildren<QLabel*>().front()->text() == "Nicht angemeldet");
    EXPECT_FALSE(view.schliessenKnopf()->isVisible());
    EXPECT_EQ(view.serverFeld()->text().toStdString(), modell_->server());
    EXPECT_FALSE(view.uebernehmenKnopf()->isEnabled());

    Konto anna{"https://a.example/", "1", "Anna", "anna@a.example", "Firma A", std::nullopt, std::nullopt};
    Konto nur{"https://b.example/", "u-2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    Konto gleich{"https://c.example/", "3", "c@c.example", "c@c.example", std::nullopt, std::nullopt, std::nullopt};
    modell_->setzeKonten({anna, nur, gleich});
    modell_->setzeAktivId(anna.id());
    QCoreApplication::processEvents();
    auto zeile = [&](const Konto& k) { return view.kontenListe()->findChild<QWidget*>(QString::fromStdString(k.id())); };
    ASSERT_NE(zeile(anna), nullptr);
    EXPECT_EQ(zeile(anna)->findChild<QLabel*>("kopf")->text(), "Anna");
    const QString annaText = zeilenTexte(zeile(anna)).join("\n");
    EXPECT_TRUE(annaText.contains("anna@a.example")) << annaText.toStdString();
    EXPECT_TRUE(annaText.contains("Firma A"));
    EXPECT_TRUE(annaText.contains("✓ Aktiv"));
    EXPECT_EQ(zeile(nur)->findChild<QLabel*>("kopf")->text(), "u-2");
    EXPECT_TRUE(zeilenTexte(zeile(nur)).join("\n").contains("Nutzer-ID u-2"));
    EXPECT_EQ(zeilenTexte(zeile(gleich)).join("\n").count("c@c.example"), 1);   // the headline only
    EXPECT_TRUE(view.schliessenKnopf()->isVisible());

    // Only rows of other accounts offer "Verwenden"; without an active account every row does.
    auto verwenden = [&](const Konto& k) {
        int n = 0;
        for (QPushButton* knopf : zeile(k)->findChildren<QPushButton*>()) n += knopf->text() == "Verwenden";
        return n;
    };
    EXPECT_EQ(verwenden(anna), 0);
    EXPECT_EQ(verwenden(nur), 1);
    modell_->setzeAktivId(std::nullopt);
    EXPECT_EQ(verwenden(anna) + verwenden(nur) + verwenden(gleich), 3);

    view.serverFeld()->setText("https://firma.example/");
    EXPECT_TRUE(view.uebernehmenKnopf()->isEnabled());
    view.uebernehmenKnopf()->click();
    EXPECT_EQ(modell_->server(), "https://firma.example/");
    EXPECT_FALSE(view.uebernehmenKnopf()->isEnabled());
    EXPECT_TRUE(bildAblegen(view, "anmelden"));
}

TEST_F(AnmeldungTest, CodeFeldFolgtDemModell) {
    AnmeldungView view(*modell_);
    view.show();
    modell_->setzeMeldeAn(true);
    EXPECT_FALSE(view.codeAnfordernKnopf()->isEnabled());
    Geraetecode code;
    code.userCode = "ABCD-1234";
    code.bestaetigungsadresse = "https://a.example/geraet";
    code.bestaetigungMitCode = "https://a.example/geraet?user_code=ABCD-1234";
    modell_->setzeGeraetecode(code);
    EXPECT_TRUE(view.codeBlock()->isVisible());
    EXPECT_FALSE(view.erklaerBlock()->isVisible());
    EXPECT_EQ(view.codeAnzeige()->text(), "ABCD-1234");
    view.codeKopierenKnopf()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ABCD-1234");
    view.imBrowserKnopf()->click();
    EXPECT_EQ(geoeffnet_, std::vector<std::string>{code.bestaetigungMitCode});
    EXPECT_TRUE(bildAblegen(view, "anmelden-code"));

    modell_->setzeGeraetecode(std::nullopt);
    modell_->setzeMeldeAn(false);
    EXPECT_TRUE(view.erklaerBlock()->isVisible());
    modell_->setzeAnmeldeMeldung(std::string("Der Code ist abgelaufen. Bitte neu anfordern."));
    EXPECT_EQ(view.meldung()->text(), "Der Code ist abgelaufen. Bitte neu anfordern.");
    EXPECT_TRUE(view.codeAnfordernKnopf()->isEnabled());

    // A confirmation address that is no web address is not opened.
    code.bestaetigungMitCode = "file:///etc/passwd";
    modell_->setzeGeraetecode(code);
    view.imBrowserKnopf()->click();
    EXPECT_EQ(geoeffnet_.size(), 1u);
}

TEST_F(AnmeldungTest, AbmeldenFragtMitDerZahlDerOffenenAufnahmen) {
    EXPECT_EQ(AbmeldenView::offenSatz(1), "Eine Aufnahme dieses Kontos ist noch nicht beim Server.");
    EXPECT_EQ(AbmeldenView::offenSatz(2), "2 Aufnahmen dieses Kontos sind noch nicht beim Server.");
    EXPECT_EQ(AbmeldenView::offenSatz(0), "0 Aufnahmen dieses Kontos sind noch nicht beim Server.");

    AbmeldenView view(*modell_);
    view.show();
    EXPECT_TRUE(view.schliessenKnopf()->isVisible());
    EXPECT_FALSE(view.abmeldenKnopf()->isVisible());

    Konto anna{"https://a.example/", "1", "Anna", std::nullopt, "Firma A", std::nullopt, std::nullopt};
    modell_->setzeKonten({anna});
    modell_->setzeAbmeldenFrage(anna);
    EXPECT_EQ(view.kopf()->text(), "Anna, Firma A");
    EXPECT_EQ(view.anzahl()->text(), "0 Aufnahmen dieses Kontos sind noch nicht beim Server.");
    EXPECT_TRUE(bildAblegen(view, "abmelden"));

    // Closing the window keeps the question; "Abbrechen" (also Escape) drops it.
    view.close();
    EXPECT_EQ(modell_->abmeldenFrage(), anna);
    view.show();
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(modell_->abmeldenFrage());
    EXPECT_FALSE(view.isVisible());
}

}  // namespace
}  // namespace quendira
