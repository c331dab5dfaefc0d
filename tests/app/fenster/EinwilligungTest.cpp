/*
 * Drives the consent dialog that precedes a recording at two levels: alone, with a start callback
 * that notes its arguments, and on a real AppModell built on fakes. Both follow one path: event,
 * continuation or account goes into the model, the dialog opens, the box is ticked and start is
 * clicked, then the test waits for the asynchronous answer. An empty answer closes and resets the
 * dialog, while a text keeps it open and appears as its message. Tables of cases hold the wording,
 * visibility and stored recording expected for each state of the model.
 */
#include "app/fenster/Einwilligung.h"

#include "app/ModellAufbau.h"
#include "app/ModellMitDienst.h"
#include "gemeinsam/Bildablage.h"
#include "gemeinsam/EigeneAnzeige.h"
#include "gemeinsam/Geometrie.h"
#include "gemeinsam/QtAnwendung.h"
#include "gemeinsam/Testordner.h"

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

// Both sentences are compared character by character with what einwilligungsSatz returns, and this
// one also with the clipboard, so a change to the wording has to be made here too.
const QString serverSatz =
    "Kurzer Hinweis: Ich nehme dieses Gespräch mit Quendira auf, um daraus eine Notiz zu "
    "machen. Ton und Text bleiben auf Servern in der EU. Wenn Sie nicht einverstanden sind, "
    "sagen Sie es bitte jetzt.";
const QString geraetSatz =
    "Kurzer Hinweis: Ich nehme dieses Gespräch mit Quendira auf, um daraus eine Notiz zu "
    "machen. Der Ton bleibt auf meinem Rechner, nur der Text geht auf Server in der EU. Wenn "
    "Sie nicht einverstanden sind, sagen Sie es bitte jetzt.";

// Apart from the ways all fields are fixed, so two calls give accounts of the same id; the model
// tests rely on this when they compare a stored id with that of a freshly built account without
// ways.
Konto kontoMit(std::optional<Ich::Wege> wege) {
    Konto konto{"https://a.example/", "1", "Anna", std::nullopt, std::nullopt, std::move(wege), std::nullopt};
    return konto;
}

TEST(Einwilligung, SatzNachFirmaRouteUndSprache) {
    Ich::Wege geraet = test::wegeMit({"geraet"});
    geraet.nurGeraet = true;
    Ich::Wege nurDeutsch = geraet;
    // The table has de alone: en must then fall back to the built-in device sentence, not to the
    // company's German text.
    nurDeutsch.hinweisGeraet = std::map<std::string, std::string>{{"de", "Firma, Gerät"}};
    Ich::Wege nurHinweis = geraet;
    // A notice written for the server route does not fit a device-only account, so its de entry is
    // passed over and the built-in device sentence is expected.
    nurHinweis.hinweis = std::map<std::string, std::string>{{"de", "Firma, Server"}, {"en", "Company"}};
    Ich::Wege server = test::wegeMit({"standard"});
    // An entry that exists but is empty counts as the company's text: en yields "" here, whereas
    // fr, which has no entry, yields the built-in server sentence.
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
    for (const Fall& fall : faelle) {
        EXPECT_EQ(einwilligungsSatz(fall.konto, fall.sprache), fall.erwartet) << fall.name;
    }
}

// One start request as the dialog passed it on, kept by value so it can be checked after the
// dialog has closed. push_back fills it by position, so the fields must stay in the order used
// there.
struct Aufruf {
    std::string titel;
    bool einwilligung;
    std::optional<Termin> termin;
    std::optional<bool> aufDemGeraet;
    std::optional<ServerAufnahme> fortsetzen;
};

