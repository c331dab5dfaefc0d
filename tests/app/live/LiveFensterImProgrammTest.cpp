// The live window as the program opens it: a recording with live transcript asks for it, it
// shows the model's lines and questions, and closing it drops them only once the transcript
// has ended.

#include <QCoreApplication>
#include <QLabel>
#include <QTextCursor>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "app/Fenster.h"
#include "app/LiveAttrappen.h"
#include "app/ModellAufbau.h"
#include "app/fenster/Oberflaeche.h"
#include "app/live/LiveFensterView.h"
#include "gemeinsam/Bildablage.h"
#include "gemeinsam/QtAnwendung.h"

namespace quendira {
namespace {

using namespace std::chrono_literals;

QCoro::Task<> abwarten(QCoro::Task<std::optional<std::string>> aufgabe, bool& fertig) {
    co_await std::move(aufgabe);
    fertig = true;
}

QCoro::Task<> abwarten(QCoro::Task<> aufgabe, bool& fertig) {
    co_await std::move(aufgabe);
    fertig = true;
}

// Every text the window's live list shows, one after another.
QStringList listenTexte(LiveFensterView& view) {
    QStringList texte;
    // Rows out of view are handed to other entries and wait hidden: only shown rows count.
    for (QWidget* w : view.liste()->findChildren<QWidget*>()) {
        const auto* l = qobject_cast<QLabel*>(w);
        const auto* t = qobject_cast<QTextEdit*>(w);
        const QString inhalt = l ? l->text() : t ? t->toPlainText() : QString();
        if (!inhalt.isEmpty() && w->isVisibleTo(&view)) texte << inhalt;
    }
    return texte;
}

TEST(LiveFensterImProgramm, AufnahmeOeffnetEsUndSchliessenRaeumtErstNachDemEndeAuf) {
    qtAnwendung();
    test::ModellAufbau welt;
    welt.tresorLaden = [] { return Tresor(Tresor::Schluessel{}); };
    welt.vorgaben->setze("liveTranskript", true);
    auto live = std::make_shared<test::LiveLage>();
    auto rekorder = std::make_shared<test::AufnahmeLage>();
    Mitwirkende teile = welt.teile();
    test::liveAttrappen(teile, live, rekorder);
    std::vector<std::string> geoeffnet;
    teile.browserOeffnen = test::browserMerkt(geoeffnet);
    AppModell modell(teile, Befehlszeile{{"quendira"}});
    welt.ruhe(modell);
    modell.setzeFensterWunsch(std::nullopt);
    Fenster fenster(modell);
    oberflaecheEintragen(fenster);
    welt.dienst->liveAntwort = [](auto&&...) {
        return std::string("**Ja**, siehe [Plan](https://example.org/plan)");
    };

    live->veroeffentlichen(LiveZustand{LiveZustand::Laeuft{}});
    bool gestartet = false;
    nebenher(
        abwarten(modell.starten("Wochenrunde", true, std::nullopt, std::nullopt, std::nullopt), gestartet));
    welt.ruhe(modell);
    ASSERT_TRUE(gestartet);
    auto* view = dynamic_cast<LiveFensterView*>(fenster.offen(FensterId::live));
    ASSERT_NE(view, nullptr) << "the start asked for the window";
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->gewaehlt(), LiveRegeln::Ansicht::live);
    EXPECT_EQ(modell.fensterWunsch(), std::nullopt);

    // The model's ticks bring the lines; a question asked in the window gets its answer.
    live->veroeffentlichen(LiveZustand{LiveZustand::Laeuft{}},
                           {test::liveZeile("system-0", Spur::system, 1000, "Wir fangen an."),
                            test::liveZeile("mic-1", Spur::mic, 2500, "Der Plan steht.")});
    welt.vorstellen(modell, 3s);
    for (const auto& a : welt.ablage->alle())
        welt.ablage->aendere(a.id, [](Aufnahme& x) { x.serverId = "srv-1"; });
    view->frageFeld()->setText("Steht der Plan?");
    ASSERT_TRUE(view->kannSenden());
    view->senden();
    welt.ruhe(modell);
    ASSERT_EQ(modell.liveFragen().size(), 1u);
    EXPECT_EQ(modell.liveFragen()[0].antwort, "**Ja**, siehe [Plan](https://example.org/plan)");
    const QStringList texte = listenTexte(*view);
    EXPECT_TRUE(texte.contains("Wir fangen an.")) << texte.join(" | ").toStdString();
    EXPECT_TRUE(texte.filter("Steht der Plan?").size() == 1) << texte.join(" | ").toStdString();
    EXPECT_TRUE(texte.contains("Ja, siehe Plan")) << texte.join(" | ").toStdString();
    for (QTextEdit* t : view->liste()->findChildren<QTextEdit*>())
        if (t->isVisibleTo(view) && t->toPlainText() == "Ja, siehe Plan") {
            QTextCursor ort(t->document());
            ort.setPosition(1);
            EXPECT_GE(ort.charFormat().fontWeight(), QFont::Bold) << "the answer's Markdown is drawn";
        }
    EXPECT_EQ(view->statusZeile()->text(), "Läuft auf diesem Computer");
    EXPECT_TRUE(bildAblegen(*view, "live-fenster-im-programm"));

    // Closed while the transcript runs: nothing is lost, and it opens again on its default view.
    view->waehlen(LiveRegeln::Ansicht::notizen);
    view->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(fenster.offen(FensterId::live), nullptr);
    EXPECT_TRUE(modell.liveStand());
    modell.setzeFensterWunsch(FensterId::live);
    view = dynamic_cast<LiveFensterView*>(fenster.offen(FensterId::live));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->gewaehlt(), LiveRegeln::Ansicht::live);
    EXPECT_EQ(modell.liveFragen().size(), 1u);

    // After the stop the window keeps showing the last state until it is closed.
    bool beendet = false;
    nebenher(abwarten(modell.beenden(), beendet));
    welt.ruhe(modell);
    ASSERT_TRUE(beendet);
    EXPECT_EQ(view->statusZeile()->text(), "Aufnahme beendet. Dieser Text wird nicht gespeichert.");
    EXPECT_TRUE(listenTexte(*view).contains("Der Plan steht."));
    view->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(modell.liveStand(), std::nullopt);
    EXPECT_TRUE(modell.liveFragen().empty());
}

}  // namespace
}  // namespace quendira
