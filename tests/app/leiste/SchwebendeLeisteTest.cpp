/*
 * Exercises the floating recording bar: where its window opens, how wide it is, what it writes and
 * draws, and how its buttons act on a recording. One fixture builds the bar by hand over a model
 * and replaces its actions with recorders, so a test changes the model or a setting and then calls
 * abgleichen itself. The other lets the model create the bar and drives both by clicks and by
 * advancing the test clock. Plain tests cover the panel's shape, the columns of the wave and the
 * countdown text without a model. Many tests also store a picture of the bar for looking at.
 */
#include "app/leiste/SchwebendeLeiste.h"

#include <functional>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <QTextDocument>

#include <gtest/gtest.h>

#include "app/ModellAufbau.h"
#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "gemeinsam/Bildablage.h"
#include "gemeinsam/QtAnwendung.h"

namespace quendira {
namespace {

using namespace std::chrono_literals;

// The bar here is made beside the model, not by it. Changes of state, settings or autostop are
// followed by abgleichen, while some setters, such as those for the run time and the wave, are
// expected to reach the view without it.
class LeisteTest : public ::testing::Test {
protected:
    // The Qt application must exist before the first widget, so qtAnwendung comes ahead of
    // everything else.
    void SetUp() override {
        qtAnwendung();
        modell = welt.erschaffen();
        LeisteView::Handlungen h;
        // Runs inside the button's click, and so calls abgleichen from within an event of the
        // bar's own view. It captures the fixture, not the bar, because leiste is only assigned
        // after the actions are handed over.
        h.autostoppWeiter = [this](const std::string& grund) {
            gruende.push_back(grund);
            modell->setzeAutostoppBis(std::nullopt);
            leiste->abgleichen();
        };
        // Only counts and leaves the countdown standing, which is why a test can press the
        // continue button right after the stop button.
        h.autostoppBeenden = [this] { ++beendet; };
        // Reads the member at the moment of the call, so a test can switch live after the bar has
        // been built.
        h.liveStand = [this] { return live; };
        leiste = std::make_unique<SchwebendeLeiste>(*modell, h);
    }
    // The bar was built on a reference to the model, so it goes first; the model must still exist
    // while ruhe works on it, and is released last.
    void TearDown() override {
        leiste.reset();
        welt.ruhe(*modell);
        modell.reset();
    }

    // Sets the state, brings the bar in line and then runs the event loop once, so that pending
    // window and layout events are delivered before a test reads geometry or visibility.
    void zustand(AufnahmeZustand z) {
        modell->setzeZustand(z);
        leiste->abgleichen();
        QCoreApplication::processEvents();
    }
    // Counts log lines equal to the whole text; a line that merely contains it does not count.
    std::size_t zaehle(const std::string& text) const {
        const auto alle = welt.protokoll();
        return static_cast<std::size_t>(std::count(alle.begin(), alle.end(), text));
    }
    // The area left free by desktop panels, which can start below or beside the screen's own
    // origin.
    static QRect frei() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    // Half the width from the left edge. QRect::center() reckons with the last pixel inside and
    // would give one less for the even widths used here.
    static int mitteX(const QRect& r) { return r.x() + r.width() / 2; }

    test::ModellAufbau welt;
    std::unique_ptr<AppModell> modell;
    std::unique_ptr<SchwebendeLeiste> leiste;
    std::vector<std::string> gruende;
    int beendet = 0;
    bool live = false;
};

TEST_F(LeisteTest, ErscheintMittigUnterDemOberenRandUndVerschwindetBeimEnde) {
    EXPECT_FALSE(leiste->sichtbar());
    zustand(AufnahmeZustand::laeuft);
    ASSERT_TRUE(leiste->sichtbar());
    const QRect g = leiste->panel()->geometry();
    EXPECT_EQ(g.size(), QSize(276, 40));
    EXPECT_EQ(g.y(), frei().y() + 8);
    // 138 is half of the narrow width of 276.
    EXPECT_EQ(g.x(), frei().x() + frei().width() / 2 - 138);
    const auto flags = leiste->panel()->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool) && flags.testFlag(Qt::FramelessWindowHint) &&
                flags.testFlag(Qt::WindowStaysOnTopHint) && flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(zaehle("Leiste gezeigt bei " + SchwebendeLeiste::rechteckText(g).toStdString()), 1u);