class EinwilligungTest : public test::ModellMitBrowser {
protected:
    // antwort is what the faked start returns: nullopt stands for success and closes the dialog, a
    // text is a refusal shown in it. The callback writes into the fixture's list, so the view must
    // not outlive the fixture.
    std::unique_ptr<EinwilligungView> dialog(std::optional<std::string> antwort = std::nullopt) {
        auto view = std::make_unique<EinwilligungView>(
            *modell_,
            [this, antwort](
                std::string titel, bool einwilligung, std::optional<Termin> termin,
                std::optional<bool> geraet,
                std::optional<ServerAufnahme> fortsetzen) -> QCoro::Task<std::optional<std::string>> {
                // Noted before the coroutine suspends, so a call is already in the list while its
                // answer is still pending. Tests therefore wait for the dialog to close or for
                // startet() to turn false, not just for the list to grow.
                aufrufe_.push_back({titel, einwilligung, termin, geraet, fortsetzen});
                // The pause makes the start truly asynchronous and leaves a span in which the
                // button must be disabled. antwort is read from the lambda's capture afterwards,
                // so the lambda object has to live until the coroutine ends.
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

    std::vector<Aufruf> aufrufe_;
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
    view->startKnopf()->click();  // the second tap finds the button disabled
    EXPECT_FALSE(view->startKnopf()->isEnabled());
    // The answer arrives through the event loop, which qWaitFor keeps running; 5000 ms is just the
    // upper limit. A single recorded call afterwards proves that the second click had no effect.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }, 5000));
    ASSERT_EQ(aufrufe_.size(), 1u);
    EXPECT_EQ(aufrufe_[0].titel, "Planung");
    EXPECT_TRUE(aufrufe_[0].einwilligung);
    EXPECT_FALSE(aufrufe_[0].termin);
    // On an optional<bool> this asks whether a value is present, not what it is: a stored false
    // would fail. The dialog must pass on no value at all here.
    EXPECT_FALSE(aufrufe_[0].aufDemGeraet);
    EXPECT_FALSE(aufrufe_[0].fortsetzen);
    EXPECT_TRUE(view->titelFeld()->text().isEmpty());
    EXPECT_FALSE(view->bestaetigung()->isChecked());
}

// Fixed at 460 px whatever it holds, every text shown whole, and the title field ready for typing.
TEST_F(EinwilligungTest, FesteBreiteGanzeTexteUndTitelImFokus) {
    Ich::Wege waehlbar = test::wegeMit({"server", "geraet"});
    waehlbar.nutzerWaehlt = true;
    const Konto konto = kontoMit(waehlbar);
    modell_->setzeKonten({konto});
    modell_->setzeAktivId(konto.id());
    {
        auto view = dialog();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        EXPECT_EQ(view->focusWidget(), view->titelFeld());
        QTest::keyClicks(view->focusWidget(), "Planung");
        EXPECT_EQ(view->titelFeld()->text(), "Planung");
        EXPECT_TRUE(view->geraetWahl()->isVisible());
        EXPECT_EQ(view->width(), 460);
        EXPECT_EQ(test::abgeschnitten(*view), QStringList());
        // The wrapped text of a checkbox toggles it like the box.
        QWidget* satz = view->bestaetigung()->parentWidget()->findChild<QLabel*>();
        QTest::mouseClick(satz, Qt::LeftButton);
        EXPECT_TRUE(view->bestaetigung()->isChecked());
    }
    // 160 letters without a space offer no place to wrap, so the row can stay on one line within
    // 460 px just by being shortened.
    const std::string lang(160, 'x');
    modell_->setzeVorgemerkt(termin("Quartalsplanung mit allen Abteilungen und sehr langem Titel " + lang,
                                    "https://meet.example/j/1"));
    auto view = dialog();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    EXPECT_EQ(view->width(), 460);
    EXPECT_EQ(view->focusWidget(), view->bestaetigung()) << "no title field with an event";
    EXPECT_EQ(test::abgeschnitten(*view), QStringList());
    // One line, shortened at the end with an ellipsis instead of cut off in the middle of a letter.
    auto gekuerzt = [](const QLabel* zeile, const std::string& voll) {
        const QString zu = zeile->text();
        EXPECT_TRUE(zu.endsWith(QChar(0x2026))) << zu.toStdString();
        // Without its last character, the ellipsis, the shown text must be an unchanged beginning
        // of the title: for "abcdef" shown as "abc…", the part "abc" passes.
        EXPECT_TRUE(QString::fromStdString(voll).startsWith(zu.chopped(1))) << zu.toStdString();
        EXPECT_LE(zeile->fontMetrics().horizontalAdvance(zu), zeile->width());
        EXPECT_EQ(zeile->toolTip().toStdString(), voll);
    };
    gekuerzt(view->terminZeile(), "Quartalsplanung mit allen Abteilungen und sehr langem Titel " + lang);
    EXPECT_TRUE(bildAblegen(*view, "einwilligung-termin-lang"));

    ServerAufnahme alt;
    alt.id = "s1";
    alt.titel = "Weiter mit " + lang;
    modell_->setzeFortsetzenVon(alt);
    // Laid out again for the block that replaces the event, at the same width.
    test::gesetztAbwarten(*view);
    // Equality with the size hint shows that the window adapted to the new block and kept no spare
    // height from the old one.
    EXPECT_EQ(view->size(), view->sizeHint());
    EXPECT_EQ(view->width(), 460);
    EXPECT_EQ(test::abgeschnitten(*view), QStringList());
    gekuerzt(view->fortsetzenZeile(), "Weiter mit " + lang);
    EXPECT_TRUE(bildAblegen(*view, "einwilligung-fortsetzen-lang"));
}

TEST_F(EinwilligungTest, TerminOeffnetNurHttpsZumBeitreten) {
    struct Fall {
        std::optional<std::string> beitreten;
        const char* knopf;
        bool oeffnet;
    };
    // Whether a link is present decides the label of the button, its scheme decides whether
    // anything opens: "kein Link" still offers to join but leaves the browser untouched, as do
    // http and the zoommtg scheme.
    const Fall faelle[] = {
        {"https://zoom.example/j/1", "Beitreten und aufnehmen", true},
        {"zoommtg://zoom.example/join", "Beitreten und aufnehmen", false},
        {"http://meet.example/x", "Beitreten und aufnehmen", false},
        {"kein Link", "Beitreten und aufnehmen", false},
        {std::nullopt, "Aufnahme starten", false},
    };
    for (const Fall& fall : faelle) {
        // The fixture lives through the whole loop, so both records are emptied to keep one case
        // from counting the calls of the one before.
        aufrufe_.clear();
        geoeffnet_.clear();
        modell_->setzeVorgemerkt(termin("", fall.beitreten));
        auto view = dialog();
        EXPECT_FALSE(view->titelFeld()->isVisible());
        EXPECT_EQ(view->terminZeile()->text(), "Termin ohne Titel");
        EXPECT_EQ(view->startKnopf()->text(), fall.knopf);
        view->bestaetigung()->click();
        view->startKnopf()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }, 5000));
        ASSERT_EQ(aufrufe_.size(), 1u);
        EXPECT_EQ(aufrufe_[0].titel, "");
        EXPECT_EQ(aufrufe_[0].termin, termin("", fall.beitreten));
        EXPECT_EQ(geoeffnet_,
                  fall.oeffnet ? std::vector<std::string>{*fall.beitreten} : std::vector<std::string>{})
            << fall.beitreten.value_or("-");
    }
}

