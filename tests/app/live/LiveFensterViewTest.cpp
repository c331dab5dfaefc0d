#include "app/live/LiveFensterView.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "app/ModellAufbau.h"
#include "gemeinsam/Bildablage.h"
#include "gemeinsam/QtAnwendung.h"

namespace quendira {
namespace {

class LiveFensterTest : public ::testing::Test {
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
    void oeffnen() {
        LiveFensterView::Zugang z;
        z.stand = [this] { return stand; };
        z.laeuft = [this] { return laeuft; };
        z.aufraeumen = [this] { ++aufgeraeumt; };
        fenster = std::make_unique<LiveFensterView>(*modell, z);
        fenster->show();
        QCoreApplication::processEvents();
    }

    test::ModellAufbau welt;
    std::unique_ptr<AppModell> modell;
    std::unique_ptr<LiveFensterView> fenster;
    std::optional<LiveStand> stand;
    bool laeuft = false;
    int aufgeraeumt = 0;
};

TEST_F(LiveFensterTest, OhneAufnahmeNotizenUndLeererLiveZustand) {
    oeffnen();
    EXPECT_EQ(fenster->gewaehlt(), LiveRegeln::Ansicht::notizen);
    EXPECT_EQ(fenster->titelText()->text(), "Im Meeting");
    EXPECT_EQ(fenster->statusZeile()->text(), "Keine Aufnahme. Notizen gehen während einer Aufnahme.");
    EXPECT_FALSE(fenster->notizFeld()->isEnabled());
    EXPECT_FALSE(fenster->laufzeitText()->isVisible());
    fenster->waehlen(LiveRegeln::Ansicht::live);
    EXPECT_EQ(fenster->statusZeile()->text(), "Aus. Einschalten in den Einstellungen, Allgemein.");
    EXPECT_TRUE(fenster->fragenZeile()->isVisible());  // no account: questions count as allowed
    EXPECT_FALSE(fenster->frageFeld()->isEnabled());
    EXPECT_EQ(fenster->fragenHinweis()->text(), "Fragen gehen während einer Aufnahme mit Live-Transkript.");
    fenster->close();
    EXPECT_EQ(aufgeraeumt, 1);
}

TEST_F(LiveFensterTest, MitLiveStandFragenUndAntwort) {
    LiveStand s;
    s.zustand.fall = LiveZustand::Laeuft{};
    LiveZeile z;
    z.id = "mic-1";
    z.spur = Spur::mic;
    z.startMs = 5000;
    z.text = "Hallo zusammen";
    s.zeilen = {z};
    stand = s;
    laeuft = true;
    modell->setzeTitel("Wochenrunde");
    modell->setzeZustand(AufnahmeZustand::pausiert);
    LiveFrage f;
    f.id = "f1";
    f.frage = "Was wurde beschlossen?";
    f.beiMs = 6000;
    f.antwort = "**Budget** freigegeben, siehe [Plan](https://example.org/plan)\nund <b>nichts</b> sonst";
    modell->setzeLiveFragen({f});
    oeffnen();
    EXPECT_EQ(fenster->gewaehlt(), LiveRegeln::Ansicht::live);
    EXPECT_EQ(fenster->titelText()->text(), "Wochenrunde");
    EXPECT_EQ(fenster->statusZeile()->text(), "Pausiert");
    EXPECT_TRUE(fenster->kannFragen());
    EXPECT_EQ(fenster->scrollSchluessel(), "f1|1");
    fenster->frageFeld()->setText("  \n ");
    EXPECT_FALSE(fenster->kannSenden());
    fenster->senden();
    EXPECT_EQ(fenster->frageFeld()->text(), "  \n ");  // blanks are kept, nothing sent
    fenster->frageFeld()->setText("Wer macht was?");
    EXPECT_TRUE(fenster->kannSenden());
    EXPECT_TRUE(bildAblegen(*fenster, "live-fenster"));

    // An account that forbids the transcript: notes only, no switch.
    Konto k;
    k.server = "https://a/";
    k.userId = "k1";
    k.live = Ich::Live(false, false);
    modell->setzeKonten({k});
    modell->setzeAktivId(k.id());
    EXPECT_EQ(fenster->gewaehlt(), LiveRegeln::Ansicht::notizen);
    EXPECT_FALSE(fenster->umschalter()->isVisible());
    EXPECT_EQ(fenster->statusZeile()->text(), "Mit Zeitpunkt, in der Notiz unter Meine Notizen.");
    fenster->close();
    EXPECT_EQ(aufgeraeumt, 0);  // the transcript still runs
}

}  // namespace
}  // namespace quendira