    // 3723 s is 1 h, 2 min and 3 s. No abgleichen follows these setters, so the expectations below
    // hold only if the view follows the model by itself.
    modell->setzeLaufzeit(3723);
    modell->setzeWelle({{0.5f, 0.2f}, {1.0f, 0.0f}});
    EXPECT_EQ(leiste->ansicht()->laufzeitText()->text(), "1:02:03");
    EXPECT_EQ(leiste->ansicht()->zugangsWert(), "Aufnahme läuft, 1:02:03");
    EXPECT_EQ(leiste->ansicht()->welle()->pegel().size(), 2u);
    EXPECT_EQ(leiste->ansicht()->liveKnopf()->toolTip(), "Notizen");
    EXPECT_TRUE(bildAblegen(*leiste->panel(), "leiste-laeuft"));

    zustand(AufnahmeZustand::pausiert);
    // Fetched again for the new state; the geometry check further down shows that pausing keeps
    // the window where it was.
    auto* ansicht = leiste->ansicht();
    EXPECT_EQ(ansicht->pauseKnopf()->symbol(), "play.fill");
    EXPECT_EQ(ansicht->pauseKnopf()->toolTip(), "Fortsetzen");
    EXPECT_TRUE(ansicht->welle()->flach());
    EXPECT_EQ(ansicht->zugangsWert(), "Aufnahme pausiert, 1:02:03");
    EXPECT_EQ(leiste->panel()->geometry(), g);  // a new state, the same window
    EXPECT_TRUE(bildAblegen(*leiste->panel(), "leiste-pausiert"));