// Characters a font may lack (emoji, dingbats, arrows) in a text of the window.
bool schriftzeichenSymbol(const QString& t) {
    // A QChar is one UTF-16 unit. Characters above U+FFFF, such as most emoji, come as surrogate
    // pairs and are caught by the first test; the range takes in arrows and dingbats, for example
    // U+2713. The ellipsis U+2026 lies below it and passes.
    for (QChar c : t)
        if (c.isSurrogate() || (c.unicode() >= 0x2190 && c.unicode() <= 0x2BFF)) return true;
    return false;
}

// Event and continuation carry a symbol of the program's own set, drawn, not a character of a font.
TEST_F(EinwilligungTest, SymboleAusDemEigenenSatz) {
    struct Fall {
        const char* name;
        bool fortsetzen;
        const char* symbol;
    } faelle[] = {{"Termin", false, "calendar"}, {"Fortsetzen", true, "record.circle"}};
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.name);
        // One model serves both cases, so each starts from neither event nor continuation; a
        // leftover continuation would hide the event.
        modell_->setzeFortsetzenVon(std::nullopt);
        modell_->setzeVorgemerkt(std::nullopt);
        if (fall.fortsetzen) {
            ServerAufnahme alt;
            alt.id = "s7";
            alt.titel = "Wochenrunde";
            modell_->setzeFortsetzenVon(alt);
        } else {
            modell_->setzeVorgemerkt(termin("Jour fixe", std::string("https://meet.example/x")));
        }
        auto view = dialog();
        QLabel* gezeigt = nullptr;
        for (QLabel* l : view->findChildren<QLabel*>(QStringLiteral("symbol")))
            if (l->isVisible()) gezeigt = l;
        ASSERT_NE(gezeigt, nullptr);
        EXPECT_EQ(gezeigt->property("symbol").toString(), fall.symbol);
        EXPECT_FALSE(gezeigt->pixmap().isNull());
        // Visibility plays no part here: the texts of hidden labels and buttons must be free of
        // such characters too.
        for (QLabel* l : view->findChildren<QLabel*>())
            EXPECT_FALSE(schriftzeichenSymbol(l->text())) << l->text().toStdString();
        for (QAbstractButton* k : view->findChildren<QAbstractButton*>())
            EXPECT_FALSE(schriftzeichenSymbol(k->text())) << k->text().toStdString();
        if (!fall.fortsetzen) {
            EXPECT_FALSE(view->ohneTerminKnopf()->icon().isNull());
            EXPECT_TRUE(bildAblegen(*view, "einwilligung-termin"));
        }
    }
}

