/*
 * Drives the sign-in window and the sign-out question through their widgets and checks them
 * against the state of the application model. Two free functions are tested without a window
 * first: which server addresses can be taken over, and the sentence naming the confirmation
 * address. The tests on AnmeldungTest set model state by hand and watch the views follow. Those on
 * AnmeldungMitModell run the model against a local test service, where a sign-in needs a fixed
 * order: request a code, let pending work settle, confirm the code, then advance the clock. Opened
 * browser addresses are collected in geoeffnet_.
 */
#include "app/fenster/Anmeldung.h"

#include "app/ModellAufbau.h"
#include "app/ModellMitDienst.h"
#include "gemeinsam/Bildablage.h"
#include "gemeinsam/Geometrie.h"
#include "gemeinsam/QtAnwendung.h"
#include "gemeinsam/Testdienst.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace quendira {
namespace {

TEST(Anmeldung, ServerFeldNimmtNurSichereAdressen) {
    // The address in force. The first case repeats it and expects false, because an unchanged
    // address leaves nothing to take over.
    const std::string jetzt = "https://app.quendira.de/";
    struct Fall {
        const char* text;
        bool ja;
    };
    const Fall faelle[] = {
        {"https://app.quendira.de/", false},
        {"https://firma.example/", true},
        {"quendira", false},
        {"http://firma.example/", false},
        {"http://127.0.0.1:8080/", true},
        {"http://localhost:9/", true},
        {"http://[::1]:9/", true},
        {"ftp://firma.example/", false},
        {"https://", false},
        {"", false},
    };
    for (const Fall& fall : faelle) {
        EXPECT_EQ(serverUebernehmbar(fall.text, jetzt), fall.ja) << fall.text;
    }
}

// The sentence laid out at the widths the window gives it: the address stays on one line.
TEST(Anmeldung, AdresseBrichtNieInDerMitte) {
    // Fonts and text layout need a running Qt application object, and this test has no fixture
    // that would provide one.
    qtAnwendung();
    const QString adressen[] = {"http://127.0.0.1:8811/geraet", "https://app.quendira.de/geraet",
                                "https://anmeldung.sehr-lange-firmenadresse.example/konto/geraet"};
    // U+2060 is the word joiner: it has no width and forbids a line break where it stands.
    const QChar fuge(0x2060);
    for (const QString& adresse : adressen) {
        const QString satz = bestaetigungsSatz(adresse);
        // Taking the joiners out must give back the plain sentence, so they are the only thing
        // added to it. remove() changes its string in place, hence the copy.
        ASSERT_EQ(QString(satz).remove(fuge), "Bestätigen Sie diesen Code im Browser unter " + adresse + ":");
        for (int breite : {412, 330, 300}) {
            QTextDocument dokument;
            // The default margin would make the usable line narrower than breite, and the width
            // check further down would then compare with the wrong number.
            dokument.setDocumentMargin(0);
            dokument.setPlainText(satz);
            dokument.setTextWidth(breite);
            dokument.size();  // lays the text out
            QTextLayout* layout = dokument.begin().layout();
            ASSERT_GT(layout->lineCount(), 0);
            // Counts the lines that hold the address in full. An address split over two lines is
            // found in neither, so the count stays 0.
            int ganz = 0;
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine zeile = layout->lineAt(i);
                // The sentence is a single paragraph, so positions in the layout are also
                // positions in satz. The joiners have to go before the search, since they sit
                // between the characters of the address and would hide a match.
                ganz += satz.mid(zeile.textStart(), zeile.textLength()).remove(fuge).contains(adresse);
            }
            // An address wider than the line has to break somewhere; any other stays whole.
            if (QFontMetrics(dokument.defaultFont()).horizontalAdvance(adresse + ":") < breite) {
                EXPECT_EQ(ganz, 1) << adresse.toStdString() << " bei " << breite;
            }
        }
    }
}

class AnmeldungTest : public test::ModellMitBrowser {
protected:
    QStringList zeilenTexte(QWidget* zeile) {
        QStringList texte;
        for (QLabel* label : zeile->findChildren<QLabel*>()) texte << label->toolTip() + "|" + label->text();
        return texte;
    }
};

