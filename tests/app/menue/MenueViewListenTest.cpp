/*
 * Checks the lines for hints and errors, the upload queue, the recent recordings, the footer, and
 * the small widgets for avatar, level and notes. Upload state and server recordings are set on the
 * model, while local recordings are stored first and picked up by auffrischen. Clicks are judged
 * by the model's wished window and portal target or by the address given to the fake browser.
 * Rows, heights and deletions settle through the event loop, so the tests process events or wait
 * before they measure. The avatar, level bar and note field in the last test are built on their
 * own, outside the popover.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/aussehen/Abgekuerzt.h"
#include "app/aussehen/Avatar.h"
#include "app/aussehen/Gestaltung.h"
#include "app/menue/MenueViewTest.h"
#include "app/menue/NotizFeld.h"
#include "app/menue/PegelBalken.h"
#include "gemeinsam/Bildablage.h"
#include "gemeinsam/Geometrie.h"
#include "kit/dienst/SchnittstellenFehler.h"

namespace quendira {
namespace {

using test::anna;
using test::eintrag;
using test::konto;
using test::MenueViewTest;

using namespace std::chrono_literals;

// ---- note lines and queue ---------------------------------------------------------------------

TEST_F(MenueViewTest, HinweisUndFehlerZeilenFolgenDemModell) {
    // Opened without an account: the line about the missing bot does not depend on a sign-in.
    oeffnen();
    EXPECT_TRUE(texte("botZeile")
                    .contains("Kein Bot im Meeting: Quendira nimmt auf diesem Computer auf, niemand tritt "
                              "dem Gespräch bei."));
    EXPECT_FALSE(sichtbar("hinweisZeile"));
    EXPECT_FALSE(sichtbar("fehlerZeile"));
    // A hint and an error are set together, to show that each has its own line and neither pushes
    // the other out.
    modell->zeigeHinweis("Konto hinzugefügt.");
    modell->setzeFehlermeldung(std::string("Puffer nicht bereit"));
    EXPECT_EQ(texte("hinweisZeile"), QStringList{"Konto hinzugefügt."});
    EXPECT_EQ(teil<QLabel>("fehlerZeile")->text(), "Puffer nicht bereit");
    EXPECT_TRUE(sichtbar("fehlerZeile"));
    // By 6.1 s the hint has gone by itself, while the error stays.
    welt.vorstellen(*modell, 6100ms);
    EXPECT_FALSE(sichtbar("hinweisZeile"));
    EXPECT_TRUE(sichtbar("fehlerZeile"));
}

TEST_F(MenueViewTest, WarteschlangeNachStandUndWartendenAufnahmen) {
    struct Fall {
        std::int64_t ausstehend;
        bool angemeldet;
        std::optional<std::string> fehler;
        std::optional<Uhr::Dauer> naechster;
        QStringList zeilen;
    };
    const QString kopf = QStringLiteral("Warteschlange");
    // One piece has its own singular text. Without a sign-in the line about waiting replaces both
    // the error and the next try. A try due in 4.1 s reads 5 s, rounded up; one that is overdue by
    // 1 s, or not planned, leaves the error alone.
    const std::vector<Fall> faelle = {
        {0, true, std::nullopt, std::nullopt, {kopf, "Alle Stücke beim Server"}},
        {1, true, std::nullopt, std::nullopt, {kopf, "1 Stück ausstehend"}},
        {2, true, std::nullopt, std::nullopt, {kopf, "2 Stücke ausstehend"}},
        {2,
         false,
         "Netz: Zeitüberschreitung",
         4100ms,
         {kopf, "2 Stücke ausstehend", "Übertragung wartet auf Anmeldung"}},
        {3,
         true,
         "Netz: Zeitüberschreitung",
         4100ms,
         {kopf, "3 Stücke ausstehend", "Neuer Versuch in 5 s. Netz: Zeitüberschreitung"}},
        {3, true, "HTTP 503", -1s, {kopf, "3 Stücke ausstehend", "HTTP 503"}},
        {3,
         true,
         SchnittstellenFehler::falscheAntwort(200, "Antwort ist kein JSON-Objekt").description(),
         4100ms,
         {kopf, "3 Stücke ausstehend",
          "Neuer Versuch in 5 s. Server antwortet fehlerhaft (200): Antwort ist kein JSON-Objekt"}},
        {3, true, "nicht angemeldet", std::nullopt, {kopf, "3 Stücke ausstehend", "nicht angemeldet"}},
    };
    oeffnen();
    for (const auto& fall : faelle) {
        // The fields change in one call, so the view is not shown a mixture of two cases.
        modell->aendereStand([&](UebertragungsStand& s) {
            s.ausstehend = fall.ausstehend;
            s.angemeldet = fall.angemeldet;
            s.letzterFehler = fall.fehler;
            // The state is kept from the case before, and a case without a next try must not
            // inherit its time.
            s.naechsterVersuch.reset();
            if (fall.naechster) s.naechsterVersuch = welt.uhr->jetzt() + *fall.naechster;
        });
        EXPECT_EQ(texte("warteschlange"), fall.zeilen);
    }

    // Recordings of an account that is no longer signed in.
    const std::vector<std::pair<int, QString>> warten = {
        {1, "1 Aufnahme wartet auf die erneute Anmeldung ihres Kontos"},
        {2, "2 Aufnahmen warten auf die erneute Anmeldung ihres Kontos"},
    };
    for (const auto& [anzahl, text] : warten) {
        // Each round adds a recording with its own id, w1 and then w2, so the count rises to two
        // and the text changes to the plural.
        Aufnahme a("w" + std::to_string(anzahl), "Alt", welt.uhr->jetzt() - 2h, {"system", "mic"});
        a.lokalFertig = true;
        // Names an account that is not signed in here, which is what makes the recording wait.
        a.konto = "https://weg.example/|9";
        welt.ablage->neu(a);
        auffrischen();
        // Makes sure of the model's count first, so that a failure of the text below points to the
        // view.
        ASSERT_EQ(modell->wartenAufAnmeldung(), anzahl);
        const QStringList zeilen = texte("warteschlange");
        ASSERT_GE(zeilen.size(), 3);
        // The third line, right after the header and the count of pieces, and so ahead of the
        // error left by the last case above.
        EXPECT_EQ(zeilen[2], text);
    }
}

// ---- recent recordings and footer -------------------------------------------------------------

TEST_F(MenueViewTest, LetzteAufnahmenZeilenzahlUndHoehe) {
    anmelden({anna});
    oeffnen();
    struct Fall {
        int anzahl;
        int zeilen;
        bool rollt;
    };
    // Up to four rows are shown whole, from five on the list scrolls, and at most twenty are
    // listed: 25 recordings give 20 rows.
    const std::vector<Fall> faelle = {{0, 0, false}, {4, 4, false}, {5, 5, true}, {25, 20, true}};
    for (const auto& fall : faelle) {
        std::vector<ServerAufnahme> liste;
        // Recording i began i + 1 hours ago, so the list is already in the order expected at the
        // end, with Runde 0 as the newest.
        for (int i = 0; i < fall.anzahl; ++i)
            liste.push_back({"s" + std::to_string(i), "Runde " + std::to_string(i), "ready",
                             welt.uhr->jetzt() - std::chrono::hours(i + 1), std::nullopt, std::nullopt});
        modell->setzeServerAufnahmen(liste);
        QCoreApplication::processEvents();
        SCOPED_TRACE(fall.anzahl);
        EXPECT_EQ(alle("eintrag").size(), fall.zeilen);
        EXPECT_EQ(sichtbar("nochKeine"), fall.anzahl == 0);
        auto* rolle = teil<QScrollArea>("rolle");
        ASSERT_NE(rolle, nullptr);
        // The natural height of the rows. A list that does not scroll has to be exactly this high,
        // with nothing cut and no empty space.
        const int inhalt = rolle->widget()->sizeHint().height();
        if (fall.rollt) {
            // Only an upper limit, because five rows may need less than the 220 pixels; the exact
            // height is checked with 25 recordings.
            EXPECT_LE(rolle->height(), 220);
            EXPECT_EQ(rolle->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        } else {
            EXPECT_EQ(rolle->height(), inhalt);
            EXPECT_EQ(rolle->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        }
        if (fall.anzahl == 25) {
            EXPECT_EQ(rolle->height(), 220);
            // A range above zero proves that there is more than fits, and not merely a bar that is
            // always drawn.
            EXPECT_GT(rolle->verticalScrollBar()->maximum(), 0);
        }
    }
    // Newest first.
    EXPECT_EQ(alle("eintrag")[0]->findChild<Abgekuerzt*>("titel")->vollText(), "Runde 0");
    EXPECT_TRUE(bildAblegen(*fenster->fenster(), "menue-liste"));
}

// While a recording is uploaded the model reports its recordings changed many times, mostly in
// what no row shows: the rows stay as they are, and what they do show still comes.
TEST_F(MenueViewTest, LetzteAufnahmenBauenSichNurBeiEinerSichtbarenAenderungNeu) {
    anmelden({anna});
    oeffnen();
    std::vector<ServerAufnahme> liste{
        {"s0", "Runde 0", "ready", welt.uhr->jetzt() - std::chrono::hours(1), std::nullopt, std::nullopt}};
    modell->setzeServerAufnahmen(liste);
    QCoreApplication::processEvents();
    ASSERT_EQ(alle("eintrag").size(), 1);
    // A QPointer becomes null when its widget is destroyed, and so tells a row that was kept from
    // one that was built again with the same content.
    const QPointer<QWidget> zeile = alle("eintrag").front();
    // The signals are sent by hand with nothing changed behind them, which stands for the many
    // changes that no row shows.
    emit modell->geaendert(AppModell::Feld::aufnahmen);
    emit modell->geaendert(AppModell::Feld::serverAufnahmen);
    // Widgets given to deleteLater go only when this kind of event is delivered. Without the call
    // a replaced row would still exist, and the check below would pass wrongly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(zeile.isNull()) << "the same row was built again";
    // The title is shown in the row, so this change has to replace it.
    liste.front().titel = "Runde 1";
    modell->setzeServerAufnahmen(liste);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(zeile.isNull());
    ASSERT_EQ(alle("eintrag").size(), 1);
    EXPECT_EQ(alle("eintrag")[0]->findChild<Abgekuerzt*>("titel")->vollText(), "Runde 1");
}

// The popover's height follows what it holds, as a popup at the icon: nothing squeezed after a
// note, and four recent recordings shown whole without scrolling, idle and while recording.
TEST_F(MenueViewTest, HoeheFolgtDemInhaltInJedemZustand) {
    anmelden({anna});
    // Built here instead of through oeffnen, because the height has to be tested as a popup placed
    // at an icon; the rectangle plays that icon.
    fenster = std::make_unique<MenueFenster>(*modell);
    fenster->zeigenBei(QRect(900, 0, 24, 24));
    welt.ruhe(*modell);
    QWidget& huelle = *fenster->fenster();
    // Called after each change of content. It waits until the window has settled, then checks the
    // window, the note field and the rows, and names the state in any failure.
    auto ganz = [&](const char* zustand) {
        MenueView& view = *fenster->view();
        // The window follows its content through the event loop, which takes a while on a busy
        // machine; the checks below say what is wrong if it never does.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                // Part of the condition to wait for: a visible row lower than its size hint means
                // that the layout has not caught up yet.
                for (QWidget* zeile : view.findChildren<QWidget*>("eintrag"))
                    if (zeile->isVisible() && zeile->height() < zeile->sizeHint().height()) return false;
                return huelle.height() >= view.heightForWidth(view.breite()) &&
                       test::abgeschnitten(huelle).isEmpty();
            },
            10000));
        SCOPED_TRACE(zustand);
        EXPECT_GE(huelle.height(), view.heightForWidth(view.breite()))
            << "the window holds the whole popover";
        EXPECT_EQ(test::abgeschnitten(huelle), QStringList());
        // The note field is checked only while it is visible, so the same function also serves the
        // idle state.
        if (auto* feld = view.findChild<NotizFeld*>("notizFeld"); feld && feld->isVisible()) {
            EXPECT_GE(feld->eingabe()->height(), feld->eingabe()->minimumSizeHint().height());
            EXPECT_GE(feld->height(), feld->minimumSizeHint().height());
        }
        auto* rolle = view.findChild<QScrollArea*>("rolle");
        ASSERT_NE(rolle, nullptr);
        // The visible area and each row are mapped to the window's coordinates, since they have
        // different parents and could not be compared otherwise.
        const QRect sichtbar(rolle->viewport()->mapTo(&huelle, QPoint(0, 0)), rolle->viewport()->size());
        for (QWidget* zeile : rolle->widget()->findChildren<QWidget*>("eintrag")) {
            const QRect ort(zeile->mapTo(&huelle, QPoint(0, 0)), zeile->size());
            // A row may lie outside the visible area only if the list can be scrolled to it.
            EXPECT_TRUE(sichtbar.contains(ort) || rolle->verticalScrollBar()->maximum() > 0)
                << "row at " << ort.y() << "+" << ort.height() << " outside " << sichtbar.y() << "+"
                << sichtbar.height();
            // Holds for scrolled rows too: a lack of room must lead to scrolling and not to lower
            // rows.
            EXPECT_GE(zeile->height(), zeile->sizeHint().height()) << "row squeezed";
        }
    };
    std::vector<ServerAufnahme> liste;
    // Four is the largest number that is shown without scrolling, and so the hardest case for the
    // height.
    for (int i = 0; i < 4; ++i)
        liste.push_back({"s" + std::to_string(i), "Runde " + std::to_string(i), "ready",
                         welt.uhr->jetzt() - std::chrono::hours(i + 1), std::nullopt, std::nullopt});
    modell->setzeServerAufnahmen(liste);
    ganz("vier Aufnahmen");
    EXPECT_TRUE(bildAblegen(huelle, "menue-vier-aufnahmen"));

    aufnehmen();
    ganz("Aufnahme");
    modell->notieren("Erste Notiz zum Budget");
    welt.ruhe(*modell);
    ganz("eine Notiz");
    // Makes four notes in all, one more than the note field lists, with a last one that is too
    // long for its line.
    for (const char* notiz : {"Zweite", "Dritte", "Vierte mit einem längeren Text, der gekürzt wird"})
        modell->notieren(notiz);
    welt.ruhe(*modell);
    ganz("vier Notizen");
    EXPECT_TRUE(bildAblegen(huelle, "menue-notizen"));
}

TEST_F(MenueViewTest, EintragOeffnenFortsetzenUndOhneServer) {
    anmelden({anna});
    // Gives the signed-in user the id 1. It is compared with the last field of a server recording
    // to decide whether that recording may be continued.
    modell->setzeIch(test::ichMit("1", std::string("Anna")));
    // The most recent of the three and known only on this computer, so it has to come first and
    // cannot be opened yet.
    Aufnahme lokal("l1", "Noch lokal", welt.uhr->jetzt() - 10min, {"system", "mic"});
    lokal.lokalFertig = true;
    lokal.konto = anna.id();
    welt.ablage->neu(lokal);
    auffrischen();
    oeffnen();
    // Set after opening, because opening refreshes the list from the fake service and could
    // replace what was set before.
    modell->setzeServerAufnahmen({
        {"s-1", "Fortsetzbar", "ready", welt.uhr->jetzt() - 1h, std::string("mac"), std::string("1")},
        {"s-2", "Fremd", "ready", welt.uhr->jetzt() - 2h, std::string("mac"), std::nullopt},
    });
    const auto zeilen = alle("eintrag");
    ASSERT_EQ(zeilen.size(), 3);

    struct Erwartet {
        QString titel, hilfe;
        bool an, pfeil, weiter;
    };
    // The flags stand for a button that can be pressed, the symbol in it, and the button to go on
    // recording. The last appears only for the server recording that carries the user's own id.
    const std::vector<Erwartet> erwartet = {
        {"Noch lokal", "Noch nicht beim Server", false, false, false},
        {"Fortsetzbar", "Notiz im Browser öffnen", true, true, true},
        {"Fremd", "Notiz im Browser öffnen", true, true, false},
    };
    for (std::size_t i = 0; i < erwartet.size(); ++i) {
        QWidget* z = zeilen[static_cast<qsizetype>(i)];
        // The title and the symbol are looked up inside this button and not in the row, so the
        // whole line reacts to a click.
        auto* knopf = z->findChild<QAbstractButton*>("oeffnen");
        EXPECT_EQ(knopf->findChild<Abgekuerzt*>("titel")->vollText(), erwartet[i].titel);
        EXPECT_EQ(knopf->toolTip(), erwartet[i].hilfe);
        EXPECT_EQ(knopf->isEnabled(), erwartet[i].an);
        EXPECT_EQ(knopf->findChild<QLabel*>("symbol") != nullptr, erwartet[i].pfeil);
        EXPECT_EQ(z->findChild<QToolButton*>("weiterAufnehmen") != nullptr, erwartet[i].weiter);
    }
    // Only the ending is compared, as the part before it is not what this test is about.
    EXPECT_TRUE(zeilen[0]->findChild<Abgekuerzt*>("status")->vollText().endsWith(", wartet auf Server"));
    EXPECT_TRUE(zeilen[1]->findChild<Abgekuerzt*>("status")->vollText().endsWith(", Notiz fertig"));
    // The status line in the secondary colour, also inside the row's button.
    auto* status = zeilen[1]->findChild<Abgekuerzt*>("status");
    EXPECT_EQ(status->palette().color(status->foregroundRole()),
              Gestaltung::nebenschrift(QApplication::palette()));

    // A click leaves two things in the model: the page to show and the wish for the window that
    // shows it.
    zeilen[1]->findChild<QAbstractButton*>("oeffnen")->click();
    EXPECT_EQ(modell->portalZiel().pfad, "/aufnahmen/s-1");
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::portal));

    auto* weiter = zeilen[1]->findChild<QToolButton*>("weiterAufnehmen");
    EXPECT_EQ(weiter->toolTip(), "Weiter aufnehmen");
    EXPECT_TRUE(weiter->isEnabled());
    // The reverse of choosing an event: one is set first, and continuing a recording has to drop
    // it.
    modell->setzeVorgemerkt(termin("t1", "Planung", 1h));
    weiter->click();
    EXPECT_FALSE(modell->vorgemerkt());
    ASSERT_TRUE(modell->fortsetzenVon());
    EXPECT_EQ(modell->fortsetzenVon()->id, "s-1");
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::einwilligung));

    // Disabled, not hidden, while a recording runs or is paused.
    for (auto z : {AufnahmeZustand::laeuft, AufnahmeZustand::pausiert}) {
        modell->setzeZustand(z);
        // Looked up anew in each round, since a change of state may build the rows again and leave
        // the old pointer dangling.
        auto* w = alle("eintrag")[1]->findChild<QToolButton*>("weiterAufnehmen");
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->isEnabled());
    }
    // No recording stands behind the state set in the loop, so it is put back before the test
    // ends.
    modell->setzeZustand(AufnahmeZustand::ruhe);
}

TEST_F(MenueViewTest, AlleUndFussNachAnmeldung) {
    oeffnen();
    EXPECT_FALSE(sichtbar("alleKnopf"));
    // The portal needs an account; the three buttons checked next work without one.
    EXPECT_FALSE(teil("quendiraOeffnen")->isEnabled());
    for (const char* k : {"rechteKnopf", "einstellungenKnopf", "beendenKnopf"})
        EXPECT_TRUE(teil(k)->isEnabled()) << k;
    EXPECT_EQ(teil("rechteKnopf")->toolTip(), "Mikrofon, Systemton und Mitteilungen prüfen");
    EXPECT_EQ(teil("beendenKnopf")->toolTip(), "Quendira beenden");

    const std::vector<std::pair<const char*, FensterId>> ziele = {
        {"rechteKnopf", FensterId::rechte}, {"einstellungenKnopf", FensterId::einstellungen}};
    for (const auto& [knopf, id] : ziele) {
        teil<QPushButton>(knopf)->click();
        EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(id));
    }

    // Two accounts on two servers: "Alle" lists the active account's recordings.
    const Konto berta = konto("https://b.example:8443/portal", "2", "Berta");
    // Index 1 makes Berta the active account, so the address must be built from her server and not
    // from the first one in the list.
    anmelden({anna, berta}, 1);
    ASSERT_TRUE(sichtbar("alleKnopf"));
    teil<QPushButton>("alleKnopf")->click();
    // The port and the path of the account's server are kept, and the page is added after them.
    EXPECT_EQ(browser.geoeffnet, std::vector<std::string>{"https://b.example:8443/portal/aufnahmen"});
    // A server text that is no address falls back to the configured service.
    modell->aendereKonten([](std::vector<Konto>& k) { k[1].server = "kein server"; });
    // The page name is appended without a slash of its own, so the configured address has to end
    // with one.
    EXPECT_EQ(fenster->view()->alleAdresse().toString().toStdString(), modell->anmeldeURL() + "aufnahmen");

    EXPECT_TRUE(teil("quendiraOeffnen")->isEnabled());
    // Kept for comparison: a click has to create a target with a new id, so that the target counts
    // as new whatever path was asked for before.
    const std::string vorher = modell->portalZiel().id;
    modell->setzeFensterWunsch(std::nullopt);
    teil<QPushButton>("quendiraOeffnen")->click();
    EXPECT_EQ(modell->portalZiel().pfad, "/");
    EXPECT_NE(modell->portalZiel().id, vorher);
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::portal));
}

TEST_F(MenueViewTest, BeendenSchliesstDieAufnahmeVorDemEndeAb) {
    anmelden({anna});
    oeffnen();
    aufnehmen();
    // Quits in the middle of a recording, which has to be finished before the program may end.
    teil<QPushButton>("beendenKnopf")->click();
    welt.ruhe(*modell);
    EXPECT_EQ(programmEnden, 1);
    // The state noted at the moment of the end. With ruhe here the recording was closed first; the
    // state after the test would not prove that order.
    EXPECT_EQ(zustandBeimEnde, AufnahmeZustand::ruhe);
    std::lock_guard s(rekorder->sperre);
    // The recorder must be stopped exactly once, even though both quitting and finishing lead to
    // it.
    EXPECT_EQ(std::count(rekorder->aufrufe.begin(), rekorder->aufrufe.end(), "beenden"), 1);
}

// ---- small shared views -------------------------------------------------------------------------

TEST_F(MenueViewTest, AvatarPegelUndNotizfeld) {
    const Konto post = konto("https://a.example/", "u", std::nullopt, "e@a.example");
    struct AvatarFall {
        std::optional<Konto> konto;
        QString kuerzel, name;
    };
    // The accessible name falls back from the name to the mail address and then to the user id. An
    // id without letters gives no initials but is still read out as the name.
    const std::vector<AvatarFall> avatare = {
        {std::nullopt, "", "Nicht angemeldet"},
        {anna, QString::fromStdString(anna.kuerzel()), "Anna"},
        {post, QString::fromStdString(post.kuerzel()), "e@a.example"},
        {konto("https://a.example/", "..."), "", "..."},
    };
    for (const auto& fall : avatare) {
        Avatar a(fall.konto, 26);
        EXPECT_EQ(a.kuerzel(), fall.kuerzel);
        EXPECT_EQ(a.accessibleName(), fall.name);
        // Something opaque on the translucent disc: the initials or the person symbol.
        const QImage bild = a.grab().toImage();
        // Looks for the highest alpha value in the picture. The disc alone stays translucent, so a
        // value above 200 of 255 means that something was drawn on it.
        int hoechst = 0;
        for (int y = 0; y < bild.height(); ++y)
            for (int x = 0; x < bild.width(); ++x) hoechst = std::max(hoechst, qAlpha(bild.pixel(x, y)));
        EXPECT_GT(hoechst, 200) << fall.name.toStdString();
    }

    PegelBalken balken(QStringLiteral("Systemton"));
    balken.resize(264, 20);
    // The width is rounded and the percentage is cut: 0.999 of 200 pixels is 199.8 and fills 200,
    // but reads 99 percent, so 100 is announced only at full level. A value of 1.7 is held at the
    // maximum.
    const std::vector<std::tuple<float, int, QString>> pegel = {
        {0.f, 0, "0 Prozent"},
        {0.5f, 100, "50 Prozent"},
        {0.999f, 200, "99 Prozent"},
        {1.7f, 200, "100 Prozent"},
    };
    for (const auto& [wert, breite, zugang] : pegel) {
        balken.setzeWert(wert);
        EXPECT_EQ(balken.fuellBreite(200), breite) << wert;
        EXPECT_EQ(balken.zugangsWert(), zugang) << wert;
    }

    // A recording is started first, because the notes typed below belong to it.
    anmelden({anna});
    aufnehmen();
    NotizFeld feld(*modell);
    feld.show();
    EXPECT_FALSE(feld.knopf()->isEnabled());
    // Text made only of blanks counts as empty, so the button stays disabled.
    feld.eingabe()->setText(QStringLiteral("  \t "));
    EXPECT_FALSE(feld.knopf()->isEnabled());
    // Return bypasses the disabled button. The blanks must be removed from the field without
    // becoming a note.
    QTest::keyClick(feld.eingabe(), Qt::Key_Return);
    EXPECT_TRUE(feld.eingabe()->text().isEmpty());
    EXPECT_TRUE(modell->stichpunkte().empty());
    for (const char* notiz : {"eins", "zwei", "drei", "vier"}) {
        QTest::keyClicks(feld.eingabe(), notiz);
        EXPECT_TRUE(feld.knopf()->isEnabled());
        // One note goes in through the button and the others through Return, so both ways are
        // covered.
        if (std::string(notiz) == "zwei")
            feld.knopf()->click();
        else
            QTest::keyClick(feld.eingabe(), Qt::Key_Return);
        // The field is empty as soon as the note is sent, before any pending work runs, so the
        // next one can be typed at once.
        EXPECT_TRUE(feld.eingabe()->text().isEmpty());
    }
    welt.ruhe(*modell);
    EXPECT_EQ(modell->stichpunkte().size(), 4u);
    QStringList gezeigt;
    // The tooltip is read instead of the label's text, since the text may be shortened to fit.
    for (QLabel* l : feld.liste()->findChildren<QLabel*>("text")) gezeigt << l->toolTip();
    // The model keeps all four notes, while the field shows the last three with the newest at the
    // bottom.
    EXPECT_EQ(gezeigt, (QStringList{"zwei", "drei", "vier"}));
    // Ends the recording and lets the stop finish while the model and the field still exist.
    nebenher(modell->beenden());
    welt.ruhe(*modell);
}

}  // namespace
}  // namespace quendira