// An event and a continuation are both set, and the continuation wins: the row of the event stays
// hidden, the start gets no event, and the title comes from the earlier recording without being
// asked for.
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
    EXPECT_EQ(view->fortsetzenZeile()->text(), "Wochenrunde");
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
    EXPECT_EQ(view->kopierKnopf()->text(), "Kopiert");
    EXPECT_FALSE(view->kopierKnopf()->icon().isNull());
    view->startKnopf()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->startet(); }, 5000));
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->meldung()->text(),
              "Ohne Bestätigung, dass alle Bescheid wissen, startet keine Aufnahme.");
    EXPECT_TRUE(view->startKnopf()->isEnabled());

    // The event row follows the model while the dialog is open; its remove button brings the title back.
    modell_->setzeVorgemerkt(termin("Jour fixe", std::nullopt));
    EXPECT_FALSE(view->titelFeld()->isVisible());
    // Removing the event goes through to the model, and the title field comes back empty: the
    // "Runde" typed earlier is gone.
    view->ohneTerminKnopf()->click();
    EXPECT_FALSE(modell_->vorgemerkt());
    EXPECT_TRUE(view->titelFeld()->isVisible());
    EXPECT_TRUE(view->titelFeld()->text().isEmpty());

    QTest::keyClicks(view->titelFeld(), "Neu");
    modell_->setzeVorgemerkt(termin("Jour fixe", std::nullopt));
    // Escape cancels: the event is dropped from the model, but the tick and the "Kopiert" label
    // stay, unlike after a successful start, which unticks the box.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(modell_->vorgemerkt());
    EXPECT_FALSE(modell_->fortsetzenVon());
    EXPECT_TRUE(view->bestaetigung()->isChecked());
    EXPECT_EQ(view->kopierKnopf()->text(), "Kopiert");
}

