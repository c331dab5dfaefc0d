/*
 * Checks the text lines, links and log button of the about window, then the shape drawn by
 * zeichenForm and the format of running times. The text lines come from static functions and need
 * no window; the test that opens one sets up the Qt application first.
 */
#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/ZeichenForm.h"
#include "app/fenster/UeberFenster.h"

#include "gemeinsam/Bildablage.h"
#include "gemeinsam/QtAnwendung.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace quendira {
namespace {

TEST(UeberFenster, FassungUndRechteZeile) {
    // Version and build fall back to "?" separately, so a known version still shows when the build
    // is missing.
    EXPECT_EQ(UeberFenster::fassungsZeile(std::nullopt), "Fassung ? (Build ?)");
    EXPECT_EQ(UeberFenster::fassungsZeile(Programminfo{"1.2", std::nullopt, std::nullopt}),
              "Fassung 1.2 (Build ?)");
    EXPECT_EQ(UeberFenster::fassungsZeile(Programminfo{"1.2", "345", std::nullopt}),
              "Fassung 1.2 (Build 345)");
    EXPECT_EQ(UeberFenster::rechteZeile(std::nullopt, 2026), "© 2026 LORVANTH");
    EXPECT_EQ(UeberFenster::rechteZeile(Programminfo{{}, {}, "© Lorvanth GmbH"}, 2027),
              "© 2027 © Lorvanth GmbH");
}

TEST(UeberFenster, BuildnummerKommtAusDemBau) {
    // Without a release value the build counts the commits (or takes the day of an archive).
    const auto gebaut = Programminfo::eingebaut();
    // Fatal, because both optionals are dereferenced below.
    ASSERT_TRUE(gebaut.fassung && gebaut.build);
    EXPECT_FALSE(gebaut.build->empty());
    // An empty string would also give npos here, which is why emptiness is ruled out first.
    EXPECT_EQ(gebaut.build->find_first_not_of("0123456789"), std::string::npos) << *gebaut.build;
}

TEST(UeberFenster, VerweiseUndProtokoll) {
    qtAnwendung();
    QString gezeigt;
    UeberFenster fenster(Programminfo::eingebaut(), "/daten/Quendira", 2026,
                         [&](const QString& pfad) { gezeigt = pfad; });
    fenster.show();
    const QString verweise = fenster.verweise()->text();
    // The closing quote in the first two fragments pins the end of the link address: nothing may
    // follow the last slash.
    for (const char* teil : {"/datenschutz/\"", "/impressum/\"", ">Datenschutz<", ">Impressum<", ">Hilfe<"})
        EXPECT_TRUE(verweise.contains(teil)) << teil;
    // A "?" would mean that the built-in version or build did not reach the window.
    EXPECT_FALSE(fenster.fassung()->text().contains("?")) << fenster.fassung()->text().toStdString();
    fenster.protokollKnopf()->click();
    // The button passes on the data folder given to the constructor with the log's file name
    // appended.
    EXPECT_EQ(gezeigt, "/daten/Quendira/protokoll.log");
    EXPECT_TRUE(bildAblegen(fenster, "ueber"));
}

TEST(ZeichenForm, ZweiHalbscheibenVonLinksOben) {
    // The shape is 83 wide and 77 high in a square of 100, with equal margins on opposite sides:
    // 8.5 left and right, 11.5 above and below.
    const QRectF quadrat = zeichenForm(QRectF(0, 0, 100, 100)).boundingRect();
    EXPECT_NEAR(quadrat.left(), 8.5, 0.01);
    EXPECT_NEAR(quadrat.top(), 11.5, 0.01);
    EXPECT_NEAR(quadrat.right(), 91.5, 0.01);
    EXPECT_NEAR(quadrat.bottom(), 88.5, 0.01);
    // A wide rectangle keeps the scale of its short side and draws at its left edge.
    const QPainterPath breit = zeichenForm(QRectF(10, 20, 200, 100));
    // The short side is 100, so the scale stays 1 and the left edge is 10 + 8.5. Centred in the
    // width of 200 it would start at 68.5.
    EXPECT_NEAR(breit.boundingRect().left(), 18.5, 0.01);
    EXPECT_TRUE(breit.contains(QPointF(10 + 44.5, 20 + 30)));   // upper half
    EXPECT_FALSE(breit.contains(QPointF(10 + 44.5, 20 + 50)));  // the gap between the halves
    EXPECT_TRUE(breit.contains(QPointF(10 + 55.5, 20 + 70)));   // lower half
}

TEST(ZeichenForm, Laufzeit) {
    // Fractions are cut, not rounded (59.99 gives 59 seconds), hours run on past a day (90061
    // seconds give 25:01:01), and negative times count as zero.
    const std::pair<double, const char*> faelle[] = {
        {0, "0:00:00"}, {59.99, "0:00:59"}, {3600, "1:00:00"}, {25 * 3600 + 61, "25:01:01"}, {-3, "0:00:00"}};
    for (const auto& [sekunden, text] : faelle) {
        EXPECT_EQ(laufzeit(sekunden), text) << sekunden;
    }
}

}  // namespace
}  // namespace quendira