TEST_F(AnmeldungTest, OhneKontenUndMitKonten) {
    AnmeldungView view(*modell_);
    view.show();
    // front() needs at least one label; with no accounts the notice itself is the first one in the
    // list.
    EXPECT_TRUE(view.kontenListe()->findChildren<QLabel*>().front()->text() == "Nicht angemeldet");
    // isVisible() is true only if the window is shown too, so without show() above this would pass
    // whatever the button's state.
    EXPECT_FALSE(view.schliessenKnopf()->isVisible());
    EXPECT_EQ(view.serverFeld()->text().toStdString(), modell_->server());
    EXPECT_FALSE(view.uebernehmenKnopf()->isEnabled());

    // Three shapes of account: one with name, address and company, one with nothing but server and
    // user ID, and one whose name equals its address. They cover the headline, its fallback and
    // the suppressed repetition.
    Konto anna{"https://a.example/", "1", "Anna", "anna@a.example", "Firma A", std::nullopt, std::nullopt};
    Konto nur{"https://b.example/", "u-2",        std::nullopt, std::nullopt,
              std::nullopt,         std::nullopt, std::nullopt};
    Konto gleich{"https://c.example/", "3",          "c@c.example", "c@c.example",
                 std::nullopt,         std::nullopt, std::nullopt};
    modell_->setzeKonten({anna, nur, gleich});
    modell_->setzeAktivId(anna.id());
    // Handles events still queued after the two model changes before any row is looked up.
    QCoreApplication::processEvents();
    // Rows are found by object name, which is the account's ID. The lookup runs anew on each call,
    // so it also works after the list has changed, and gives null if there is no such row.
    auto zeile = [&](const Konto& k) {
        return view.kontenListe()->findChild<QWidget*>(QString::fromStdString(k.id()));
    };
    ASSERT_NE(zeile(anna), nullptr);
    EXPECT_EQ(zeile(anna)->findChild<QLabel*>("kopf")->text(), "Anna");
    const QString annaText = zeilenTexte(zeile(anna)).join("\n");
    EXPECT_TRUE(annaText.contains("anna@a.example")) << annaText.toStdString();
    EXPECT_TRUE(annaText.contains("Firma A"));
    EXPECT_TRUE(annaText.contains("Aktiv"));
    ASSERT_NE(zeile(anna)->findChild<QLabel*>("aktivSymbol"), nullptr);
    EXPECT_FALSE(zeile(anna)->findChild<QLabel*>("aktivSymbol")->pixmap().isNull());
    // With neither name nor address the headline falls back to the user ID.
    EXPECT_EQ(zeile(nur)->findChild<QLabel*>("kopf")->text(), "u-2");
    EXPECT_TRUE(zeilenTexte(zeile(nur)).join("\n").contains("Nutzer-ID u-2"));
    EXPECT_EQ(zeilenTexte(zeile(gleich)).join("\n").count("c@c.example"), 1);  // the headline only
    EXPECT_TRUE(view.schliessenKnopf()->isVisible());

    // Only rows of other accounts offer "Verwenden"; without an active account every row does.
    auto verwenden = [&](const Konto& k) {
        int n = 0;
        for (QPushButton* knopf : zeile(k)->findChildren<QPushButton*>()) n += knopf->text() == "Verwenden";
        return n;
    };
    EXPECT_EQ(verwenden(anna), 0);
    EXPECT_EQ(verwenden(nur), 1);
    // No events are processed before the next check, so the rows have to follow the model within
    // this call. The sum of 3 is one button for each of the three rows.
    modell_->setzeAktivId(std::nullopt);
    EXPECT_EQ(verwenden(anna) + verwenden(nur) + verwenden(gleich), 3);

    // The button follows the comparison of field and model: a new address enables it, and taking
    // that address over makes both equal again, which disables it.
    view.serverFeld()->setText("https://firma.example/");
    EXPECT_TRUE(view.uebernehmenKnopf()->isEnabled());
    view.uebernehmenKnopf()->click();
    EXPECT_EQ(modell_->server(), "https://firma.example/");
    EXPECT_FALSE(view.uebernehmenKnopf()->isEnabled());
    EXPECT_TRUE(bildAblegen(view, "anmelden"));
}