// Under the platform theme the parent asked for (QT_QPA_PLATFORMTHEME), as a program of its own:
// the theme is chosen when the application is made. Return on the focused consent box, and on
// the focused "Abbrechen", starts the recording; the box stays ticked.
TEST_F(EinwilligungTest, DISABLED_ReturnUnterDemThema) {
    // The flag --gtest_also_run_disabled_tests would pick this up in an ordinary run too, where no
    // theme has been requested; the variable set by the parent test lets it run.
    if (qEnvironmentVariableIsEmpty("QUENDIRA_THEMA_KIND")) GTEST_SKIP() << "läuft nur als Kind";
    // That the theme is the one asked for shows in a plain check box: GNOME's presses it on Return.
    QCheckBox probe;
    probe.show();
    QTest::keyClick(&probe, Qt::Key_Return);
    // Without this check the test could pass merely because the gtk3 theme failed to load and
    // Return had no effect on any check box.
    EXPECT_EQ(probe.isChecked(), qgetenv("QT_QPA_PLATFORMTHEME") == "gtk3");

    auto view = dialog(std::string("Mikrofon fehlt"));
    view->activateWindow();
    view->bestaetigung()->setFocus();
    QTest::keyClick(view->bestaetigung(), Qt::Key_Space);
    ASSERT_TRUE(view->bestaetigung()->isChecked());
    QTest::keyClick(view->bestaetigung(), Qt::Key_Return);
    EXPECT_TRUE(view->bestaetigung()->isChecked());
    // Both conditions are needed: the call is listed before the 20 ms pause, and while an attempt
    // is still running the start button is disabled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return aufrufe_.size() == 1 && !view->startet(); }, 5000));
    EXPECT_TRUE(aufrufe_[0].einwilligung);
    view->abbrechenKnopf()->setFocus();
    // The Enter key of the number pad has a key code of its own, separate from Return, and must
    // start as well, even with the focus on the cancel button.
    QTest::keyClick(view->abbrechenKnopf(), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return aufrufe_.size() == 2 && !view->startet(); }, 5000));
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(view->bestaetigung()->isChecked());
}

TEST(Einwilligung, ReturnStartetUnterJedemThema) {
    for (const char* thema : {"", "gtk3"}) {
        SCOPED_TRACE(std::string("Thema ") + thema);
        test::Testordner ordner;
        // /proc/self/exe is the running test program itself; the child is limited to the one
        // disabled test and writes to files, which are quoted when a check fails.
        test::Kindprozess kind({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                "--gtest_filter=EinwilligungTest.DISABLED_ReturnUnterDemThema"},
                               {{"QUENDIRA_THEMA_KIND", "1"}, {"QT_QPA_PLATFORMTHEME", thema}},
                               (ordner / "aus").string(), (ordner / "fehler").string());
        const auto code = kind.warten(120);
        const std::string aus = test::Testordner::lies(ordner / "aus");
        EXPECT_EQ(code, std::optional<int>(0)) << aus << test::Testordner::lies(ordner / "fehler");
        // Exit code 0 is not enough: a skipped test, or a filter that matches nothing, can also
        // end with 0, but the summary then reports 0 passed tests.
        EXPECT_NE(aus.find("[  PASSED  ] 1 test"), std::string::npos) << aus;
    }
}

// ---- the dialog on the real model ------------------------------------------------------------

struct WeiterDienst : test::FakeDienst {
    // Any id gets the same canned answer, so the continuing case needs no set-up of its own on the
    // service.
    FortsetzenAntwort fortsetzen(const std::string&) override { return {600000, {{"system", 20}}, {}}; }
};