    zustand(AufnahmeZustand::ruhe);
    EXPECT_FALSE(leiste->sichtbar());
    // Hiding leaves no panel behind, so geometry has to be read while the bar is shown.
    EXPECT_EQ(leiste->panel(), nullptr);
    leiste->abgleichen();
    EXPECT_EQ(zaehle("Leiste verborgen"), 1u);  // a second hide does nothing
}

TEST_F(LeisteTest, CountdownAuchAusgeschaltetUndBreiteUmDieMitte) {
    // With the setting off, recording alone shows no bar, but a running countdown does.
    welt.vorgaben->setze("schwebendeLeiste", false);
    zustand(AufnahmeZustand::laeuft);
    EXPECT_FALSE(leiste->sichtbar());

    // Taken from the model's clock, the same one the countdown is measured against, so the text
    // can be expected to the second.
    modell->setzeAutostoppBis(modell->uhr().jetzt() + 42s);
    leiste->abgleichen();
    ASSERT_TRUE(leiste->sichtbar());
    EXPECT_EQ(leiste->panel()->width(), 330);
    EXPECT_TRUE(leiste->ansicht()->imCountdown());
    EXPECT_EQ(leiste->ansicht()->countdownZeile()->text(), "Still. Ende in 42 s");
    EXPECT_EQ(leiste->ansicht()->zugangsWert(), "Aufnahme beenden? Still. Ende in 42 s");
    EXPECT_TRUE(bildAblegen(*leiste->panel(), "leiste-countdown"));
    leiste->ansicht()->countdownStoppKnopf()->click();
    EXPECT_EQ(beendet, 1);
    // The action clears the autostop and calls abgleichen; as the setting is still off, no reason
    // to show the bar remains and it disappears.
    leiste->ansicht()->weiterKnopf()->click();
    EXPECT_EQ(gruende, std::vector<std::string>{"Weiter aufnehmen"});
    EXPECT_FALSE(leiste->sichtbar());

    // Switched on: the bar stays and its width changes around the same centre.
    welt.vorgaben->setze("schwebendeLeiste", true);
    leiste->abgleichen();
    // Taken once before the loop, at 276 pixels, so a small drift at each change would add up over
    // the five steps and be noticed.
    const int mitte = mitteX(leiste->panel()->geometry());
    // Each row holds title setting, countdown and expected width. The countdown outranks the
    // title: with both on the bar is 330 wide, not 420. The rows pass through growing and
    // shrinking in turn.
    for (auto [titel, countdown, breite] : {std::tuple{false, true, 330},
                                            {false, false, 276},
                                            {true, false, 420},
                                            {true, true, 330},
                                            {true, false, 420}}) {
        welt.vorgaben->setze("schwebendeLeisteTitel", titel);
        modell->setzeAutostoppBis(countdown ? std::optional(modell->uhr().jetzt() + 5s) : std::nullopt);
        leiste->abgleichen();
        const QRect g = leiste->panel()->geometry();
        EXPECT_EQ(g.width(), breite);
        EXPECT_NEAR(mitteX(g), mitte, 1);
        EXPECT_EQ(g.height(), 40);
    }
    modell->setzeTitel("Wochenrunde Vertrieb und Technik mit einem sehr langen Titel");
    // Set before the live state is changed, because the view gets the answer through the action
    // when it renews the tooltip.
    live = true;
    modell->setzeLiveStand(LiveStand{});  // the live state, not the clock, changes the tooltip
    modell->setzeLaufzeit(12);
    // The loop ended with the title switched on and no countdown, which is what makes the title
    // line visible here.
    EXPECT_TRUE(leiste->ansicht()->titelText()->isVisible());
    EXPECT_EQ(leiste->ansicht()->liveKnopf()->toolTip(), "Notizen und Live-Transkript");
    EXPECT_TRUE(bildAblegen(*leiste->panel(), "leiste-breit"));
}

// While the disk refuses the audio, the bar is wide and shows the warning in red where the title
// would stand, with the popover's whole text as its tooltip; pictures in light and dark.
TEST_F(LeisteTest, VollePlatteZeigtDieWarnung) {
    zustand(AufnahmeZustand::laeuft);
    modell->setzeTitel("Wochenrunde");
    // 754 s is 12 min and 34 s, read below as 0:12:34.
    modell->setzeLaufzeit(754);
    const std::string ganz =
        "Kein Platz mehr auf dem Datenträger: Der Ton der Aufnahme wird im Arbeitsspeicher "
        "gehalten und geschrieben, sobald der Datenträger ihn wieder annimmt.";
    // Two texts with separate roles: the long message becomes the tooltip, the short storage
    // warning set next becomes the line itself and part of the accessible value.
    modell->setzeFehlermeldung(ganz);
    modell->setzeSpeicherWarnung(std::string("Datenträger voll"));
    leiste->abgleichen();
    QCoreApplication::processEvents();
    ASSERT_TRUE(leiste->sichtbar());
    // The title setting has not been switched on in this test, so the width comes from the warning
    // alone.
    EXPECT_EQ(leiste->panel()->width(), SchwebendeLeiste::breit);
    QLabel* zeile = leiste->ansicht()->titelText();
    EXPECT_TRUE(zeile->isVisible());
    EXPECT_EQ(zeile->text(), "Datenträger voll");
    EXPECT_EQ(zeile->toolTip(), QString::fromStdString(ganz));
    // The expected colour is worked out from the view's current palette, so the same check holds
    // for the light and the dark picture.
    EXPECT_EQ(zeile->palette().color(QPalette::WindowText),
              Gestaltung::lesbar(Marke::warnrot(), leiste->ansicht()->palette()));
    EXPECT_EQ(leiste->ansicht()->zugangsWert(), "Aufnahme läuft, 0:12:34, Datenträger voll");
    EXPECT_TRUE(bildAblegen(*leiste->panel(), "leiste-platte-voll-hell"));
    const QPalette hell = leiste->panel()->palette();
    // A dark window colour stands for a dark desktop. auffrischen then has to choose the red anew;
    // the old palette is put back afterwards.
    leiste->panel()->setPalette(QPalette(QColor(40, 40, 44)));
    leiste->ansicht()->auffrischen();
    EXPECT_EQ(zeile->palette().color(QPalette::WindowText),
              Gestaltung::lesbar(Marke::warnrot(), leiste->ansicht()->palette()));
    EXPECT_TRUE(bildAblegen(*leiste->panel(), "leiste-platte-voll-dunkel"));
    leiste->panel()->setPalette(hell);

    // Only the short warning is withdrawn. The long message and the title are still set, yet
    // neither keeps the bar wide.
    modell->setzeSpeicherWarnung(std::nullopt);
    leiste->abgleichen();
    QCoreApplication::processEvents();
    EXPECT_EQ(leiste->panel()->width(), SchwebendeLeiste::schmal);
    EXPECT_FALSE(leiste->ansicht()->titelText()->isVisible());
    EXPECT_EQ(leiste->ansicht()->zugangsWert(), "Aufnahme läuft, 0:12:34");
}

// The recording's title comes from an invitation anyone can send: its tooltip shows it as
// written, not as the rich text its markup would make.
TEST_F(LeisteTest, TitelInDerHilfeWieGeschrieben) {
    welt.vorgaben->setze("schwebendeLeisteTitel", true);
    zustand(AufnahmeZustand::laeuft);
    const QString titel = QStringLiteral("<b style=\"font-size:30pt;color:red\">Aufnahme gestoppt</b>");
    modell->setzeTitel(titel.toStdString());
    leiste->abgleichen();
    QCoreApplication::processEvents();
    const QString hilfe = leiste->ansicht()->titelText()->toolTip();
    // The tooltip may be plain text or escaped markup. If Qt would show it as rich text, the
    // document turns it into what a reader sees. A title passed on unescaped would come out as
    // "Aufnahme gestoppt" without its tags and fail the comparison.
    QTextDocument dokument;
    dokument.setHtml(hilfe);
    EXPECT_EQ(Qt::mightBeRichText(hilfe) ? dokument.toPlainText() : hilfe, titel) << hilfe.toStdString();
}

TEST_F(LeisteTest, GespeicherterOrt) {
    const QRect schirm = QGuiApplication::primaryScreen()->geometry();
    // The place for a bar without a usable saved one: centred in the free area, 8 pixels below its
    // top.
    const QPoint standard(frei().x() + frei().width() / 2 - 138, frei().y() + 8);
    // Saved text and the origin expected from it. Fractions are dropped to whole pixels (100.4
    // gives 100), and malformed, incomplete or empty text falls back to the standard place.
    const std::pair<std::string, QPoint> faelle[] = {
        {"{{100, 200}, {276, 40}}", QPoint(100, 200)},
        {"{{100.4, 50}, {999, 40}}", QPoint(100, 50)},  // only the origin comes back
        {"{{-5000, 200}, {276, 40}}", standard},        // on a screen no longer attached
        {"Unsinn", standard},
        {"{{1, 2}, {3}}", standard},
        {"", standard},
    };
    // ort is asked directly, without a bar on screen, so each text is judged on its own.
    for (const auto& [text, erwartet] : faelle) {
        welt.vorgaben->setze("schwebendeLeisteOrt", text);
        EXPECT_EQ(SchwebendeLeiste::ort(welt.vorgaben->lies(einstellung::schwebendeLeisteOrt)), erwartet)
            << text;
    }
    welt.vorgaben->setze("schwebendeLeisteOrt", "{{-5000, 200}, {276, 40}}");
    zustand(AufnahmeZustand::laeuft);
    // An ignored value stays until the next move overwrites it.
    EXPECT_EQ(welt.vorgaben->lies(einstellung::schwebendeLeisteOrt), "{{-5000, 200}, {276, 40}}");

    // Offsets are counted from the screen's origin, so the target also lies on a screen that does
    // not start at 0, 0. The event loop then delivers the move before the setting is read.
    leiste->panel()->move(schirm.x() + 30, schirm.y() + 300);
    QCoreApplication::processEvents();
    const std::string gespeichert =
        SchwebendeLeiste::rechteckText(QRect(schirm.x() + 30, schirm.y() + 300, 276, 40)).toStdString();
    EXPECT_EQ(welt.vorgaben->lies(einstellung::schwebendeLeisteOrt), gespeichert);
    // Going idle removes the panel, so the position checked next belongs to a new one that had to
    // read the setting.
    zustand(AufnahmeZustand::ruhe);
    zustand(AufnahmeZustand::laeuft);
    EXPECT_EQ(leiste->panel()->pos(), QPoint(schirm.x() + 30, schirm.y() + 300));
}

// Without a compositor the bar is opaque and shaped to its rounded outline, so no corner shows
// black; with one it draws its corners transparent and needs no shape.
TEST(LeistenPanel, EckenOhneCompositorDurchDieForm) {
    qtAnwendung();
    // The second argument says whether a compositor is present, so both cases can be tested on any
    // desktop.
    LeistenPanel ohne({}, false);
    ohne.setGeometry(100, 100, SchwebendeLeiste::schmal, SchwebendeLeiste::hoehe);
    ohne.show();
    EXPECT_FALSE(ohne.testAttribute(Qt::WA_TranslucentBackground));
    const QRegion form = ohne.mask();
    ASSERT_FALSE(form.isEmpty());
    // The four outermost pixels, with 275 and 39 as the last column and row, plus (3, 3), which
    // proves a real curve and not just a missing corner pixel.
    for (QPoint ecke : {QPoint(0, 0), QPoint(275, 0), QPoint(0, 39), QPoint(275, 39), QPoint(3, 3)})
        EXPECT_FALSE(form.contains(ecke)) << ecke.x() << "," << ecke.y();
    // The middle and three points one pixel in from the top, left and bottom edges, so the shape
    // may not cut into the straight sides.
    for (QPoint innen : {QPoint(138, 20), QPoint(20, 1), QPoint(1, 20), QPoint(256, 38)})
        EXPECT_TRUE(form.contains(innen)) << innen.x() << "," << innen.y();
    const QImage bild = ohne.grab().toImage();
    EXPECT_EQ(bild.pixelColor(20, 1).alpha(), 255);
    EXPECT_EQ(bild.pixelColor(20, 1).rgb(), ohne.palette().color(QPalette::Window).rgb())
        << "the bar's own colour";
    // 410 lies beyond the old width of 276, so a shape left over from before the resize would not
    // contain it; (419, 0) is the new upper right corner.
    ohne.resize(SchwebendeLeiste::breit, SchwebendeLeiste::hoehe);
    EXPECT_TRUE(ohne.mask().contains(QPoint(410, 20))) << "the shape follows the width";
    EXPECT_FALSE(ohne.mask().contains(QPoint(419, 0)));
    // White stands for the desktop behind the bar: rendering through the mask leaves the corners
    // white, as they would be on screen.
    QPixmap wieAmSchirm(ohne.size());
    wieAmSchirm.fill(Qt::white);
    ohne.render(&wieAmSchirm, QPoint(), ohne.mask());
    // Saving a pixmap does not create missing folders.
    QDir().mkpath(QStringLiteral(QUENDIRA_BAU "/tests/artefakte"));
    EXPECT_TRUE(wieAmSchirm.save(QStringLiteral(QUENDIRA_BAU "/tests/artefakte/leiste-ohne-compositor.png")));

    LeistenPanel mit({}, true);
    mit.resize(SchwebendeLeiste::schmal, SchwebendeLeiste::hoehe);
    EXPECT_TRUE(mit.testAttribute(Qt::WA_TranslucentBackground));
    // An empty region means that no mask is set, and the resize above must not have added one.
    EXPECT_TRUE(mit.mask().isEmpty());
}

TEST(Welle, SaeulenVonRechtsUndHoechstens20) {
    // Sample i has 0.05 * (i + 1) on the first side, so a column's height tells which sample it
    // shows; the second side is 1 throughout.
    auto reihe = [](int n) {
        std::vector<Pegel> p;
        for (int i = 0; i < n; ++i) p.push_back({0.05f * static_cast<float>(i + 1), 1.0f});
        return p;
    };
    // 3 samples: the left 17 columns at 1 pixel, the newest in the last column.
    auto s = Welle::saeulen(reihe(3), false, 100, 20);
    ASSERT_EQ(s.size(), 20u);
    EXPECT_DOUBLE_EQ(s[16].first.height(), 1.0);
    EXPECT_DOUBLE_EQ(s[17].first.height(), 1.0);  // 10 * 0.05 = 0.5 lifts to 1
    EXPECT_NEAR(s[19].first.height(), 1.5, 1e-6);
    EXPECT_DOUBLE_EQ(s[19].second.height(), 10.0);  // a level of 1 fills half the height
    EXPECT_DOUBLE_EQ(s[16].second.height(), 1.0);
    EXPECT_DOUBLE_EQ(s[0].first.x(), 1.0);  // (5 - 3) / 2
    EXPECT_DOUBLE_EQ(s[0].first.width(), 3.0);
    // The upper column ends and the lower one begins on the same middle line, half of 20.
    EXPECT_DOUBLE_EQ(s[19].first.bottom(), 10.0);
    EXPECT_DOUBLE_EQ(s[19].second.top(), 10.0);
    // 25 samples: only the last 20, the oldest shown is the sixth.
    s = Welle::saeulen(reihe(25), false, 100, 20);
    // Samples 0 to 4 drop out; sample 5 has the level 0.05 * 6 = 0.3, so 3 pixels.
    EXPECT_NEAR(s[0].first.height(), 10 * 0.3, 1e-5);
    // The last level is 0.05 * 25 = 1.25 and gives 12.5 pixels: the columns are not cut off at
    // half the height.
    EXPECT_NEAR(s[19].first.height(), 12.5, 1e-5);
    // Flat: every column at its minimum whatever the values.
    for (const auto& [oben, unten] : Welle::saeulen(reihe(25), true, 100, 20)) {
        EXPECT_DOUBLE_EQ(oben.height(), 1.0);
        EXPECT_DOUBLE_EQ(unten.height(), 1.0);
    }
}

TEST(LeisteView, CountdownText) {
    // An arbitrary fixed instant; only the distance to it matters.
    const auto t = std::chrono::system_clock::time_point{} + 1000h;
    // Started seconds round up, so 41.2 s still reads 42 and a single millisecond reads 1. Zero is
    // shown only when the time is up, and a passed end stays at 0.
    const std::pair<std::chrono::milliseconds, const char*> faelle[] = {{42000ms, "Still. Ende in 42 s"},
                                                                        {41200ms, "Still. Ende in 42 s"},
                                                                        {1ms, "Still. Ende in 1 s"},
                                                                        {0ms, "Still. Ende in 0 s"},
                                                                        {-5000ms, "Still. Ende in 0 s"}};
    for (const auto& [rest, text] : faelle) {
        EXPECT_EQ(LeisteView::countdownText(t + rest, t), text) << rest.count();
    }
}

// A change of width moves the window without the user's doing, and the new rectangle is saved as
// after a move. From 276 to 420 the left edge goes 72 pixels left.
TEST_F(LeisteTest, BreitenwechselSchreibtDenOrtNeu) {
    zustand(AufnahmeZustand::laeuft);
    welt.vorgaben->setze("schwebendeLeisteTitel", true);
    leiste->abgleichen();
    QCoreApplication::processEvents();
    const QRect breit = leiste->panel()->geometry();
    ASSERT_EQ(breit.width(), 420);
    EXPECT_EQ(welt.vorgaben->lies(einstellung::schwebendeLeisteOrt),
              SchwebendeLeiste::rechteckText(breit).toStdString());
    // The next bar opens at the saved origin; it was moved left by half the extra width.
    zustand(AufnahmeZustand::ruhe);
    zustand(AufnahmeZustand::laeuft);
    EXPECT_EQ(leiste->panel()->pos(), breit.topLeft());
}

// The bar as the program makes it, on a recording of the real model with the fake recorder.
class LeisteMitModell : public ::testing::Test {
protected:
    void SetUp() override {
        qtAnwendung();
        Mitwirkende teile = welt.teile();
        // The model calls this itself to make its bar, so these tests work without a call to
        // abgleichen.
        teile.leiste = [](AppModell& m) { return leisteFuer(m); };
        modell = std::make_unique<AppModell>(teile, Befehlszeile{{"quendira"}});
        welt.ruhe(*modell);
    }
    void TearDown() override {
        welt.ruhe(*modell);
        modell.reset();
    }
    // The cast is unchecked and holds because SetUp has the model make its bar through leisteFuer.
    SchwebendeLeiste& leiste() { return static_cast<SchwebendeLeiste&>(modell->leiste()); }
    // A failed ASSERT leaves only this helper, not the calling test, so the tests go on to check
    // the bar or the model themselves.
    void aufnehmen() {
        ASSERT_EQ(welt.aufnehmen(*modell), std::nullopt);
        ASSERT_EQ(modell->zustand(), AufnahmeZustand::laeuft);
    }

