/*
 * Checks the names of the permissions, the button that goes with each pair of permission and
 * state, the checker that holds the states and the window that shows them. The fixture feeds the
 * checker from two flags through callbacks, so a test sets a flag, starts a check and waits for a
 * signal before it reads a state. Log lines are captured and compared whole. The window tests
 * build the checker first, because the window is handed a pointer to it.
 */
#include "app/aussehen/Symbole.h"
#include "app/fenster/Rechte.h"

#include "gemeinsam/Bildablage.h"
#include "gemeinsam/Mitschrift.h"
#include "gemeinsam/QtAnwendung.h"
#include "kit/Protokoll.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <mutex>

#include <set>

#include <gtest/gtest.h>

namespace quendira {
namespace {

TEST(Rechte, RohwerteUndKnoepfe) {
    // Every raw value must read back as its own permission. The capitalised word from the log
    // lines is no raw value, and an empty string gives nullopt instead of a default.
    for (Recht recht : alleRechte) {
        EXPECT_EQ(rechtAus(rohwert(recht)), recht);
    }
    EXPECT_EQ(rechtAus("Mikrofon"), std::nullopt);
    EXPECT_EQ(rechtAus(""), std::nullopt);

    struct Fall {
        Recht recht;
        RechtStand stand;
        RechtKnopf knopf;
    };
    const QString einstellungen = "Desktop-Einstellungen";
    // The first flag is true for granted rows, the second for rows that can be asked directly.
    // System sound has no such question: even when open it leads to the settings, while microphone
    // and notifications offer "Erlauben".
    const Fall faelle[] = {
        {Recht::mikrofon, RechtStand::erteilt, {einstellungen, true, false}},
        {Recht::systemton, RechtStand::erteilt, {einstellungen, true, false}},
        {Recht::mikrofon, RechtStand::offen, {"Erlauben", false, true}},
        {Recht::mitteilungen, RechtStand::offen, {"Erlauben", false, true}},
        {Recht::systemton, RechtStand::offen, {einstellungen, false, false}},
        {Recht::mikrofon, RechtStand::verweigert, {einstellungen, false, false}},
        {Recht::mikrofon, RechtStand::eingeschraenkt, {einstellungen, false, false}},
        {Recht::systemton, RechtStand::unbekannt, {einstellungen, false, false}},
    };
    for (const Fall& fall : faelle)
        EXPECT_EQ(knopfFuer(fall.recht, fall.stand), fall.knopf)
            << rohwert(fall.recht) << " " << name(fall.stand);
}

class RechteStandTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qtAnwendung(); }
    // Keeps the matching lines in their order, so that what other code logs meanwhile does not
    // upset the comparison.
    std::vector<std::string> zeilen() {
        std::vector<std::string> rechte;
        for (const auto& zeile : mitschrift_.zeilen())
            if (zeile.find("Rechte: ") != std::string::npos) rechte.push_back(zeile);
        return rechte;
    }
    // The spy has to exist before pruefen() is called, or a signal sent early would be missed and
    // the wait would run into its 5 seconds.
    void pruefenUndWarten(RechteStand& stand) {
        QSignalSpy geprueft(&stand, &RechteStand::geprueft);
        stand.pruefen();
        ASSERT_TRUE(geprueft.wait(5000));
    }

    // Atomic, so that a callback may read a flag on another thread than the one that sets it.
    std::atomic<bool> mikrofon_{false};
    std::atomic<bool> mitteilungen_{true};
    std::vector<Recht> geoeffnet_;
    test::Mitschrift mitschrift_;
};

TEST_F(RechteStandTest, ProtokolliertNurAenderungen) {
    // There is no callback to query system sound. A false answer for the microphone counts as
    // "unbekannt", not as refused, as the first expected log line shows.
    RechteStand stand({[this] { return mikrofon_.load(); }, [this] { return mitteilungen_.load(); },
                       [this](Recht recht) { geoeffnet_.push_back(recht); }});
    EXPECT_EQ(stand.von(Recht::mikrofon), RechtStand::unbekannt);  // before the first check

    // Each state is checked twice. The second check finds nothing new and must add no line, so
    // four checks leave two lines.
    pruefenUndWarten(stand);
    pruefenUndWarten(stand);
    EXPECT_EQ(stand.von(Recht::mitteilungen), RechtStand::erteilt);
    EXPECT_EQ(stand.von(Recht::systemton), RechtStand::unbekannt);
    mikrofon_ = true;
    pruefenUndWarten(stand);
    pruefenUndWarten(stand);
    Protokoll::leeren(std::chrono::seconds(2));
    const std::vector<std::string> erwartet{
        "Rechte: Mikrofon unbekannt, Systemton unbekannt (keine öffentliche Abfrage), Mitteilungen erteilt",
        "Rechte: Mikrofon erteilt, Systemton unbekannt (keine öffentliche Abfrage), Mitteilungen erteilt"};
    const std::vector<std::string> gelesen = zeilen();
    EXPECT_EQ(gelesen, erwartet);

    // No pruefen() here: the request itself opens the settings through the third callback and
    // leads to a check, whose signal is awaited.
    QSignalSpy geprueft(&stand, &RechteStand::geprueft);
    stand.anfragen(Recht::systemton);
    EXPECT_TRUE(geprueft.wait(5000));
    EXPECT_EQ(geoeffnet_, std::vector<Recht>{Recht::systemton});
}