// One model on fakes with the fake recorder; the dialog's start is the model's own.
struct MitModell {
    explicit MitModell(std::optional<Ich::Wege> wege = std::nullopt,
                       std::function<void(test::ModellAufbau&)> vorher = {}) {
        // The service and the changes made by vorher have to be in place before teile() collects
        // the parts the model is built from.
        welt.dienst = std::make_shared<WeiterDienst>();
        if (vorher) vorher(welt);
        Mitwirkende teile = welt.teile();
        teile.browserOeffnen = test::browserMerkt(geoeffnet);
        modell = std::make_unique<AppModell>(teile, Befehlszeile{{"quendira"}});
        welt.ruhe(*modell);
        if (wege) {
            const Konto konto = kontoMit(std::move(wege));
            modell->setzeKonten({konto});
            modell->setzeAktivId(konto.id());
        }
    }
    std::unique_ptr<EinwilligungView> dialog() {
        auto view = std::make_unique<EinwilligungView>(*modell);
        view->show();
        return view;
    }
    // Ticks the box, presses start and waits for the model's answer.
    void starten(EinwilligungView& view) {
        if (!view.bestaetigung()->isChecked()) view.bestaetigung()->click();
        // A failing ASSERT returns from this helper, not from the test that called it, so the
        // caller's own checks still run.
        ASSERT_TRUE(view.startKnopf()->isEnabled());
        view.startKnopf()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.startet(); }, 5000));
        welt.ruhe(*modell);
    }
    std::vector<Aufnahme> aufnahmen() { return welt.ablage->alle(); }

    // Declared ahead of the model: members are destroyed in reverse order, so the fakes outlive
    // the model built on them.
    test::ModellAufbau welt;
    std::unique_ptr<AppModell> modell;
    std::vector<std::string> geoeffnet;
};

// Same as the fixture's termin, for tests that do not use the fixture. The fixed id "t1" is what a
// recording made from such an event must carry as terminId.
Termin terminMit(std::string titel, std::optional<std::string> beitreten) {
    Termin t;
    t.id = "t1";
    t.title = std::move(titel);
    t.joinUrl = std::move(beitreten);
    return t;
}

TEST(EinwilligungMitModell, StartMachtDieAufnahmeInAllenDreiArten) {
    qtAnwendung();
    ServerAufnahme alt;
    alt.id = "srv-7";
    alt.titel = "Wochenrunde";
    alt.status = "ready";
    struct Fall {
        const char* name;
        std::optional<Termin> termin;
        std::optional<ServerAufnahme> fortsetzen;
        const char* getippt;
        std::string titel;
        std::optional<std::string> terminId;
        std::optional<std::string> serverId;
        std::vector<std::string> geoeffnet;
    };
    // Typed text loses its outer spaces: "  Planung  " is stored as "Planung". The last case sets
    // an event as well as a continuation; the recording must then take title and serverId from the
    // continuation and carry no terminId.
    const Fall faelle[] = {
        {"frei", std::nullopt, std::nullopt, "  Planung  ", "Planung", std::nullopt, std::nullopt, {}},
        {"Termin mit https",
         terminMit("Jour fixe", "https://meet.example/j/1"),
         std::nullopt,
         "",
         "Jour fixe",
         "t1",
         std::nullopt,
         {"https://meet.example/j/1"}},
        {"Termin mit eigenem Schema",
         terminMit("Jour fixe", "zoommtg://zoom.example/join"),
         std::nullopt,
         "",
         "Jour fixe",
         "t1",
         std::nullopt,
         {}},
        {"fortsetzen",
         terminMit("Nicht dieser", std::nullopt),
         alt,
         "",
         "Wochenrunde",
         std::nullopt,
         "srv-7",
         {}},
    };
    for (const Fall& fall : faelle) {
        // A new model per case, since a start leaves a recording running and stored, and each case
        // expects to find exactly one.
        MitModell b(test::wegeMit({"server", "geraet"}));
        b.modell->setzeVorgemerkt(fall.termin);
        b.modell->setzeFortsetzenVon(fall.fortsetzen);
        auto view = b.dialog();
        if (view->titelFeld()->isVisible()) QTest::keyClicks(view->titelFeld(), fall.getippt);
        b.starten(*view);
        EXPECT_FALSE(view->isVisible()) << fall.name;
        EXPECT_FALSE(view->meldung()->isVisible()) << fall.name;
        EXPECT_EQ(b.modell->zustand(), AufnahmeZustand::laeuft) << fall.name;
        EXPECT_FALSE(b.modell->vorgemerkt()) << fall.name;
        EXPECT_FALSE(b.modell->fortsetzenVon()) << fall.name;
        EXPECT_EQ(b.geoeffnet, fall.geoeffnet) << fall.name;
        const auto aufnahmen = b.aufnahmen();
        ASSERT_EQ(aufnahmen.size(), 1u) << fall.name;
        const Aufnahme& a = aufnahmen[0];
        EXPECT_EQ(a.titel, fall.titel) << fall.name;
        EXPECT_EQ(b.modell->titel(), fall.titel) << fall.name;
        EXPECT_EQ(a.terminId, fall.terminId) << fall.name;
        EXPECT_EQ(a.serverId, fall.serverId) << fall.name;
        EXPECT_EQ(a.fortsetzung.has_value(), fall.fortsetzen.has_value()) << fall.name;
        EXPECT_FALSE(a.weg) << fall.name;  // the account's default route is the service's
        EXPECT_EQ(a.konto, kontoMit(std::nullopt).id()) << fall.name;
        // The next opening starts empty.
        EXPECT_TRUE(view->titelFeld()->text().isEmpty()) << fall.name;
        EXPECT_FALSE(view->bestaetigung()->isChecked()) << fall.name;
    }
}