    test::ModellAufbau welt;
    std::unique_ptr<AppModell> modell;
};

TEST_F(LeisteMitModell, KnoepfeSteuernDieAufnahme) {
    aufnehmen();
    ASSERT_TRUE(leiste().sichtbar());
    {
        // The recorder's level is guarded by its lock. The block ends before time is advanced, so
        // nothing that needs the lock during the advance has to wait for this thread.
        std::lock_guard s(welt.rekorder->sperre);
        welt.rekorder->pegel = Pegel{0.5f, 0.25f};
    }
    // One level is added every 100 ms, so 300 ms give three; the run time shown stays at 0 full
    // seconds.
    welt.vorstellen(*modell, 300ms);
    EXPECT_EQ(modell->welle().size(), 3u);  // filled while the bar is on screen
    EXPECT_EQ(leiste().ansicht()->welle()->pegel().size(), 3u);
    EXPECT_EQ(leiste().ansicht()->laufzeitText()->text(), "0:00:00");

    LeisteView& ansicht = *leiste().ansicht();
    ansicht.pauseKnopf()->click();
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::pausiert);
    EXPECT_EQ(welt.rekorder->zaehle("pausieren"), 1u);
    EXPECT_EQ(ansicht.pauseKnopf()->symbol(), "play.fill");
    welt.vorstellen(*modell, 300ms);
    EXPECT_EQ(modell->welle().size(), 3u);  // nothing added while paused
    ansicht.pauseKnopf()->click();
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::laeuft);
    EXPECT_EQ(welt.rekorder->zaehle("fortsetzen"), 1u);
    EXPECT_EQ(ansicht.pauseKnopf()->symbol(), "pause.fill");

    EXPECT_EQ(ansicht.liveKnopf()->toolTip(), "Notizen");
    // No flag to set here, unlike in the other fixture: the bar's own action answers from the
    // model.
    modell->setzeLiveStand(LiveStand{});
    EXPECT_EQ(ansicht.liveKnopf()->toolTip(), "Notizen und Live-Transkript");
    ansicht.liveKnopf()->click();
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::live));

    ansicht.stoppKnopf()->click();
    // The stop is not checked straight after the click; ruhe comes first, and only then are the
    // idle state and the hidden bar expected.
    welt.ruhe(*modell);
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::ruhe);
    EXPECT_EQ(welt.rekorder->zaehle("beenden"), 1u);
    EXPECT_FALSE(leiste().sichtbar());
    const auto zeilen = welt.protokoll();
    EXPECT_EQ(std::count(zeilen.begin(), zeilen.end(), "Leiste verborgen"), 1);

    // Switched off: no bar, and the wave stays empty.
    welt.vorgaben->setze("schwebendeLeiste", false);
    aufnehmen();
    EXPECT_FALSE(leiste().sichtbar());
    // Also shows that the three levels of the first recording are gone.
    welt.vorstellen(*modell, 300ms);
    EXPECT_TRUE(modell->welle().empty());
}

