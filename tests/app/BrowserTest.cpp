// The one way to the browser: which addresses may go there, what happens when the desktop
// opens nothing, and the windows and menus that take it.
#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/Fenster.h"
#include "app/Kindstart.h"
#include "app/ModellAufbau.h"
#include "app/Programm.h"
#include "app/fenster/BrowserHinweis.h"
#include "app/menue/SymbolKontextmenue.h"
#include "gemeinsam/Bildablage.h"
#include "gemeinsam/QtAnwendung.h"

namespace quendira {
namespace {

using Regel = AppModell::BrowserRegel;

TEST(Browser, WelcheAdressenHinDuerfen) {
    struct Fall {
        const char* adresse;
        bool web;
        bool nurHttps;
    } faelle[] = {
        {"https://app.quendira.de/geraet?code=AB-12", true, true},
        {"http://127.0.0.1:8811/geraet", true, false},
        {"HTTPS://example.org/", true, true},
        {"zoommtg://zoom.us/join?confno=1", false, false},
        {"javascript:alert(1)", false, false},
        {"file:///etc/passwd", false, false},
        {"https:///ohne-host", false, false},
        {"", false, false},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(AppModell::browserTauglich(fall.adresse, Regel::web), fall.web) << fall.adresse;
        EXPECT_EQ(AppModell::browserTauglich(fall.adresse, Regel::nurHttps), fall.nurHttps) << fall.adresse;
    }
}

// A model whose browser hook is a recorder: it notes each address it is given and, while
// `oeffnerDa` is false, reports a failure before it returns. The tests can therefore look at
// `browserFehlt` right after `imBrowser`, without running the event loop.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtAnwendung();
        Mitwirkende teile = welt.teile();
        teile.browserOeffnen = [this](const std::string& adresse,
                                      std::function<void(const std::string&)> misslungen) {
            geoeffnet.push_back(adresse);
            if (!oeffnerDa) misslungen("xdg-open endete mit 3");
        };
        modell = std::make_unique<AppModell>(teile, Befehlszeile{{"quendira"}});
        // Lets the work begun by the constructor finish, so that the tests start from an idle
        // model.
        welt.ruhe(*modell);
    }
    void TearDown() override {
        welt.ruhe(*modell);
        // Ends the model here and not in the member destructors: `geoeffnet` and `oeffnerDa`,
        // which the hook reaches through `this`, are declared after `modell` and would be gone
        // before it.
        modell.reset();
    }
    bool geloggt(const std::string& zeile) const {
        for (const auto& z : welt.protokoll())
            if (z == zeile) return true;
        return false;
    }

    test::ModellAufbau welt;
    std::unique_ptr<AppModell> modell;
    std::vector<std::string> geoeffnet;
    bool oeffnerDa = true;
};

TEST_F(BrowserTest, OhneBrowserKommtDieAdresseZumKopierenUndInsProtokoll) {
    Fenster fenster(*modell);
    // A refused address returns false and never reaches the hook, hence the empty list.
    EXPECT_FALSE(modell->imBrowser("zoommtg://zoom.us/join"));
    EXPECT_TRUE(geoeffnet.empty());
    EXPECT_TRUE(modell->imBrowser("https://app.quendira.de/aufnahmen"));
    EXPECT_FALSE(modell->browserFehlt());
    EXPECT_EQ(fenster.browserHinweis(), nullptr);

    oeffnerDa = false;
    const std::string adresse = "https://app.quendira.de/geraet?code=AB-12";
    // Still true although nothing opened: the result says that the address was admitted and passed
    // on, and the failure shows in `browserFehlt`.
    EXPECT_TRUE(modell->imBrowser(adresse));
    EXPECT_EQ(modell->browserFehlt(), adresse);
    // The code in the query signs in whoever has it: the log keeps the page, not the code.
    EXPECT_TRUE(geloggt("Browser nicht geöffnet (xdg-open endete mit 3): https://app.quendira.de/geraet"));
    auto* hinweis = dynamic_cast<BrowserHinweis*>(fenster.browserHinweis());
    ASSERT_NE(hinweis, nullptr);
    EXPECT_TRUE(hinweis->isVisible());
    EXPECT_EQ(hinweis->adresse()->text().toStdString(), adresse);
    EXPECT_TRUE(hinweis->adresse()->isReadOnly());
    // The whole address is already selected, so the user can copy it by keyboard without the
    // button.
    EXPECT_EQ(hinweis->adresse()->selectedText().toStdString(), adresse);
    hinweis->kopierKnopf()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), adresse);
    EXPECT_TRUE(bildAblegen(*hinweis, "browser-hinweis"));
    // Return dismisses the notice, and that also clears the address kept in the model.
    QTest::keyClick(hinweis, Qt::Key_Return);
    EXPECT_FALSE(modell->browserFehlt());
}

TEST_F(BrowserTest, MenueUndAnmeldungNehmenDenWegDesModells) {
    SymbolKontextmenue menue(*modell, nullptr);  // no hook of its own: the model's way
    auto m = menue.menue();
    // The entry is found by its visible text. If it is renamed, nothing is triggered and the size
    // check below stops the test before `geoeffnet[0]` is read.
    for (QAction* a : m->actions())
        if (a->text() == "Hilfe") a->trigger();
    ASSERT_EQ(geoeffnet.size(), 1u);
    EXPECT_EQ(geoeffnet[0].rfind("https://", 0), 0u) << geoeffnet[0];
    oeffnerDa = false;
    modell->imBrowser("https://app.quendira.de/");
    EXPECT_TRUE(modell->browserFehlt());
}

// The desktop's opener as the program calls it: its exit code decides.
TEST(DesktopBrowser, ExitCodeDesOeffnersEntscheidet) {
    qtAnwendung();
    QTemporaryDir ordner;
    // Writes a small shell script that stands in for the opener: it complains on stderr and ends
    // with the given code. The good one complains too, which proves that output alone is no
    // failure.
    auto skript = [&](const char* name, int code) {
        const QString pfad = ordner.filePath(QString::fromLatin1(name));
        QFile datei(pfad);
        datei.open(QIODevice::WriteOnly);
        datei.write(
            QStringLiteral("#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit %1\n")
                .arg(code)
                .toUtf8());
        // Closed before it is run: the text has to be written out, and Linux refuses to execute a
        // file that is still open for writing.
        datei.close();
        // Read permission is needed besides execute, because the shell opens the script itself.
        datei.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return pfad;
    };
    struct Fall {
        QString oeffner;
        std::optional<std::string> grund;
    } faelle[] = {
        {skript("gut", 0), std::nullopt},
        {skript("kein-browser", 3), std::nullopt},
        {ordner.filePath("gibt-es-nicht"), std::nullopt},
    };
    // The expected reasons contain the full path in the temporary folder, so they are filled in
    // after the table. The stderr text is expected without its final line break.
    faelle[1].grund =
        faelle[1].oeffner.toStdString() + " endete mit 3: xdg-open: no method available for opening";
    faelle[2].grund = faelle[2].oeffner.toStdString() + " fehlt";
    for (const auto& fall : faelle) {
        std::optional<std::string> grund;
        desktopBrowser(
            "https://example.org/", [&](const std::string& g) { grund = g; }, fall.oeffner);
        // The answer comes from the event loop; the good opener gives none, so it waits a little.
        static_cast<void>(QTest::qWaitFor([&] { return grund.has_value(); }, fall.grund ? 5000 : 500));
        EXPECT_EQ(grund, fall.grund) << fall.oeffner.toStdString();
    }
}

}  // namespace
}  // namespace quendira