TEST(EinwilligungMitModell, GeraetewahlNachDenWegenDerFirma) {
    qtAnwendung();
    // The cases below treat the way listed first as the default: {"server", "geraet"} shows the
    // choice unticked, {"geraet", "server"} shows it ticked.
    Ich::Wege waehlbar = test::wegeMit({"server", "geraet"});
    waehlbar.nutzerWaehlt = true;
    Ich::Wege waehlbarGeraet = test::wegeMit({"geraet", "server"});
    waehlbarGeraet.nutzerWaehlt = true;
    Ich::Wege nurGeraet = test::wegeMit({"geraet"});
    nurGeraet.nurGeraet = true;
    // Combined with nurGeraet, this shows that being bound to the device outranks the choice: no
    // checkbox appears. It is also the one case that expects a stored tonAnServer, namely false.
    nurGeraet.nutzerWaehlt = true;
    const Ich::Wege standardGeraet = test::wegeMit({"geraet", "server"});
    struct Fall {
        const char* name;
        std::optional<Ich::Wege> wege;
        bool wahl;        // the checkbox shows
        bool angehakt;    // ... and is ticked at first (a hidden one does not count)
        bool hinweis;     // the line that it runs on this computer shows
        bool umschalten;  // the user clicks the checkbox
        std::optional<std::string> weg;
        std::optional<bool> tonAnServer;
    };
    // weg is stored as "geraet" or left empty; unticking a default of geraet gives nullopt, not
    // "server".
    const Fall faelle[] = {
        {"ohne Konto", std::nullopt, false, false, false, false, std::nullopt, std::nullopt},
        {"wählbar, nicht angefasst", waehlbar, true, false, false, false, std::nullopt, std::nullopt},
        {"wählbar, angehakt", waehlbar, true, false, false, true, "geraet", std::nullopt},
        {"wählbar mit Gerät als Standard", waehlbarGeraet, true, true, false, false, "geraet", std::nullopt},
        {"wählbar mit Gerät als Standard, abgehakt", waehlbarGeraet, true, true, false, true, std::nullopt,
         std::nullopt},
        {"nur Gerät", nurGeraet, false, false, true, false, "geraet", false},
        {"Gerät als Standard ohne Wahl", standardGeraet, false, false, true, false, "geraet", std::nullopt},
        {"nur Server", test::wegeMit({"server"}), false, false, false, false, std::nullopt, std::nullopt},
    };
    for (const Fall& fall : faelle) {
        MitModell b;
        if (fall.wege) {
            const Konto konto = kontoMit(fall.wege);
            b.modell->setzeKonten({konto});
            b.modell->setzeAktivId(konto.id());
        }
        auto view = b.dialog();
        EXPECT_EQ(view->geraetWahl()->isVisible(), fall.wahl) << fall.name;
        if (fall.wahl) {
            EXPECT_EQ(view->geraetWahl()->isChecked(), fall.angehakt) << fall.name;
        }
        EXPECT_EQ(view->geraetHinweis()->isVisible(), fall.hinweis) << fall.name;
        if (fall.umschalten) {
            view->geraetWahl()->click();
            EXPECT_NE(view->geraetWahl()->isChecked(), fall.angehakt) << fall.name;
        }
        b.starten(*view);
        const auto aufnahmen = b.aufnahmen();
        ASSERT_EQ(aufnahmen.size(), 1u) << fall.name;
        EXPECT_EQ(aufnahmen[0].weg, fall.weg) << fall.name;
        EXPECT_EQ(aufnahmen[0].tonAnServer, fall.tonAnServer) << fall.name;
        // Reset for the next recording: the account's default shows again.
        if (fall.wahl) {
            // angehakt is the state before the click, so a clicked box must have gone back: ticked
            // by the user in "wählbar, angehakt", it shows unticked after the start.
            EXPECT_EQ(view->geraetWahl()->isChecked(), fall.angehakt) << fall.name;
        }
    }

    // The choice follows the account while the dialog is open, and is gone when continuing.
    MitModell b;
    auto view = b.dialog();
    EXPECT_FALSE(view->geraetWahl()->isVisible());
    const Konto konto = kontoMit(waehlbarGeraet);
    b.modell->setzeKonten({konto});
    b.modell->setzeAktivId(konto.id());
    EXPECT_TRUE(view->geraetWahl()->isVisible());
    EXPECT_TRUE(view->geraetWahl()->isChecked());
    ServerAufnahme alt;
    alt.id = "srv-1";
    b.modell->setzeFortsetzenVon(alt);
    EXPECT_FALSE(view->geraetWahl()->isVisible());
    EXPECT_FALSE(view->geraetHinweis()->isVisible());
}