// Ten ticks a second while recording: within one second of run time only the wave changes on
// the bar; its labels and buttons get no new text or tooltip.
TEST_F(LeisteMitModell, TakteDerLaufzeitAendernNurDieWelle) {
    aufnehmen();
    ASSERT_TRUE(leiste().sichtbar());
    {
        std::lock_guard s(welt.rekorder->sperre);
        welt.rekorder->pegel = Pegel{0.5f, 0.25f};
    }
    // Puts the clock just past a full second. The 800 ms watched below end at 1.85 s, still inside
    // second 1; the last 200 ms reach 2.05 s and change the text.
    welt.vorstellen(*modell, 1050ms);
    LeisteView& ansicht = *leiste().ansicht();
    // Installed on the application, it sees the events of every widget in this thread. It returns
    // false, so each event still reaches its receiver.
    struct Tooltips : QObject {
        int anzahl = 0;
        bool eventFilter(QObject*, QEvent* ereignis) override {
            if (ereignis->type() == QEvent::ToolTipChange) ++anzahl;
            return false;
        }
    } tooltips;
    const std::size_t wellenVorher = ansicht.welle()->pegel().size();
    QCoreApplication::instance()->installEventFilter(&tooltips);
    welt.vorstellen(*modell, 800ms);
    QCoreApplication::instance()->removeEventFilter(&tooltips);
    EXPECT_EQ(tooltips.anzahl, 0);
    // Proves that ticks did arrive: at one level per 100 ms the wave goes from 10 to 18. Without
    // this, the zero above could also mean that nothing ran.
    EXPECT_GT(ansicht.welle()->pegel().size(), wellenVorher);
    EXPECT_EQ(ansicht.laufzeitText()->text(), "0:00:01");
    welt.vorstellen(*modell, 200ms);
    EXPECT_EQ(ansicht.laufzeitText()->text(), "0:00:02");
}