// A name, address or company from the service shows in the row's tooltip as written: Qt draws a
// tooltip that looks like markup as rich text, and an address made of markup showed as a large red
// "KONTO GESPERRT".
TEST_F(AnmeldungTest, TexteDesDienstesStehenInDenHilfenWieGeschrieben) {
    AnmeldungView view(*modell_);
    const std::string adresse = "<b style=\"font-size:30pt;color:red\">KONTO GESPERRT</b>";
    // The "&amp;" catches a wrong number of escapes: the tooltip has to show these five
    // characters, not a lone "&".
    const std::string firma = "<img src=\"x\">Firma &amp; Co";
    const std::string server = "https://a.example/<h1>x</h1>";
    Konto konto{server, "1", "Anna", adresse, firma, std::nullopt, std::nullopt};
    modell_->setzeKonten({konto});
    QCoreApplication::processEvents();
    QWidget* zeile = view.kontenListe()->findChild<QWidget*>(QString::fromStdString(konto.id()));
    ASSERT_NE(zeile, nullptr);
    QStringList gezeigt;
    for (QLabel* label : zeile->findChildren<QLabel*>()) {
        const QString hilfe = label->toolTip();
        if (hilfe.isEmpty()) continue;
        // Qt decides with this same test whether a tooltip is drawn as rich text. Repeating the
        // decision here gives what a user would read: plain tooltips as they are, the others after
        // rendering.
        if (!Qt::mightBeRichText(hilfe)) {
            gezeigt << hilfe;
            continue;
        }
        QTextDocument dokument;
        dokument.setHtml(hilfe);
        // An escaped "&lt;b" comes out as "<b" again. Without escaping, the tags would vanish here
        // and only "KONTO GESPERRT" would be left, which matches none of the expected texts.
        gezeigt << dokument.toPlainText();
    }
    // contains() on a string list compares whole entries, so each text has to be the complete
    // tooltip of some label, not just a part of it.
    for (const std::string& text : {adresse, firma, server})
        EXPECT_TRUE(gezeigt.contains(QString::fromStdString(text))) << text << "\n"
                                                                    << gezeigt.join("\n").toStdString();
}

TEST_F(AnmeldungTest, ReturnFordertEinenCodeAnEscapeBrichtAbOderSchliesst) {
    AnmeldungView view(*modell_);
    view.show();
    // Keyboard focus and shortcuts work only in an active window, so the key presses below would
    // prove nothing without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // Return in the server field takes a changed address and starts nothing.
    view.serverFeld()->setFocus();
    view.serverFeld()->setText("https://firma.example/");
    QTest::keyClick(view.serverFeld(), Qt::Key_Return);
    EXPECT_EQ(modell_->server(), "https://firma.example/");
    EXPECT_FALSE(modell_->meldeAn());

    // With the address unchanged, Return in the field (where the focus starts) asks for a code.
    QTest::keyClick(view.serverFeld(), Qt::Key_Return);
    EXPECT_TRUE(modell_->meldeAn()) << "\"Code anfordern\" is the default action";
    // The request has already started. Cancelling and then settling leaves nothing of it under way
    // that could interfere with the code set by hand below.
    modell_->anmeldenAbbrechen();
    welt_.ruhe(*modell_);

    Geraetecode code;
    code.userCode = "ABCD-1234";
    code.bestaetigungsadresse = "https://a.example/geraet";
    code.bestaetigungMitCode = "https://a.example/geraet?user_code=ABCD-1234";
    modell_->setzeGeraetecode(code);
    // Code and flag together make up the waiting state; the model sets both during a real sign-in,
    // here the test does.
    modell_->setzeMeldeAn(true);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_TRUE(geoeffnet_.empty()) << "no default action while waiting";
    // Escape depends on the state: during a sign-in it cancels and keeps the window open, and only
    // the second press, with nothing left to cancel, closes it.
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(modell_->geraetecode()) << "Escape is \"Abbrechen\"";
    EXPECT_FALSE(modell_->meldeAn());
    EXPECT_TRUE(view.isVisible());
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(view.isVisible()) << "without a sign-in Escape closes the window";
}