TEST(EinwilligungMitModell, AbgelehnterStartZeigtDieMeldungDesModells) {
    qtAnwendung();
    // Without a buffer key the model refuses with the reason it gave at start.
    MitModell ohnePuffer(std::nullopt, [](test::ModellAufbau& welt) {
        welt.tresorLaden = []() -> Tresor { throw std::runtime_error("Schlüsselbund gesperrt"); };
    });
    auto view = ohnePuffer.dialog();
    QTest::keyClicks(view->titelFeld(), "Runde");
    ohnePuffer.starten(*view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->meldung()->text(), "Schlüsselbund gesperrt");
    EXPECT_TRUE(view->startKnopf()->isEnabled());
    EXPECT_EQ(view->titelFeld()->text(), "Runde");
    EXPECT_TRUE(ohnePuffer.aufnahmen().empty());

    // While a recording runs the model does nothing and the dialog closes as on success.
    MitModell laeuft;
    auto erster = laeuft.dialog();
    laeuft.starten(*erster);
    ASSERT_EQ(laeuft.modell->zustand(), AufnahmeZustand::laeuft);
    laeuft.modell->setzeVorgemerkt(terminMit("Später", "https://meet.example/j/2"));
    auto zweiter = laeuft.dialog();
    laeuft.starten(*zweiter);
    EXPECT_FALSE(zweiter->isVisible());
    EXPECT_EQ(laeuft.aufnahmen().size(), 1u);
    // The join link is opened although no second recording begins; the first start had no event
    // and so contributes nothing to the list.
    EXPECT_EQ(laeuft.geoeffnet, std::vector<std::string>{"https://meet.example/j/2"});
}

}  // namespace
}  // namespace quendira