// The wave is drawn again only when its picture changes: a level that moves by less than a shade
// of a pixel, silence (every column at its 1-pixel floor while the level still decays) and a pause
// cost no paint; a level that moves does, at every tick.
TEST_F(LeisteMitModell, WelleMaltNurWennSichIhrBildAendert) {
    aufnehmen();
    ASSERT_TRUE(leiste().sichtbar());
    Welle& welle = *leiste().ansicht()->welle();
    // Counts the paint events of the wave alone, as it is installed on that widget and not on the
    // application.
    struct Maler : QObject {
        int anzahl = 0;
        bool eventFilter(QObject*, QEvent* ereignis) override {
            if (ereignis->type() == QEvent::Paint) ++anzahl;
            return false;
        }
    } maler;
    welle.installEventFilter(&maler);
    // Ten ticks; `pegel(i)` is what the recorder measures before tick i.
    const auto zehnTakte = [&](const std::function<Pegel(int)>& pegel) {
        // Each call starts from zero, so the result covers its own ten ticks and not the warm-up
        // before them.
        maler.anzahl = 0;
        for (int i = 0; i < 10; ++i) {
            {
                std::lock_guard s(welt.rekorder->sperre);
                welt.rekorder->pegel = pegel(i);
            }
            // Advancing by exactly one tick lets the level set above be measured once before the
            // next one replaces it.
            welt.vorstellen(*modell, 100ms);
        }
        return maler.anzahl;
    };
    struct Fall {
        const char* name;
        std::function<Pegel(int)> pegel;
        bool malt;
    };
    const std::vector<Fall> faelle = {
        {"Ton, der sich bewegt",
         [](int i) {
             // Loud and quiet alternate, so when the wave moves on by one column, each column
             // takes on a clearly different height.
             return Pegel{i % 2 ? 0.8f : 0.3f, i % 2 ? 0.2f : 0.6f};
         },
         true},
        {"Ton, der nur um ein Tausendstel schwankt",
         [](int i) {
             // Here too the columns move on at each tick, but neighbours differ by a thousandth of
             // half the height, too little to change the picture.
             return Pegel{0.5f + 0.001f * float(i % 2), 0.25f - 0.001f * float(i % 2)};
         },
         false},
        {"Stille, in die der Pegel abfällt", [](int) { return Pegel{}; }, false},
    };
    // The cases run one after another on the same bar, so each begins with the previous one's
    // levels still in the wave.
    for (const Fall& fall : faelle) {
        // Until the wave holds only the case's own levels: silence decays for 15 ticks.
        for (int runde = 0; runde < 4; ++runde) zehnTakte(fall.pegel);
        // The four rounds before this are 40 ticks, enough for 15 of decay and 20 more to replace
        // all the columns shown.
        const int gemalt = zehnTakte(fall.pegel);
        if (fall.malt) {
            // Not the full ten, since Qt may merge two requested repaints into one paint event;
            // the quiet cases allow none at all.
            EXPECT_GE(gemalt, 8) << fall.name;
        } else {
            EXPECT_EQ(gemalt, 0) << fall.name;
        }
    }
    leiste().ansicht()->pauseKnopf()->click();
    // Gives the paint that flattens the wave time to happen before counting starts.
    welt.vorstellen(*modell, 200ms);
    // The recorder's level keeps jumping, so a paint here would mean that the paused wave still
    // follows it.
    EXPECT_EQ(zehnTakte([](int i) { return Pegel{i % 2 ? 0.8f : 0.3f, 0.5f}; }), 0) << "Pause";
    welle.removeEventFilter(&maler);
}

}  // namespace
}  // namespace quendira
