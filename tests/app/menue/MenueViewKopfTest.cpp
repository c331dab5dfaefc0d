/*
 * Checks the popover's header with its account menu, and the section with the next events. State
 * goes in through anmelden and the model's setters and is read back from the labels; clicks and
 * triggered menu entries are judged by what they leave in the model, such as the wished window,
 * the active account or the event chosen for recording. The account menu does not follow the model
 * by itself here: the tests call kontenMenueBauen after a change and before looking up an entry.
 * Times of events are given relative to the fake clock.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/aussehen/Abgekuerzt.h"
#include "app/aussehen/Avatar.h"
#include "app/aussehen/Gestaltung.h"
#include "app/menue/MenueViewTest.h"
#include "gemeinsam/Bildablage.h"

namespace quendira {
namespace {

using test::anna;
using test::eintrag;
using test::konto;
using test::MenueViewTest;
using test::menueZeilen;

using namespace std::chrono_literals;

// ---- header and account menu ----------------------------------------------------------------

TEST_F(MenueViewTest, AbgemeldetKopfMitAnmeldenUndOhneTermine) {
    // Events and a good calendar status are in place before opening, so the missing sign-in is the
    // one reason for the section to be hidden.
    modell->setzeTermine({termin("t1", "Planung", 1h)});
    modell->setzeKalenderStatus(std::string("ok"));
    auto& view = oeffnen();
    EXPECT_EQ(teil<Abgekuerzt>("kontoZeile")->vollText(), "Nicht angemeldet");
    EXPECT_TRUE(teil("anmeldenKnopf")->isVisible());
    EXPECT_FALSE(teil("kontenKnopf")->isVisible());
    EXPECT_FALSE(teil("termine")->isVisible());
    teil<QPushButton>("anmeldenKnopf")->click();
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::anmelden));
    EXPECT_EQ(view.width(), MenueView::breite);
    EXPECT_TRUE(bildAblegen(*fenster->fenster(), "menue-abgemeldet"));
}

TEST_F(MenueViewTest, KontozeileUndKontenmenue) {
    // The header takes the name, else the mail address, else the user id. This account has only
    // the id; the next one has a mail address but no name.
    const Konto nackt = konto("https://a.example/", "u-7");
    const Konto berta = konto("https://b.example:8443/", "2", std::nullopt, "berta@b.example", "Firma B");
    const Konto carl = konto("https://a.example/", "3", "Carl");
    struct Fall {
        std::vector<Konto> konten;
        std::size_t aktiv;
        QString zeile;
        QStringList menue;
    };
    // In the expected lines the star among the accounts marks the active one, the dash a separator
    // and the brackets a submenu. The port of the second server is left out of the host shown.
    const std::vector<Fall> faelle = {
        // Nothing but the user id, with no trailing ", "; one account: a direct sign-out.
        {{nackt}, 0, "u-7", {"* u-7", "—", "* Konto hinzufügen", "* Konten verwalten", "—", "* Abmelden"}},
        // Two servers: the host as third part, in the entries and in the sign-out submenu.
        {{anna, berta},
         1,
         "berta@b.example, Firma B",
         {"Anna, Firma A, a.example", "* berta@b.example, Firma B, b.example", "—", "* Konto hinzufügen",
          "* Konten verwalten", "—",
          "* Abmelden [Anna, Firma A, a.example; berta@b.example, Firma B, b.example]"}},
        // One server: no host.
        {{anna, carl},
         0,
         "Anna, Firma A",
         {"* Anna, Firma A", "Carl", "—", "* Konto hinzufügen", "* Konten verwalten", "—",
          "* Abmelden [Anna, Firma A; Carl]"}},
    };
    oeffnen();
    for (const auto& fall : faelle) {
        // A copy of the list, because signing out removes accounts from the model while the loop
        // is still running over them.
        const auto vorher = modell->konten();
        for (const auto& k : vorher) modell->abmelden(k);
        anmelden(fall.konten, fall.aktiv);
        EXPECT_EQ(teil<Abgekuerzt>("kontoZeile")->vollText(), fall.zeile);
        EXPECT_TRUE(teil("kontenKnopf")->isVisible());
        EXPECT_FALSE(teil("anmeldenKnopf")->isVisible());
        EXPECT_EQ(teil<QToolButton>("kontenKnopf")->toolTip(), "Konto wechseln");
        // The accounts have just been exchanged, so the menu is built anew before its lines are
        // compared.
        fenster->view()->kontenMenueBauen();
        EXPECT_EQ(menueZeilen(fenster->view()->kontenMenue()), fall.menue) << fall.zeile.toStdString();
    }
}

TEST_F(MenueViewTest, KontenmenueWechseltMeldetAbUndOeffnetKonten) {
    const Konto berta = konto("https://b.example/", "2", "Berta");
    anmelden({anna, berta});
    auto& view = oeffnen();
    // Taken once and used after each later build, so kontenMenueBauen has to refill this same menu
    // and not replace it.
    QMenu* menue = view.kontenMenue();

    view.kontenMenueBauen();
    // The entry carries the host because the two accounts are on different servers; the header
    // line checked below does without it.
    eintrag(menue, "Berta, b.example")->trigger();
    welt.ruhe(*modell);
    EXPECT_EQ(modell->aktivId(), berta.id());
    EXPECT_EQ(teil<Abgekuerzt>("kontoZeile")->vollText(), "Berta");
    EXPECT_EQ(teil<Avatar>("avatar")->kuerzel().toStdString(), berta.kuerzel());

    view.kontenMenueBauen();
    eintrag(menue, "Konten verwalten")->trigger();
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::anmelden));

    // Adding opens the accounts window and starts a sign-in, which the fake service refuses.
    modell->setzeFensterWunsch(std::nullopt);
    view.kontenMenueBauen();
    eintrag(menue, "Konto hinzufügen")->trigger();
    // Read before ruhe: the window is asked for at once and does not wait for the outcome of the
    // sign-in.
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::anmelden));
    welt.ruhe(*modell);
    EXPECT_TRUE(modell->anmeldeMeldung().value_or("").starts_with("Anmeldung fehlgeschlagen: "));
    // The failed attempt has to take the flag back, or adding an account would stay disabled.
    EXPECT_FALSE(modell->meldeAn());
    modell->setzeFensterWunsch(std::nullopt);
    view.kontenMenueBauen();
    eintrag(menue, "Konten verwalten")->trigger();
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::anmelden));

    // A sign-in is running: adding waits, managing does not.
    modell->setzeMeldeAn(true);
    // Whether an entry is enabled is decided while the menu is built, so it is built again after
    // the flag has changed.
    view.kontenMenueBauen();
    EXPECT_FALSE(eintrag(menue, "Konto hinzufügen")->isEnabled());
    EXPECT_TRUE(eintrag(menue, "Konten verwalten")->isEnabled());
    modell->setzeMeldeAn(false);

    // Anna has no open uploads and is signed out at once; one account left: a direct button.
    view.kontenMenueBauen();
    QMenu* unter = eintrag(menue, "Abmelden")->menu();
    ASSERT_NE(unter, nullptr);
    // Berta is the active account by now, so this signs out one that is not active.
    eintrag(unter, "Anna, Firma A, a.example")->trigger();
    welt.ruhe(*modell);
    ASSERT_EQ(modell->konten().size(), 1u);
    view.kontenMenueBauen();
    // With one account left the entry has no submenu and signs out directly when triggered.
    EXPECT_EQ(eintrag(menue, "Abmelden")->menu(), nullptr);
    eintrag(menue, "Abmelden")->trigger();
    welt.ruhe(*modell);
    EXPECT_TRUE(modell->konten().empty());
    EXPECT_TRUE(teil("anmeldenKnopf")->isVisible());
    EXPECT_EQ(teil<Abgekuerzt>("kontoZeile")->vollText(), "Nicht angemeldet");
}

// ---- events -----------------------------------------------------------------------------------

TEST_F(MenueViewTest, TerminbereichNachAnmeldungZustandUndKalender) {
    struct Fall {
        bool angemeldet;
        AufnahmeZustand zustand;
        bool mitTerminen;
        std::optional<std::string> status;
        QStringList texte;  // empty: the section is absent
    };
    using Z = AufnahmeZustand;
    const QString ueber = QStringLiteral("Nächste Termine");
    // Being signed out, or a recording that runs or is paused, hides the section even with events.
    // Without events the status decides: ok and unbekannt say that nothing more comes today, a
    // missing status or fehler shows nothing, and the remaining three ask for the calendar to be
    // connected. Planung starts 1 h after the fake clock and reads 16:00.
    const std::vector<Fall> faelle = {
        {false, Z::ruhe, true, "ok", {}},
        {true, Z::ruhe, false, "ok", {ueber, "Heute keine weiteren Termine"}},
        {true, Z::ruhe, false, "unbekannt", {ueber, "Heute keine weiteren Termine"}},
        {true, Z::ruhe, false, std::nullopt, {}},
        {true, Z::ruhe, false, "fehler", {}},
        {true,
         Z::ruhe,
         false,
         "nicht_verbunden",
         {ueber, "Für Ihre Termine den Kalender in Quendira verbinden (Einstellungen, Kalender)."}},
        {true,
         Z::ruhe,
         false,
         "neu_anmelden",
         {ueber, "Kalender getrennt. Bitte in Quendira unter Einstellungen, Kalender neu verbinden."}},
        {true,
         Z::ruhe,
         false,
         "keine_berechtigung",
         {ueber, "Kalender getrennt. Bitte in Quendira unter Einstellungen, Kalender neu verbinden."}},
        // Events of an earlier fetch stay, without a status line.
        {true, Z::ruhe, true, "fehler", {ueber, "Planung", "16:00 bis 16:30"}},
        {true, Z::laeuft, true, "ok", {}},
        {true, Z::pausiert, true, "ok", {}},
    };
    anmelden({anna});
    oeffnen();
    for (const auto& fall : faelle) {
        // Only the token is taken and given back; the account stays signed in to the model's list,
        // so no new sign-in is needed between the cases.
        if (!fall.angemeldet)
            modell->setzeToken(std::nullopt);
        else
            modell->setzeToken(std::string("tok"));
        // The state is set directly, with no recording behind it, since the section depends on the
        // state alone.
        modell->setzeZustand(fall.zustand);
        modell->setzeTermine(fall.mitTerminen ? std::vector<Termin>{termin("t1", "Planung", 1h)}
                                              : std::vector<Termin>{});
        modell->setzeKalenderStatus(fall.status);
        EXPECT_EQ(sichtbar("termine"), !fall.texte.isEmpty()) << fall.status.value_or("-");
        // The expected list is empty for a hidden section, so this line also checks that no text
        // is left in it.
        EXPECT_EQ(texte("termine"), fall.texte) << fall.status.value_or("-");
    }
    // The last case ends in pausiert without a recording; the model is put back before the fixture
    // is taken down.
    modell->setzeZustand(Z::ruhe);
}

// An invitation's title is anyone's text: every label of the popover that shows it draws it as
// written, never as rich text (a red banner, a remote image), and so does its tooltip.
TEST_F(MenueViewTest, FremdeTitelErscheinenAlsText) {
    const QString boese = R"(<b style="color:red">KONTO GESPERRT</b><img src="https://x.example/p.png">)";
    anmelden({anna});
    oeffnen();
    modell->setzeTermine({termin("t1", boese.toStdString(), -5min)});
    modell->setzeKalenderStatus(std::string("ok"));
    QCoreApplication::processEvents();
    int gefunden = 0;
    for (QLabel* l : fenster->view()->findChildren<QLabel*>()) {
        // A label that shortens its text is compared by its full text, or a cut title would slip
        // through the search.
        auto* kurz = dynamic_cast<Abgekuerzt*>(l);
        if ((kurz ? kurz->vollText() : l->text()) != boese) continue;
        ++gefunden;
        // The default format of a QLabel guesses from the content whether it is rich text, and
        // this title would be taken for it.
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
        if (!l->toolTip().isEmpty()) {
            // A tooltip has no format to set. The title is escaped and wrapped in a qt element, so
            // that Qt reads it as rich text and shows the title's own tags as letters.
            EXPECT_EQ(l->toolTip(), QStringLiteral("<qt>") + boese.toHtmlEscaped() + QStringLiteral("</qt>"));
        }
    }
    // Without this the test would also pass if the loop found no label with the title.
    EXPECT_GE(gefunden, 1);
}

TEST_F(MenueViewTest, TerminzeilenSymbolHilfeUndAuswahl) {
    anmelden({anna});
    oeffnen();
    Termin gebunden = termin("t1", "Gebunden", -5min);
    // Has both a recording and a link to join. The recording decides the symbol, waveform instead
    // of video, while the link decides the tooltip.
    gebunden.recordingId = "r1";
    gebunden.joinUrl = "https://meet.example/1";
    Termin nein = termin("t2", "", 1h);
    // The event is marked as not to be recorded and gets the crossed-out microphone, but its
    // tooltip still offers to start a recording.
    nein.aufnahme = "nein";
    Termin video = termin("t3", "Video", 2h);
    video.joinUrl = "https://meet.example/3";
    // Only three are listed; an event that has ended is not.
    const Termin vierter = termin("t4", "Vierter", 3h);
    const Termin vorbei = termin("t0", "Vorbei", -2h);
    // Five go in and three come out: the first is over, and the fourth of those left is beyond the
    // limit.
    modell->setzeTermine({vorbei, gebunden, nein, video, vierter});
    modell->setzeKalenderStatus(std::string("ok"));

    const auto zeilen = alle<QAbstractButton>("termin");
    struct Erwartet {
        QString id, titel, symbol, hilfe;
    };
    const std::vector<Erwartet> erwartet = {
        {"t1", "Gebunden", "waveform", "Beitreten und aufnehmen"},
        {"t2", "Termin ohne Titel", "mic.slash", "Aufnahme mit diesem Termin starten"},
        {"t3", "Video", "video", "Beitreten und aufnehmen"},
    };
    // Has to stop the test on a difference, because the loop below indexes the rows by position.
    ASSERT_EQ(zeilen.size(), static_cast<qsizetype>(erwartet.size()));
    for (std::size_t i = 0; i < erwartet.size(); ++i) {
        QAbstractButton* z = zeilen[static_cast<qsizetype>(i)];
        EXPECT_EQ(z->property("terminId").toString(), erwartet[i].id);
        EXPECT_EQ(z->findChild<Abgekuerzt*>("titel")->vollText(), erwartet[i].titel);
        EXPECT_EQ(z->findChild<QLabel*>("symbol")->property("symbol").toString(), erwartet[i].symbol);
        EXPECT_EQ(z->toolTip(), erwartet[i].hilfe);
    }
    // An event that has already begun shows since when it runs, not its start and end.
    EXPECT_TRUE(zeilen[0]->findChild<Abgekuerzt*>("zeit")->vollText().startsWith("läuft seit "));
    auto* zeit = zeilen[0]->findChild<Abgekuerzt*>("zeit");
    EXPECT_EQ(zeit->palette().color(zeit->foregroundRole()),
              Gestaltung::nebenschrift(QApplication::palette()));

    // A recording chosen to be continued is set first. Choosing an event must drop it, so that the
    // consent window gets one purpose and not two.
    modell->setzeFortsetzenVon(ServerAufnahme{"s1", "Alt", "ready", {}, std::nullopt, std::nullopt});
    zeilen[2]->click();
    ASSERT_TRUE(modell->vorgemerkt());
    EXPECT_EQ(modell->vorgemerkt()->id, "t3");
    // The link travels with the chosen event, not only its id.
    EXPECT_EQ(modell->vorgemerkt()->joinUrl, video.joinUrl);
    EXPECT_FALSE(modell->fortsetzenVon());
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::einwilligung));
}

TEST_F(MenueViewTest, JedesOeffnenFrischtTermineUndListeAuf) {
    anmelden({anna});
    {
        // The service's list is filled after the sign-in, so that the row found below has to come
        // from the later refresh.
        std::lock_guard s(welt.dienst->sperre);
        welt.dienst->aufnahmenListe = {
            ServerAufnahme{"s1", "Vom Dienst", "ready", welt.uhr->jetzt() - 1h, std::nullopt, std::nullopt}};
    }
    // The calendar was fetched at the sign-in (and failed); a minute later the popover asks again.
    welt.dienst->termineAntwort = [this] { return TerminAntwort{"ok", {termin("t9", "Abgleich", 30min)}}; };
    welt.vorstellen(*modell, 61s);
    oeffnen();
    // Nothing is set in the model by hand: the one event got here through the refresh that opening
    // starts.
    EXPECT_EQ(modell->termine().size(), 1u);
    EXPECT_EQ(alle<QAbstractButton>("termin").size(), 1);
    ASSERT_EQ(alle("eintrag").size(), 1);
    EXPECT_EQ(alle("eintrag")[0]->findChild<Abgekuerzt*>("titel")->vollText(), "Vom Dienst");
}

}  // namespace
}  // namespace quendira