TEST_F(AnmeldungTest, CodeFeldFolgtDemModell) {
    AnmeldungView view(*modell_);
    view.show();
    modell_->setzeMeldeAn(true);
    // While a sign-in is running no second code can be requested, even before the first one has
    // arrived.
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
    // The button opens the address that already carries the code, not the shorter one meant for
    // reading.
    EXPECT_EQ(geoeffnet_, std::vector<std::string>{code.bestaetigungMitCode});
    // The window takes the code panel's height once the panels have changed, a moment later.
    test::gesetztAbwarten(view);
    EXPECT_EQ(view.size(), view.sizeHint());
    // An empty list means that no text in the window is cut off.
    EXPECT_EQ(test::abgeschnitten(view), QStringList());
    EXPECT_TRUE(bildAblegen(view, "anmelden-code"));

    // Dropping the code and ending the sign-in brings the explanation panel back; the message set
    // afterwards appears there, and the button is ready for a new attempt.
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
    // The one entry is from the earlier click; the file address has added none.
    EXPECT_EQ(geoeffnet_.size(), 1u);
}

TEST_F(AnmeldungTest, AbmeldenFragtMitDerZahlDerOffenenAufnahmen) {
    // Only 1 takes the singular; 0 uses the plural form like 2 does.
    EXPECT_EQ(AbmeldenView::offenSatz(1), "Eine Aufnahme dieses Kontos ist noch nicht beim Server.");
    EXPECT_EQ(AbmeldenView::offenSatz(2), "2 Aufnahmen dieses Kontos sind noch nicht beim Server.");
    EXPECT_EQ(AbmeldenView::offenSatz(0), "0 Aufnahmen dieses Kontos sind noch nicht beim Server.");

    AbmeldenView view(*modell_);
    view.show();
    // With no question pending the window offers just closing, as there is no account to sign out.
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
    // An empty optional never equals an account, so this also proves that the question is still
    // pending.
    EXPECT_EQ(modell_->abmeldenFrage(), anna);
    view.show();
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(modell_->abmeldenFrage());
    EXPECT_FALSE(view.isVisible());
}

// ---- the views on the real model and the local test service -----------------------------------

class AnmeldungMitModell : public test::ModellMitDienst {
protected:
    // The base has to run first, since the service is configured here. With an interval of one,
    // the one-second step in anmelden() is enough to reach a poll.
    void SetUp() override {
        ModellMitDienst::SetUp();
        dienst_.einstellen({{"geraetAbstand", 1}});
    }
    // Counts the requests for a token that the service has received, which is one per poll. The
    // number covers the whole test and is not reset between sign-ins.
    std::size_t abfragen() const {
        std::size_t n = 0;
        for (const auto& anfrage : dienst_.anfragen()) n += anfrage["ziel"] == "/api/auth/device/token";
        return n;
    }
    bool protokolliert(const std::string& zeile) const {
        const auto alle = welt_.protokoll();
        return std::find(alle.begin(), alle.end(), zeile) != alle.end();
    }
    // Asks for a code through the view and confirms it in the "browser" as that user.
    void anmelden(AnmeldungView& view, const std::string& nutzer) {
        // The code must be confirmed before the clock moves, so that the poll falling due finds
        // the confirmation. A failed ASSERT leaves only this helper, and the calling test goes on.
        view.codeAnfordernKnopf()->click();
        welt_.ruhe(*modell_);
        ASSERT_TRUE(modell_->geraetecode());
        dienst_.bestaetigen(nutzer, modell_->geraetecode()->userCode);
        welt_.vorstellen(*modell_, std::chrono::seconds(1));
        ASSERT_FALSE(modell_->meldeAn());
        ASSERT_FALSE(modell_->anmeldeMeldung());
    }
    QWidget* zeile(AnmeldungView& view, const std::string& kontoId) {
        return view.kontenListe()->findChild<QWidget*>(QString::fromStdString(kontoId));
    }
    // Returns null if the row has no button with that text, which the tests also use to show that
    // an action is not offered. The row itself must exist.
    QPushButton* knopf(QWidget* zeile, const QString& text) {
        for (QPushButton* k : zeile->findChildren<QPushButton*>())
            if (k->text() == text) return k;
        return nullptr;
    }
};