// Every symbol comes from the program's own set: a desktop without an emoji font shows them too,
// and "Mikrofon" and "Mitteilungen" no longer share an "M".
TEST_F(RechteStandTest, JedesRechtUndJederStandHatEinEigenesSymbol) {
    RechteStand stand({[] { return false; }, [] { return true; }, [](Recht) {}});
    RechteView fenster(&stand, [] {});
    std::set<std::string> namen;
    std::vector<QImage> bilder;
    for (Recht recht : alleRechte) {
        // A set drops duplicates, so its size equals the number of permissions only if no two
        // share a symbol name.
        namen.insert(rechtBild(recht).symbol);
        EXPECT_TRUE(Symbole::bekannt(rechtBild(recht).symbol)) << rechtBild(recht).symbol;
        auto* symbol = fenster.zeile(recht)->findChild<QLabel*>(QStringLiteral("rechtSymbol"));
        ASSERT_NE(symbol, nullptr);
        EXPECT_TRUE(symbol->text().isEmpty()) << "no letter in place of the symbol";
        bilder.push_back(symbol->pixmap().toImage());
        EXPECT_FALSE(bilder.back().isNull());
    }
    EXPECT_EQ(namen.size(), std::size(alleRechte));
    // Different names could still draw the same picture, so the rendered images are compared too,
    // in all three pairs.
    EXPECT_NE(bilder[0], bilder[1]);
    EXPECT_NE(bilder[0], bilder[2]);
    EXPECT_NE(bilder[1], bilder[2]);
    for (RechtStand s : {RechtStand::erteilt, RechtStand::verweigert, RechtStand::offen,
                         RechtStand::eingeschraenkt, RechtStand::unbekannt}) {
        EXPECT_TRUE(Symbole::bekannt(standSymbol(s))) << standSymbol(s);
        // The state is put into the row directly, without a check, so states the callbacks here
        // never produce are covered as well.
        fenster.zeile(Recht::mikrofon)->zeigen(s);
        EXPECT_FALSE(fenster.zeile(Recht::mikrofon)->standSymbol()->pixmap().isNull());
        EXPECT_EQ(fenster.zeile(Recht::mikrofon)->standAnzeige()->text(), text(s));
    }
    fenster.zeile(Recht::mikrofon)->zeigen(RechtStand::eingeschraenkt);
    EXPECT_TRUE(bildAblegen(fenster, "rechte-gesperrt"));
}

TEST_F(RechteStandTest, FensterZeigtDieStaendeUndMerktSichDasZeigen) {
    RechteStand stand(
        {[this] { return mikrofon_.load(); }, [this] { return mitteilungen_.load(); }, [](Recht) {}});
    int gezeigt = 0;
    RechteView fenster(&stand, [&] { ++gezeigt; });
    EXPECT_EQ(fenster.zeile(Recht::mikrofon)->standAnzeige()->text(), "Unbekannt");
    // Created before show(), because showing the window is what starts the first check.
    QSignalSpy geaendert(&stand, &RechteStand::geaendert);
    fenster.show();
    EXPECT_EQ(gezeigt, 1);
    ASSERT_TRUE(geaendert.wait(5000));
    EXPECT_TRUE(fenster.zeile(Recht::mitteilungen)->standAnzeige()->text().endsWith("Erlaubt"));
    EXPECT_TRUE(fenster.zeile(Recht::mitteilungen)->knopf()->isFlat());
    EXPECT_EQ(fenster.zeile(Recht::systemton)->knopf()->text(), "Desktop-Einstellungen");
    EXPECT_TRUE(fenster.zeile(Recht::mikrofon)->standAnzeige()->text().endsWith("Unbekannt"));

    // The next check shows a change without reopening the window.
    mikrofon_ = true;
    // wait() wants a new emission, so the one already recorded after show() does not satisfy it.
    stand.pruefen();
    ASSERT_TRUE(geaendert.wait(5000));
    EXPECT_TRUE(fenster.zeile(Recht::mikrofon)->standAnzeige()->text().endsWith("Erlaubt"));
    EXPECT_TRUE(bildAblegen(fenster, "rechte"));

    // Return closes the window, so this comes after the picture is stored.
    QTest::keyClick(&fenster, Qt::Key_Return);
    EXPECT_FALSE(fenster.isVisible());
}

}  // namespace
}  // namespace quendira