TEST_F(AnmeldungMitModell, CodeAnfordernAbbrechenUndAnmelden) {
    AnmeldungView view(*modell_);
    view.show();
    view.codeAnfordernKnopf()->click();
    EXPECT_FALSE(view.codeAnfordernKnopf()->isEnabled());  // requested, not yet received
    welt_.ruhe(*modell_);
    ASSERT_TRUE(modell_->geraetecode());
    // A copy, because cancelling below clears the code in the model.
    const Geraetecode code = *modell_->geraetecode();
    EXPECT_TRUE(view.codeBlock()->isVisible());
    EXPECT_EQ(view.codeAnzeige()->text().toStdString(), code.userCode);
    // Nobody has clicked the browser button here: the model opens the address by itself when the
    // code arrives.
    EXPECT_EQ(geoeffnet_, std::vector<std::string>{code.bestaetigungMitCode});

    // "Abbrechen": the model ends the sign-in, the view is back at its first panel, nothing polls.
    view.abbrechenKnopf()->click();
    EXPECT_FALSE(modell_->meldeAn());
    EXPECT_FALSE(modell_->geraetecode());
    EXPECT_TRUE(view.erklaerBlock()->isVisible());
    EXPECT_FALSE(view.codeBlock()->isVisible());
    EXPECT_TRUE(view.codeAnfordernKnopf()->isEnabled());
    EXPECT_FALSE(view.meldung()->isVisible());
    // Five seconds span several poll intervals, so a poll left running would show up in the count.
    welt_.vorstellen(*modell_, std::chrono::seconds(5));
    EXPECT_EQ(abfragen(), 0u);
    EXPECT_TRUE(modell_->konten().empty());

    // Signed in: the account is listed and active, and the window stays open.
    anmelden(view, "u1");
    ASSERT_EQ(modell_->konten().size(), 1u);
    const Konto konto = modell_->konten()[0];
    EXPECT_TRUE(view.isVisible());
    EXPECT_TRUE(view.erklaerBlock()->isVisible());
    EXPECT_TRUE(view.schliessenKnopf()->isVisible());
    ASSERT_NE(zeile(view, konto.id()), nullptr);
    // The new account is already the active one, so its row does not offer to use it.
    EXPECT_EQ(knopf(zeile(view, konto.id()), "Verwenden"), nullptr);
}

// A poll the service answers with an error ends the sign-in: the window shows why where the code
// stood, with "Erneut versuchen" (also Return), not the code with its busy bar for good; trying
// again asks for a new code.
TEST_F(AnmeldungMitModell, FehlgeschlageneAbfrageZeigtDenGrundUndErneutVersuchen) {
    // Scripts the polls: the first is told to keep waiting, the second gets a final error.
    dienst_.einstellen(
        {{"geraetAntworten", {"authorization_pending", "invalid_grant"}}, {"geraetAbstand", 1}});
    AnmeldungView view(*modell_);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.codeAnfordernKnopf()->click();
    welt_.ruhe(*modell_);
    ASSERT_TRUE(modell_->geraetecode());
    const std::string ersterCode = modell_->geraetecode()->userCode;
    EXPECT_TRUE(view.codeBlock()->isVisible());
    // Long enough for a third poll at this interval. The count of exactly two shows that polling
    // stops at the error.
    welt_.vorstellen(*modell_, std::chrono::seconds(3));
    ASSERT_FALSE(modell_->meldeAn());
    EXPECT_EQ(abfragen(), 2u);

    EXPECT_FALSE(view.codeBlock()->isVisible()) << "the code of an ended sign-in is still shown";
    EXPECT_TRUE(view.erklaerBlock()->isVisible());
    EXPECT_TRUE(view.meldung()->isVisible());
    EXPECT_EQ(view.meldung()->text(), "Anmeldung fehlgeschlagen: Server 400");
    EXPECT_EQ(view.codeAnfordernKnopf()->text(), "Erneut versuchen");
    EXPECT_TRUE(view.codeAnfordernKnopf()->isEnabled());
    EXPECT_TRUE(bildAblegen(view, "anmelden-fehlgeschlagen"));

    // Clears the scripted answers so that the second attempt does not run into the same error.
    dienst_.einstellen({{"geraetAntworten", nlohmann::json::array()}});
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_TRUE(modell_->meldeAn());
    welt_.ruhe(*modell_);
    ASSERT_TRUE(modell_->geraetecode());
    EXPECT_NE(modell_->geraetecode()->userCode, ersterCode);
    EXPECT_TRUE(view.codeBlock()->isVisible());
    EXPECT_FALSE(modell_->anmeldeMeldung());
    modell_->anmeldenAbbrechen();
    // Cancelling is not a failure, so the button has its usual label again instead of the one for
    // retrying.
    EXPECT_EQ(view.codeAnfordernKnopf()->text(), "Code anfordern");
}

TEST_F(AnmeldungMitModell, VerwendenUndAbmelden) {
    AnmeldungView view(*modell_);
    view.show();
    anmelden(view, "u1");
    anmelden(view, "u2");
    ASSERT_EQ(modell_->konten().size(), 2u);
    const Konto eins = modell_->konten()[0];
    const Konto zwei = modell_->konten()[1];
    // The account signed in last becomes the active one, which is why the first row offers the
    // switch below.
    ASSERT_EQ(modell_->aktivId(), zwei.id());

    knopf(zeile(view, eins.id()), "Verwenden")->click();
    EXPECT_EQ(modell_->aktivId(), eins.id());
    EXPECT_TRUE(protokolliert("Konto gewechselt: " + eins.id()));
    ASSERT_NE(knopf(zeile(view, zwei.id()), "Verwenden"), nullptr);

    // Nothing of the account still on its way: signed out at once.
    knopf(zeile(view, zwei.id()), "Abmelden")->click();
    EXPECT_EQ(modell_->konten(), std::vector<Konto>{eins});
    EXPECT_EQ(zeile(view, zwei.id()), nullptr);
    // Signing out also removes the account's token from the key store, not just its row.
    EXPECT_FALSE(welt_.bund->liesOderNichts(zwei.tokenSchluessel()));
    EXPECT_TRUE(protokolliert("Abgemeldet: " + zwei.id()));
    // No window is requested, so the question was skipped.
    EXPECT_FALSE(modell_->fensterWunsch());

    // A recording not yet at the service: the model asks first, in the window "abmelden".
    Aufnahme offen("a1", "Offen", welt_.uhr->jetzt(), {"system", "mic"});
    offen.lokalFertig = true;
    offen.konto = eins.id();
    welt_.ablage->neu(offen);
    // The recording was written straight to the store. The model has to refresh and settle before
    // it can see that something of this account is still open.
    nebenher(modell_->aktualisieren());
    welt_.ruhe(*modell_);
    AbmeldenView frage(*modell_);
    knopf(zeile(view, eins.id()), "Abmelden")->click();
    // The model only announces which window it wants and keeps the account signed in; the test
    // shows the window itself.
    EXPECT_EQ(modell_->fensterWunsch(), std::optional<FensterId>(FensterId::abmelden));
    EXPECT_EQ(modell_->abmeldenFrage(), eins);
    EXPECT_EQ(modell_->konten().size(), 1u);
    frage.show();
    EXPECT_EQ(frage.anzahl()->text(), "Eine Aufnahme dieses Kontos ist noch nicht beim Server.");
    frage.abmeldenKnopf()->click();
    EXPECT_FALSE(frage.isVisible());
    EXPECT_TRUE(modell_->konten().empty());
    EXPECT_FALSE(modell_->abmeldenFrage());
    EXPECT_FALSE(modell_->aktivId());
    EXPECT_FALSE(modell_->token());
    EXPECT_TRUE(protokolliert("Abgemeldet: " + eins.id()));
    EXPECT_EQ(view.kontenListe()->findChildren<QLabel*>().front()->text(), "Nicht angemeldet");
    EXPECT_FALSE(view.schliessenKnopf()->isVisible());
    // The recording stays for a later sign-in of that account.
    EXPECT_TRUE(welt_.ablage->hole("a1"));
}

}  // namespace
}  // namespace quendira
