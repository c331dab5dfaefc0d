/*
 * Drives the menu popover through a real model whose clock, service, store, recorder and device
 * work are test doubles, and checks what the user would see and what the model is asked to do. The
 * fixture builds the model first, then a window over it on demand. Tests change the model or a
 * double, let pending work settle, and look widgets up by object name to compare texts, states and
 * symbols. Clicks go the other way and are judged by the model's state, its requested window, or
 * the entries the doubles log. Many tests walk a table of cases against one open window, so they
 * also prove that the popover follows later changes.
 */
#include "app/menue/MenueView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/Abgekuerzt.h"
#include "app/Avatar.h"
#include "app/Gestaltung.h"
#include "app/Marke.h"
#include "app/ModellAufbau.h"
#include "app/menue/MenueFenster.h"
#include "app/menue/NotizFeld.h"
#include "app/menue/PegelBalken.h"
#include "app/modell/Rekorderzugang.h"
#include "gemeinsam/Bildablage.h"
#include "gemeinsam/Geometrie.h"
#include "gemeinsam/MerkBrowser.h"
#include "gemeinsam/QtAnwendung.h"

namespace quendira {
namespace {

using namespace std::chrono_literals;

// The optional parts follow the order name, mail, firm, permitted routes; a test that needs routes
// alone must pass the ones before it as empty. The last member of Konto stays empty throughout.
Konto konto(std::string server, std::string user, std::optional<std::string> name = std::nullopt,
            std::optional<std::string> email = std::nullopt, std::optional<std::string> firma = std::nullopt,
            std::optional<Ich::Wege> wege = std::nullopt) {
    return Konto{std::move(server), std::move(user), std::move(name), std::move(email),
                 std::move(firma),  std::move(wege), std::nullopt};
}

// Shared by many tests, so it stays constant: a test that needs other data for this account builds
// its own with the helper above.
const Konto anna = konto("https://a.example/", "1", "Anna", "anna@a.example", "Firma A");

// The menu as lines: "—" a separator, "*" an entry with a symbol, "(aus)" a disabled one,
// a submenu with its entries in brackets.
QStringList menueZeilen(QMenu* menue) {
    QStringList zeilen;
    for (QAction* a : menue->actions()) {
        if (a->isSeparator()) {
            zeilen << QStringLiteral("—");
            continue;
        }
        // A missing icon is how an unmarked entry is recognised, so "* Carl" and "Carl" differ
        // just by the icon. In the account menu of a two-account case the star therefore shows
        // which account is active.
        QString zeile = (a->icon().isNull() ? QString() : QStringLiteral("* ")) + a->text();
        if (!a->isEnabled()) zeile += QStringLiteral(" (aus)");
        // The submenu is flattened by the same function, which gives lines such as "* Abmelden
        // [Anna, Firma A; Carl]". One string list then covers both levels.
        if (a->menu())
            zeile += QStringLiteral(" [") + menueZeilen(a->menu()).join(QStringLiteral("; ")) + ']';
        zeilen << zeile;
    }
    return zeilen;
}

// The text must match exactly, host included where the menu shows it, and the first match wins.
// Callers use the result directly, so the menu has to be built before the lookup.
QAction* eintrag(QMenu* menue, const QString& text) {
    for (QAction* a : menue->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Owns the world of test doubles, the model and the popover window. SetUp stops short of opening
// the popover, because several tests prepare accounts or recordings first and others need it to
// react to changes made after it opened.
class MenueViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt widgets cannot be created before the application object exists, so this stays ahead
        // of everything else.
        qtAnwendung();
        // Expected texts contain German times and numbers. Fixing the default locale makes them
        // independent of the machine; TearDown puts the system locale back because the default is
        // process-wide.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // 18 December, 15:00 on the local clock, so the event times read the same everywhere.
        welt.uhr = std::make_shared<TestUhr>(std::chrono::system_clock::time_point(
            std::chrono::milliseconds(QDateTime(QDate(2026, 12, 18), QTime(15, 0)).toMSecsSinceEpoch())));
        // The device double goes in before the parts are gathered below, and it writes to the log
        // that the tests later count entries in.
        welt.geraet = std::make_shared<test::MerkGeraet>(welt.ereignisse);
        Mitwirkende t = welt.teile();
        // The lambda holds its own shared pointer to the recorder state, so whatever recorder the
        // model creates works on the same object the test reaches through the rekorder member.
        // That lets a test set levels before a recording even starts.
        t.rekorder = [lage = rekorder](const RekorderAuftrag&) {
            return std::make_unique<test::MerkRekorder>(lage);
        };
        modell = std::make_unique<AppModell>(t, Befehlszeile{{"quendira"}});
        welt.ruhe(*modell);
    }
    // The order matters: the window works on the model and has to go first, then work still under
    // way is settled while the model exists, and the model goes last.
    void TearDown() override {
        fenster.reset();
        welt.ruhe(*modell);
        modell.reset();
        QLocale::setDefault(QLocale::system());
    }

    // Builds a window with callbacks that lead back into the fixture, shows it as an ordinary
    // window and settles the refresh that opening triggers. Data that the refresh would replace
    // must therefore be set after this call.
    MenueView& oeffnen() {
        MenueView::Zugang zugang;
        // Reads the member at the time of the call, so a test can flip it while the popover is
        // open and see the change at the next tick.
        zugang.liveLaeuft = [this] { return live; };
        zugang.oeffnen = browser.oeffnen();
        zugang.programmEnde = [this] {
            ++programmEnden;
            // The state is captured inside the callback, because looking at it after the test's
            // wait could not tell whether the recording had ended before the program did.
            zustandBeimEnde = modell->zustand();
        };
        fenster = std::make_unique<MenueFenster>(*modell, zugang);
        fenster->zeigenAlsFenster();
        welt.ruhe(*modell);
        return *fenster->view();
    }
    // Finds a part by object name anywhere below the view; null if there is none of that name and
    // type. T need not be a widget: the countdown timer is found this way too.
    template <typename T = QWidget>
    T* teil(const char* name) const {
        return fenster->view()->findChild<T*>(QString::fromLatin1(name));
    }
    // Like teil, but for repeated parts such as rows, and without the hidden ones. The result is a
    // snapshot: a section that is rebuilt gets new widgets, so look them up again after an action.
    template <typename T = QWidget>
    QList<T*> alle(const char* name) const {
        QCoreApplication::processEvents();  // sections rebuilt just now show their rows
        QList<T*> liste;
        // Visibility is measured relative to the view, which means a part counts as shown if it
        // would appear once the view does, even while the window is closed.
        for (T* w : fenster->view()->findChildren<T*>(QString::fromLatin1(name)))
            if (w->isVisibleTo(fenster->view())) liste << w;
        return liste;
    }
    // Names such as "titel" occur in several sections, so the search starts at the named section.
    // The section itself has to exist.
    template <typename T = QWidget>
    T* imBereich(const char* bereich, const char* name) const {
        return teil(bereich)->findChild<T*>(QString::fromLatin1(name));
    }
    // False both for a hidden part and for one that does not exist, so tests need not know whether
    // a section is hidden or removed.
    bool sichtbar(const char* name) const {
        QWidget* w = teil(name);
        return w && w->isVisibleTo(fenster->view());
    }
    // The visible texts of a widget's labels in order of the widget tree.
    static QStringList texte(QWidget* bereich) {
        // Newly built labels become visible through the event loop; without this a rebuilt section
        // could read as empty.
        QCoreApplication::processEvents();
        QStringList liste;
        // Stricter than sichtbar: the section must really be on screen. A hidden section gives an
        // empty list, which the event table uses as its expected value for an absent section.
        if (!bereich || !bereich->isVisible()) return liste;
        for (QLabel* l : bereich->findChildren<QLabel*>()) {
            if (!l->isVisibleTo(bereich)) continue;
            // Such a label may display a shortened text, depending on fonts and width. Comparing
            // its full text keeps the expectations independent of both.
            auto* kurz = dynamic_cast<Abgekuerzt*>(l);
            const QString t = kurz ? kurz->vollText() : l->text();
            if (!t.isEmpty()) liste << t;
        }
        return liste;
    }
    QStringList texte(const char* bereich) const { return texte(teil(bereich)); }
    // Collects push buttons alone; the tool buttons in rows do not show up here.
    QStringList knoepfe(QWidget* bereich) const {
        QCoreApplication::processEvents();
        QStringList liste;
        for (QPushButton* k : bereich->findChildren<QPushButton*>())
            if (k->isVisibleTo(bereich)) liste << k->text();
        return liste;
    }
    // Signs the accounts in, each with a token in the keychain, and makes one of them active.
    void anmelden(const std::vector<Konto>& konten, std::size_t aktiv = 0) {
        // The token is stored before the account is entered, so it is already there when the model
        // takes the account up. Accounts already present are left in place; a test that wants a
        // fresh set signs the old ones out first.
        for (const auto& k : konten) {
            welt.bund->setze(k.tokenSchluessel(), "tok-" + k.userId);
            AppModellPruefer::eintragen(*modell, k, false);
        }
        // The index refers to the list passed in, and at() throws if it is out of range. The
        // default makes the first account the active one.
        AppModellPruefer::aktivSetzen(*modell, konten.at(aktiv).id());
        welt.ruhe(*modell);
    }
    void aufnehmen(const std::string& titel = "Planung") {
        // Model and title are passed as parameters and not captured: parameters live in the
        // coroutine frame, while the captures of this temporary lambda would be gone once the
        // statement ends and the coroutine could still be suspended.
        nebenher([](AppModell* m, std::string t) -> QCoro::Task<> {
            auto start = m->starten(t, true, std::nullopt, std::nullopt, std::nullopt);
            co_await start;
        }(modell.get(), titel));
        welt.ruhe(*modell);
        // A failed ASSERT leaves this helper, not the calling test; the test still goes on, but is
        // marked as failed.
        ASSERT_EQ(modell->zustand(), AufnahmeZustand::laeuft);
    }
    // Runs the same refresh the tests rely on to carry changes made in a double, such as the store
    // or the device display, into the model and from there into the popover.
    void auffrischen() {
        nebenher(modell->aktualisieren());
        welt.ruhe(*modell);
    }
    // The start is relative to the test clock and the length is fixed at 30 minutes. At 15:00, an
    // offset of 1h gives 16:00 to 16:30, -5min gives an event that is running, and -2h one that
    // ended at 13:30.
    Termin termin(std::string id, std::string titel, Uhr::Dauer ab) const {
        Termin t;
        t.id = std::move(id);
        t.title = std::move(titel);
        t.start = welt.uhr->jetzt() + ab;
        t.end = t.start + 30min;
        return t;
    }

    // Members are destroyed in reverse order, so the model and window below go before the doubles
    // here. Keep welt and rekorder above them.
    test::ModellAufbau welt;
    std::shared_ptr<test::AufnahmeLage> rekorder = std::make_shared<test::AufnahmeLage>();
    std::unique_ptr<AppModell> modell;
    std::unique_ptr<MenueFenster> fenster;
    test::MerkBrowser browser;
    int programmEnden = 0;
    // Starts with the very value the quit test expects, so that test also needs the counter above
    // to prove the callback ran at all.
    AufnahmeZustand zustandBeimEnde = AufnahmeZustand::ruhe;
    bool live = false;
};

// ---- header and account menu ----------------------------------------------------------------

TEST_F(MenueViewTest, AbgemeldetKopfMitAnmeldenUndOhneTermine) {
    // An event and a good calendar status are present on purpose: the missing section can then be
    // due to nothing but the missing sign-in.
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
    // No name, mail or firm, so the account line has to fall back to the user id.
    const Konto nackt = konto("https://a.example/", "u-7");
    // Without a name the mail address takes its place. The server carries a port, which the menu
    // leaves out: the expected entry ends in "b.example".
    const Konto berta = konto("https://b.example:8443/", "2", std::nullopt, "berta@b.example", "Firma B");
    const Konto carl = konto("https://a.example/", "3", "Carl");
    struct Fall {
        std::vector<Konto> konten;
        std::size_t aktiv;
        QString zeile;
        QStringList menue;
    };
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
    // Opened once before any account exists, so the cases also check that the header follows
    // accounts that come and go while the popover is open.
    oeffnen();
    for (const auto& fall : faelle) {
        // A copy, because signing out changes the model's own list while this loop walks over it.
        const auto vorher = modell->konten();
        for (const auto& k : vorher) modell->abmelden(k);
        anmelden(fall.konten, fall.aktiv);
        // The header line leaves out the host even with two servers; the host appears in the menu
        // entries, where accounts have to be told apart.
        EXPECT_EQ(teil<Abgekuerzt>("kontoZeile")->vollText(), fall.zeile);
        EXPECT_TRUE(teil("kontenKnopf")->isVisible());
        EXPECT_FALSE(teil("anmeldenKnopf")->isVisible());
        EXPECT_EQ(teil<QToolButton>("kontenKnopf")->toolTip(), "Konto wechseln");
        // The entries reflect the model at the moment of building, so the menu is built again for
        // each case before it is read.
        fenster->view()->kontenMenueBauen();
        EXPECT_EQ(menueZeilen(fenster->view()->kontenMenue()), fall.menue) << fall.zeile.toStdString();
    }
}

TEST_F(MenueViewTest, KontenmenueWechseltMeldetAbUndOeffnetKonten) {
    const Konto berta = konto("https://b.example/", "2", "Berta");
    anmelden({anna, berta});
    auto& view = oeffnen();
    // The menu object stays the same across rebuilds, so this pointer can be kept. Its actions are
    // looked up again after each build.
    QMenu* menue = view.kontenMenue();

    view.kontenMenueBauen();
    eintrag(menue, "Berta, b.example")->trigger();
    welt.ruhe(*modell);
    // The switch is judged by the account's id; the two lines below then check that text and
    // initials in the header have followed.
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
    // Checked before the wait: the window is requested by the click itself, while the outcome of
    // the sign-in arrives later.
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::anmelden));
    welt.ruhe(*modell);
    // Just the beginning is compared, as the rest is the reason given for the failure. The flag in
    // the next line shows that a failed attempt also ends the running sign-in, so adding is
    // possible again.
    EXPECT_TRUE(modell->anmeldeMeldung().value_or("").starts_with("Anmeldung fehlgeschlagen: "));
    EXPECT_FALSE(modell->meldeAn());
    // Cleared so that the check after the next trigger cannot pass on the request left from
    // before.
    modell->setzeFensterWunsch(std::nullopt);
    view.kontenMenueBauen();
    eintrag(menue, "Konten verwalten")->trigger();
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::anmelden));

    // A sign-in is running: adding waits, managing does not.
    modell->setzeMeldeAn(true);
    view.kontenMenueBauen();
    EXPECT_FALSE(eintrag(menue, "Konto hinzufügen")->isEnabled());
    EXPECT_TRUE(eintrag(menue, "Konten verwalten")->isEnabled());
    modell->setzeMeldeAn(false);

    // Anna has no open uploads and is signed out at once; one account left: a direct button.
    view.kontenMenueBauen();
    // This submenu belongs to the current build of the menu; it is used before the next build and
    // not after.
    QMenu* unter = eintrag(menue, "Abmelden")->menu();
    ASSERT_NE(unter, nullptr);
    eintrag(unter, "Anna, Firma A, a.example")->trigger();
    welt.ruhe(*modell);
    ASSERT_EQ(modell->konten().size(), 1u);
    view.kontenMenueBauen();
    // With one account left there is nothing to choose, so the entry has no submenu and signs out
    // when triggered itself.
    EXPECT_EQ(eintrag(menue, "Abmelden")->menu(), nullptr);
    eintrag(menue, "Abmelden")->trigger();
    welt.ruhe(*modell);
    EXPECT_TRUE(modell->konten().empty());
    EXPECT_TRUE(teil("anmeldenKnopf")->isVisible());
    EXPECT_EQ(teil<Abgekuerzt>("kontoZeile")->vollText(), "Nicht angemeldet");
}

// ---- events -----------------------------------------------------------------------------------

TEST_F(MenueViewTest, TerminbereichNachAnmeldungZustandUndKalender) {
    // One combination of sign-in, recording state, events and calendar status, with the texts the
    // section should then show.
    struct Fall {
        bool angemeldet;
        AufnahmeZustand zustand;
        bool mitTerminen;
        std::optional<std::string> status;
        QStringList texte;  // empty: the section is absent
    };
    using Z = AufnahmeZustand;
    const QString ueber = QStringLiteral("Nächste Termine");
    // The section needs a sign-in and an idle recorder. With no events, the status decides: "ok"
    // and "unbekannt" give the empty-day text, a missing status or "fehler" hides the section, and
    // the three connection states each lead to a hint about the settings. Events, if present, are
    // shown even after a failed fetch.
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
    // The account stays in the model for all cases; being signed out is produced below by taking
    // away the token alone.
    anmelden({anna});
    oeffnen();
    for (const auto& fall : faelle) {
        if (!fall.angemeldet)
            modell->setzeToken(std::nullopt);
        else
            modell->setzeToken(std::string("tok"));
        // Sets the state directly, with no recorder behind it. That is enough here, because the
        // section depends on the state and not on a real recording.
        modell->setzeZustand(fall.zustand);
        modell->setzeTermine(fall.mitTerminen ? std::vector<Termin>{termin("t1", "Planung", 1h)}
                                              : std::vector<Termin>{});
        modell->setzeKalenderStatus(fall.status);
        // Visibility and texts are both compared: an expected empty list means a hidden section,
        // not a visible one without labels.
        EXPECT_EQ(sichtbar("termine"), !fall.texte.isEmpty()) << fall.status.value_or("-");
        EXPECT_EQ(texte("termine"), fall.texte) << fall.status.value_or("-");
    }
    // The last case leaves the model paused although nothing was ever started, so the state goes
    // back to idle before TearDown lets the model finish.
    modell->setzeZustand(Z::ruhe);
}

// An invitation's title is anyone's text: every label of the popover that shows it draws it as
// written, never as rich text (a red banner, a remote image), and so does its tooltip.
TEST_F(MenueViewTest, FremdeTitelErscheinenAlsText) {
    // Holds a style, bold text and an image source, so any label that interpreted it would draw
    // something other than these characters.
    const QString boese = R"(<b style="color:red">KONTO GESPERRT</b><img src="https://x.example/p.png">)";
    anmelden({anna});
    oeffnen();
    modell->setzeTermine({termin("t1", boese.toStdString(), -5min)});
    modell->setzeKalenderStatus(std::string("ok"));
    QCoreApplication::processEvents();
    // Without this count the loop would pass just as well if no label showed the title.
    int gefunden = 0;
    for (QLabel* l : fenster->view()->findChildren<QLabel*>()) {
        auto* kurz = dynamic_cast<Abgekuerzt*>(l);
        // The full text is compared, so labels that display a shortened title are found too.
        if ((kurz ? kurz->vollText() : l->text()) != boese) continue;
        ++gefunden;
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
        if (!l->toolTip().isEmpty()) {
            // A tooltip has no text format of its own and Qt guesses from the content. Escaping
            // the title and wrapping it in a qt tag settles the matter: the markup characters
            // appear literally, and long titles can wrap.
            EXPECT_EQ(l->toolTip(), QStringLiteral("<qt>") + boese.toHtmlEscaped() + QStringLiteral("</qt>"));
        }
    }
    EXPECT_GE(gefunden, 1);
}

TEST_F(MenueViewTest, TerminzeilenSymbolHilfeUndAuswahl) {
    anmelden({anna});
    oeffnen();
    // Has both a bound recording and a join address. The expected symbol is "waveform", so the
    // bound recording wins over the video symbol, while the help text still offers to join.
    Termin gebunden = termin("t1", "Gebunden", -5min);
    gebunden.recordingId = "r1";
    gebunden.joinUrl = "https://meet.example/1";
    // Covers two things at once: an empty title gets the substitute text, and without a join
    // address the help speaks of starting a recording instead of joining.
    Termin nein = termin("t2", "", 1h);
    nein.aufnahme = "nein";
    Termin video = termin("t3", "Video", 2h);
    video.joinUrl = "https://meet.example/3";
    // Only three are listed; an event that has ended is not.
    const Termin vierter = termin("t4", "Vierter", 3h);
    const Termin vorbei = termin("t0", "Vorbei", -2h);
    // The ended event comes first and must be dropped before the limit of three applies. If the
    // limit came first, "Video" would be missing from the list.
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
    // The loop indexes the rows by the table's positions, so a wrong number of rows has to end the
    // test here.
    ASSERT_EQ(zeilen.size(), static_cast<qsizetype>(erwartet.size()));
    for (std::size_t i = 0; i < erwartet.size(); ++i) {
        QAbstractButton* z = zeilen[static_cast<qsizetype>(i)];
        EXPECT_EQ(z->property("terminId").toString(), erwartet[i].id);
        EXPECT_EQ(z->findChild<Abgekuerzt*>("titel")->vollText(), erwartet[i].titel);
        // The symbol's name is kept as a property on the label, which allows a comparison without
        // looking at pixels.
        EXPECT_EQ(z->findChild<QLabel*>("symbol")->property("symbol").toString(), erwartet[i].symbol);
        EXPECT_EQ(z->toolTip(), erwartet[i].hilfe);
    }
    // An event that has begun shows how long it has been running instead of its time span; the
    // variable rest of the text is left open.
    EXPECT_TRUE(zeilen[0]->findChild<Abgekuerzt*>("zeit")->vollText().startsWith("läuft seit "));
    auto* zeit = zeilen[0]->findChild<Abgekuerzt*>("zeit");
    // Reads the colour through the label's own palette and role, that is, the one it is painted
    // with inside the row's button.
    EXPECT_EQ(zeit->palette().color(zeit->foregroundRole()),
              Gestaltung::nebenschrift(QApplication::palette()));

    // Preset so that the click has something to clear: picking an event and continuing an older
    // recording exclude each other.
    modell->setzeFortsetzenVon(ServerAufnahme{"s1", "Alt", "ready", {}, std::nullopt, std::nullopt});
    zeilen[2]->click();
    ASSERT_TRUE(modell->vorgemerkt());
    EXPECT_EQ(modell->vorgemerkt()->id, "t3");
    EXPECT_EQ(modell->vorgemerkt()->joinUrl, video.joinUrl);
    EXPECT_FALSE(modell->fortsetzenVon());
    // Choosing an event does not start recording by itself; it notes the event and asks for the
    // consent window.
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::einwilligung));
}

TEST_F(MenueViewTest, JedesOeffnenFrischtTermineUndListeAuf) {
    anmelden({anna});
    {
        // The lists in the service double are guarded by its mutex. The inner block releases the
        // lock before the model is driven again, since its request needs the same data.
        std::lock_guard s(welt.dienst->sperre);
        welt.dienst->aufnahmenListe = {
            ServerAufnahme{"s1", "Vom Dienst", "ready", welt.uhr->jetzt() - 1h, std::nullopt, std::nullopt}};
    }
    // The calendar was fetched at the sign-in (and failed); a minute later the popover asks again.
    welt.dienst->termineAntwort = [this] { return TerminAntwort{"ok", {termin("t9", "Abgleich", 30min)}}; };
    welt.vorstellen(*modell, 61s);
    oeffnen();
    // The model is checked apart from the rows, so a failure tells whether the fetch or the
    // display went wrong.
    EXPECT_EQ(modell->termine().size(), 1u);
    EXPECT_EQ(alle<QAbstractButton>("termin").size(), 1);
    ASSERT_EQ(alle("eintrag").size(), 1);
    EXPECT_EQ(alle("eintrag")[0]->findChild<Abgekuerzt*>("titel")->vollText(), "Vom Dienst");
}

// ---- recording --------------------------------------------------------------------------------

TEST_F(MenueViewTest, AufnahmeStartenFragtNachEinwilligungOderKonto) {
    oeffnen();
    auto* start = teil<QPushButton>("aufnahmeStarten");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), "Aufnahme starten");
    // The same button leads to different windows: to the sign-in without an account, to the
    // consent once one is active.
    start->click();
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::anmelden));
    modell->setzeFensterWunsch(std::nullopt);
    anmelden({anna});
    // Looked up again instead of reusing the pointer from above, because the sign-in in between
    // may have changed the section.
    teil<QPushButton>("aufnahmeStarten")->click();
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::einwilligung));
}

TEST_F(MenueViewTest, LaufendeAufnahmeMitPauseLiveKnopfUndStopp) {
    anmelden({anna});
    oeffnen();
    {
        // The recorder state is shared with the recorder the model creates, so it is written under
        // its lock. These levels are in place before the recording starts.
        std::lock_guard s(rekorder->sperre);
        rekorder->pegel = Pegel{0.5f, 0.25f};
    }
    aufnehmen("Wochenrunde mit einem Titel, der länger ist als die ganze Zeile des Popovers breit");
    // 3.7 seconds have to read 0:00:03: the run time is cut to whole seconds and not rounded.
    welt.vorstellen(*modell, 3700ms);
    EXPECT_FALSE(sichtbar("aufnahmeStarten"));
    EXPECT_EQ(imBereich<Abgekuerzt>("aufnahme", "titel")->vollText(),
              "Wochenrunde mit einem Titel, der länger ist als die ganze Zeile des Popovers breit");
    EXPECT_EQ(teil<QLabel>("laufzeit")->text(), "0:00:03");
    // The title gives way, the run time is never cut.
    EXPECT_GE(teil<QLabel>("laufzeit")->width(), teil<QLabel>("laufzeit")->sizeHint().width());
    auto* titel = imBereich<Abgekuerzt>("aufnahme", "titel");
    // Proves that the long title really was shortened; otherwise the width check on the run time
    // would say little.
    EXPECT_LT(titel->text().size(), titel->vollText().size());
    EXPECT_FLOAT_EQ(teil<PegelBalken>("pegelSystem")->wert(), 0.5f);
    EXPECT_FLOAT_EQ(teil<PegelBalken>("pegelMikrofon")->wert(), 0.25f);
    EXPECT_FALSE(sichtbar("autostopp"));
    EXPECT_TRUE(sichtbar("notizFeld"));
    // The live member is still false, so the button names the notes alone; the other label is
    // checked further down.
    EXPECT_EQ(teil<QPushButton>("liveKnopf")->text(), "Alle Notizen");

    auto* pause = teil<QPushButton>("pauseKnopf");
    EXPECT_EQ(pause->text(), "Pause");
    EXPECT_EQ(pause->property("symbol").toString(), "pause");
    EXPECT_FALSE(teil<QLabel>("laufzeit")->property("zweitfarbe").toBool());
    // Pausing takes effect within the click, so state, label and symbol are checked without
    // waiting first.
    pause->click();
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::pausiert);
    EXPECT_EQ(pause->text(), "Fortsetzen");
    EXPECT_EQ(pause->property("symbol").toString(), "play");
    EXPECT_TRUE(teil<QLabel>("laufzeit")->property("zweitfarbe").toBool());
    // Nothing is recorded in the pause, and the meters say so, even while the recorder still
    // reports its last buffer.
    welt.vorstellen(*modell, 1s);
    // The recorder double still holds 0.5 and 0.25, so the zeros must come from the popover taking
    // the pause into account.
    EXPECT_FLOAT_EQ(teil<PegelBalken>("pegelSystem")->wert(), 0.0f);
    EXPECT_FLOAT_EQ(teil<PegelBalken>("pegelMikrofon")->wert(), 0.0f);
    EXPECT_TRUE(bildAblegen(*fenster->fenster(), "menue-pause"));
    pause->click();
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::laeuft);
    EXPECT_EQ(pause->text(), "Pause");

    // Both labels open the same window.
    live = true;
    // Nothing announces the changed flag; the view asks for it again at its tick, and this step
    // lets one pass.
    welt.vorstellen(*modell, 100ms);
    EXPECT_EQ(teil<QPushButton>("liveKnopf")->text(), "Notizen und Live-Transkript");
    teil<QPushButton>("liveKnopf")->click();
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::live));

    // Unlike pausing, stopping has work to finish before the model is idle, hence the wait before
    // the checks.
    teil<QPushButton>("stoppKnopf")->click();
    welt.ruhe(*modell);
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::ruhe);
    EXPECT_TRUE(sichtbar("aufnahmeStarten"));
    EXPECT_FALSE(sichtbar("notizFeld"));
}

TEST_F(MenueViewTest, AutostoppKastenMitRestzeitUndAntworten) {
    anmelden({anna});
    oeffnen();
    aufnehmen();
    EXPECT_FALSE(sichtbar("autostopp"));
    // The remaining time is rounded up and never falls below zero: 59.2 s reads 60, 1 ms reads 1,
    // and a deadline 0.4 s in the past reads 0. The countdown thus shows 0 no earlier than the
    // deadline itself.
    const std::vector<std::pair<Uhr::Dauer, QString>> faelle = {
        {59200ms, "Seit 5 Minuten ist nichts zu hören. Ende in 60 s."},
        {-400ms, "Seit 5 Minuten ist nichts zu hören. Ende in 0 s."},
        {1ms, "Seit 5 Minuten ist nichts zu hören. Ende in 1 s."},
    };
    // The number of minutes in the text comes from here, so it is set before the deadline makes
    // the box appear.
    modell->setzeAutostoppMinuten(5);
    for (const auto& [vor, text] : faelle) {
        modell->setzeAutostoppBis(welt.uhr->jetzt() + vor);
        EXPECT_TRUE(sichtbar("autostopp"));
        EXPECT_EQ(teil<QLabel>("autostoppText")->text(), text);
    }
    // A tick of its own, once a second, counts down while the model stays still.
    modell->setzeAutostoppBis(welt.uhr->jetzt() + 10s);
    // Moves the test clock from 10 s before the deadline to 7 s before it. The model's deadline is
    // not touched, so nothing but the timer can bring the text up to date.
    welt.vorstellen(*modell, 3s);
    auto* takt = teil<QTimer>("autostoppTakt");
    ASSERT_NE(takt, nullptr);
    EXPECT_TRUE(takt->isActive());
    EXPECT_EQ(takt->interval(), 1000);
    // The timer runs on real time and knows nothing of the test clock. Emitting its signal by hand
    // spares the test a real second of waiting.
    QMetaObject::invokeMethod(takt, "timeout");
    EXPECT_EQ(teil<QLabel>("autostoppText")->text(), "Seit 5 Minuten ist nichts zu hören. Ende in 7 s.");

    QWidget* kasten = teil("autostopp");
    EXPECT_EQ(knoepfe(kasten), (QStringList{"Weiter aufnehmen", "Jetzt beenden"}));
    teil<QPushButton>("weiterAufnehmen")->click();
    // Declining the automatic stop removes the deadline, and box and timer follow from that; the
    // recording itself goes on.
    EXPECT_FALSE(modell->autostoppBis());
    EXPECT_FALSE(sichtbar("autostopp"));
    EXPECT_FALSE(takt->isActive());
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::laeuft);

    // A new deadline brings the box back after it was declined, which gives the second button its
    // turn.
    modell->setzeAutostoppBis(welt.uhr->jetzt() + 30s);
    EXPECT_TRUE(bildAblegen(*fenster->fenster(), "menue-autostopp"));
    teil<QPushButton>("jetztBeenden")->click();
    welt.ruhe(*modell);
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::ruhe);
}

// ---- work on this computer --------------------------------------------------------------------

TEST_F(MenueViewTest, GeraetAnzeigeMitFortschrittUndAbbrechen) {
    // The account permits work on the device. Without that permission the offer of models checked
    // at the end would not appear.
    anmelden(
        {konto("https://a.example/", "1", "Anna", std::nullopt, std::nullopt, test::wegeMit({"geraet"}))});
    // Leaves a download outstanding for the whole test, so the offer would be due in each case and
    // is held back by the running work alone.
    welt.katalog->fehlend = 3'000'000'000;
    struct Fall {
        std::string titel;
        std::optional<double> anteil;
        int hoechst, wert;  // a bar of 0 to 0 moves and has no value
        QString titelText;
    };
    // The share is scaled to a bar of 0 to 1000 and held within it: 0.473 gives 473, 1.4 gives
    // 1000 and -0.2 gives 0. An unknown share gives the range 0 to 0, which Qt draws as a busy
    // bar. An empty title is replaced by the text for the models.
    const std::vector<Fall> faelle = {
        {"Planung", std::nullopt, 0, 0, "Planung"},
        {"Planung", 1.4, 1000, 1000, "Planung"},
        {"Planung", -0.2, 1000, 0, "Planung"},
        {"Planung", 0.473, 1000, 473, "Planung"},
        {"", 0.5, 1000, 500, "Modelle für die Transkription"},
    };
    oeffnen();
    for (const auto& fall : faelle) {
        GeraetAnzeige a;
        a.titel = fall.titel;
        a.stufe = GeraetStufe::transkription;
        a.anteil = fall.anteil;
        {
            std::lock_guard s(welt.geraet->sperre);
            welt.geraet->anzeigen = {a};
        }
        // The popover does not watch the device double; the new display reaches it through a
        // refresh of the model.
        auffrischen();
        ASSERT_TRUE(sichtbar("geraetAnzeige"));
        auto* balken = teil<QProgressBar>("fortschritt");
        EXPECT_EQ(balken->maximum(), fall.hoechst);
        if (fall.hoechst > 0) {
            EXPECT_EQ(balken->value(), fall.wert);
        }
        QWidget* block = teil("geraetAnzeige");
        EXPECT_EQ(block->findChild<Abgekuerzt*>("titel")->vollText(), fall.titelText);
        // First and last are compared on their own because the lines between them depend on the
        // case.
        EXPECT_EQ(texte(block).first(), "Transkription auf diesem Computer");
        EXPECT_EQ(texte(block).last(),
                  "Der Computer bleibt wach, bis die Verarbeitung fertig ist. Der Ton verlässt dafür diesen "
                  "Computer nicht.");
        // Models are missing, but the running work shows its own progress: no offer.
        EXPECT_FALSE(sichtbar("modelleAngebot"));
    }
    // Still the state of the last case, whose share of 0.5 becomes 50 %.
    EXPECT_TRUE(texte("geraetAnzeige").contains("Spracherkennung Systemton 50 %"));
    teil<QPushButton>("abbrechen")->click();
    welt.ruhe(*modell);
    // The double carries nothing out, it logs the call. Exactly one entry shows that the click
    // reached the device once.
    EXPECT_EQ(welt.ereignisse.zaehle("geraet.abbrechen"), 1u);
    {
        std::lock_guard s(welt.geraet->sperre);
        welt.geraet->anzeigen = {};
    }
    auffrischen();
    EXPECT_FALSE(sichtbar("geraetAnzeige"));
    // With the work gone, the missing models are offered again, which shows that the offer was
    // suppressed and not lost.
    EXPECT_TRUE(sichtbar("modelleAngebot"));
}

// Ten ticks a second while recording: an open popover draws the pause symbol anew only when it
// changes; a closed one is not touched at all and shows the current values when it opens.
TEST_F(MenueViewTest, TakteDerLaufzeitZeichnenNurWasSichAendert) {
    anmelden({anna});
    oeffnen();
    aufnehmen();
    welt.vorstellen(*modell, 1200ms);
    auto* pause = teil<QPushButton>("pauseKnopf");
    // The key changes when another icon is set, even one that looks the same, so it reveals a
    // needless redraw that a comparison of pictures would miss.
    const auto symbol = pause->icon().cacheKey();
    welt.vorstellen(*modell, 500ms);
    EXPECT_EQ(pause->icon().cacheKey(), symbol) << "the same symbol, not drawn again";
    pause->click();
    // The counterpart to the check above: pausing must change the key, or an icon that is never
    // updated would pass as well.
    EXPECT_NE(pause->icon().cacheKey(), symbol);
    pause->click();

    // Up to here 1.2 s and 0.5 s have been recorded, 1.7 s in all. This is the value the closed
    // popover must keep showing as 0:00:01.
    fenster->schliessen();
    welt.ruhe(*modell);
    ASSERT_FALSE(fenster->view()->isVisible());
    {
        std::lock_guard s(rekorder->sperre);
        // Changed while the popover is closed, so the level can reach the meter in no other way
        // than through the reopening below.
        rekorder->pegel = Pegel{0.5f, 0.25f};
    }
    welt.vorstellen(*modell, 2s);
    EXPECT_EQ(teil<QLabel>("laufzeit")->text(), "0:00:01") << "untouched while closed";
    EXPECT_FLOAT_EQ(teil<PegelBalken>("pegelSystem")->wert(), 0.0f);
    fenster->zeigenAlsFenster();
    welt.ruhe(*modell);
    // 1.7 s plus the 2 s spent closed make 3.7 s, shown as 0:00:03. Opening takes over the current
    // values without waiting for a change in the model.
    EXPECT_EQ(teil<QLabel>("laufzeit")->text(), "0:00:03");
    EXPECT_FLOAT_EQ(teil<PegelBalken>("pegelSystem")->wert(), 0.5f);
}

TEST_F(MenueViewTest, UnterbrocheneAufnahmenBietenNurWasErlaubtIst) {
    struct Fall {
        std::optional<bool> tonAnServer;
        std::vector<std::string> wege;
        std::optional<std::string> fehler;
        QStringList knoepfe;
        QStringList zeilen;
    };
    const QStringList beide{"Fortsetzen", "An den Server geben"};
    const QStringList fort{"Fortsetzen"};
    const QString kopf = QStringLiteral("Verarbeitung unterbrochen");
    const QString ton = QStringLiteral("Der Ton liegt verschlüsselt auf diesem Computer.");
    // Handing over to the server needs two things: the account permits the server route, and the
    // sound is not marked as absent there. An unset mark does not prevent it. The second case
    // fails on the mark, the third on the route. The error line appears between title and sound
    // note if there is an error.
    const std::vector<Fall> faelle = {
        {std::nullopt, {"geraet", "server"}, std::nullopt, beide, {kopf, "Runde", ton}},
        {false,
         {"geraet", "server"},
         "Verarbeitung zweimal unterbrochen",
         fort,
         {kopf, "Runde", "Verarbeitung zweimal unterbrochen", ton}},
        {true, {"geraet"}, "whisper-cli: Ende mit 3", fort, {kopf, "Runde", "whisper-cli: Ende mit 3", ton}},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.zeilen.join('|').toStdString());
        // The account keeps its server and user in all cases and differs in its permitted routes
        // alone.
        const Konto k =
            konto("https://a.example/", "1", "Anna", std::nullopt, std::nullopt, test::wegeMit(fall.wege));
        anmelden({k});
        Aufnahme a("u1", "Runde", welt.uhr->jetzt() - 1h, {"system", "mic"});
        a.lokalFertig = true;
        a.weg = "geraet";
        a.konto = k.id();
        a.tonAnServer = fall.tonAnServer;
        GeraetStand stand;
        // This mark, on a recording finished locally and meant for the device, is what puts it
        // into the interrupted section.
        stand.abgebrochen = true;
        stand.fehler = fall.fehler;
        a.geraet = stand;
        welt.ablage->neu(a);
        auffrischen();
        // The first pass opens the popover after the data is in place; later passes find it open
        // and must bring it up to date.
        if (!fenster) oeffnen();
        const auto bloecke = alle("unterbrochen");
        ASSERT_EQ(bloecke.size(), 1);
        EXPECT_EQ(bloecke[0]->property("aufnahmeId").toString(), "u1");
        EXPECT_EQ(texte(bloecke[0]), fall.zeilen);
        EXPECT_EQ(knoepfe(bloecke[0]), fall.knoepfe);
        // Present in the first case alone; the comparison of the buttons above has already
        // established whether it should be there.
        if (auto* abgeben = bloecke[0]->findChild<QPushButton*>("anServer")) {
            EXPECT_EQ(abgeben->toolTip(),
                      "Der Ton ist schon beim Server. Dort wird die Aufnahme transkribiert, "
                      "dieser Computer rechnet nicht weiter.");
            abgeben->click();
            welt.ruhe(*modell);
            // The log entry names recording and route, so the count also proves that the right
            // recording went to the server.
            EXPECT_EQ(welt.ereignisse.zaehle("geraet.anServer u1 server"), 1u);
        }
        // The section is rebuilt after each action; look the block up again.
        welt.ereignisse.leeren();
        alle("unterbrochen")[0]->findChild<QPushButton*>("fortsetzen")->click();
        welt.ruhe(*modell);
        // The log was emptied just before, so this count belongs to this pass and does not add up
        // over the cases.
        EXPECT_EQ(welt.ereignisse.zaehle("geraet.fortsetzen u1"), 1u);
    }
}

TEST_F(MenueViewTest, FortsetzenZeigtDieArbeitVomKlickAn) {
    const Konto k =
        konto("https://a.example/", "1", "Anna", std::nullopt, std::nullopt, test::wegeMit({"geraet"}));
    anmelden({k});
    Aufnahme a("u1", "Runde", welt.uhr->jetzt() - 1h, {"system", "mic"});
    a.lokalFertig = true;
    a.weg = "geraet";
    a.konto = k.id();
    // Creates the device state and marks it as cancelled in one step; a recording without that
    // state would not be listed as interrupted.
    a.geraet.emplace().abgebrochen = true;
    welt.ablage->neu(a);
    auffrischen();
    oeffnen();
    // As the program's queue: the continue clears the cancel, and the work reports its first
    // progress just after the refresh that follows the click.
    GeraetAnzeige laeuft;
    laeuft.aufnahmeId = "u1";
    laeuft.titel = "Runde";
    laeuft.stufe = GeraetStufe::transkription;
    laeuft.anteil = 0.3;
    // SetUp put a MerkGeraet here, which makes the unchecked cast valid. The hook captures locals
    // by reference, so it must run before this test ends.
    std::static_pointer_cast<test::MerkGeraet>(welt.geraet)->beimFortsetzen = [&](const std::string& id) {
        welt.ablage->aendere(id, [](Aufnahme& r) { r.geraet->abgebrochen = false; });
        std::lock_guard s(welt.geraet->sperre);
        // The empty first element stands for the refresh right after the click, when the work has
        // nothing to report yet; the progress follows with the next one.
        welt.geraet->anzeigen = {std::nullopt, laeuft};
    };
    alle("unterbrochen").at(0)->findChild<QPushButton*>("fortsetzen")->click();
    welt.ruhe(*modell);
    // Checked in the gap before the first progress: the interrupted block is gone already, and the
    // row among the recent recordings has to say that work is going on, so the user never sees
    // neither.
    EXPECT_TRUE(alle("unterbrochen").empty());
    ASSERT_EQ(alle("eintrag").size(), 1);
    EXPECT_TRUE(texte(alle("eintrag")[0]).join('|').contains("wird auf diesem Computer transkribiert"))
        << texte(alle("eintrag")[0]).join('|').toStdString();
    // Half a second later the progress has been fetched, without any refresh requested by the
    // test.
    welt.vorstellen(*modell, 500ms);
    ASSERT_TRUE(sichtbar("geraetAnzeige"));
    EXPECT_TRUE(texte("geraetAnzeige").contains("Spracherkennung Systemton 30 %"));
    EXPECT_TRUE(bildAblegen(*fenster->fenster(), "menue-fortgesetzt"));
}

TEST_F(MenueViewTest, ModellAngebotNurMitAnmeldungUndErlaubnis) {
    struct Fall {
        bool angemeldet;
        std::optional<std::vector<std::string>> wege;
        std::int64_t fehlend;
        bool angebot;
    };
    // The offer needs all three: a sign-in, the device route and something left to load. The first
    // case uses the smallest amount that counts, a single byte; an account without stated routes
    // gets no offer.
    const std::vector<Fall> faelle = {
        {true, std::vector<std::string>{"server", "geraet"}, 1, true},
        {true, std::vector<std::string>{"server", "geraet"}, 0, false},
        {true, std::vector<std::string>{"server"}, 5'000'000, false},
        {true, std::nullopt, 5'000'000, false},
        {false, std::vector<std::string>{"geraet"}, 5'000'000, false},
    };
    oeffnen();
    for (const auto& fall : faelle) {
        std::optional<Ich::Wege> wege;
        if (fall.wege) wege = test::wegeMit(*fall.wege);
        anmelden({konto("https://a.example/", "1", "Anna", std::nullopt, std::nullopt, wege)});
        // Removes the token and keeps the account with its routes, so the last case depends on the
        // sign-in alone.
        if (!fall.angemeldet) modell->setzeToken(std::nullopt);
        welt.katalog->fehlend = fall.fehlend;
        auffrischen();
        EXPECT_EQ(sichtbar("modelleAngebot"), fall.angebot) << fall.fehlend;
        if (fall.angebot) {
            EXPECT_EQ(
                texte("modelleAngebot"),
                QStringList{"Für die Transkription auf diesem Computer werden einmalig 1 Byte geladen."});
            EXPECT_EQ(knoepfe(teil("modelleAngebot")), QStringList{"Jetzt laden"});
            // Happens in the first case alone, the single one with an offer, so the log needs no
            // emptying before the count.
            teil<QPushButton>("jetztLaden")->click();
            welt.ruhe(*modell);
            EXPECT_EQ(welt.ereignisse.zaehle("geraet.modelle"), 1u);
        }
    }
}

// ---- note lines and queue ---------------------------------------------------------------------

TEST_F(MenueViewTest, HinweisUndFehlerZeilenFolgenDemModell) {
    // Opened without an account: these lines do not depend on a sign-in.
    oeffnen();
    EXPECT_TRUE(texte("botZeile")
                    .contains("Kein Bot im Meeting: Quendira nimmt auf diesem Computer auf, niemand tritt "
                              "dem Gespräch bei."));
    EXPECT_FALSE(sichtbar("hinweisZeile"));
    EXPECT_FALSE(sichtbar("fehlerZeile"));
    modell->zeigeHinweis("Konto hinzugefügt.");
    modell->setzeFehlermeldung(std::string("Puffer nicht bereit"));
    EXPECT_EQ(texte("hinweisZeile"), QStringList{"Konto hinzugefügt."});
    EXPECT_EQ(teil<QLabel>("fehlerZeile")->text(), "Puffer nicht bereit");
    EXPECT_TRUE(sichtbar("fehlerZeile"));
    // After 6.1 seconds the hint has gone by itself while the error remains, so the two lines have
    // separate lifetimes.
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
    // Zero, one and more each have their own wording. Below that, a missing sign-in takes
    // precedence over error and retry time. A retry in the future is announced with its seconds
    // rounded up, 4.1 s as 5, followed by the error; if it is past or unset, the error stands
    // alone.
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
        {3, true, "nicht angemeldet", std::nullopt, {kopf, "3 Stücke ausstehend", "nicht angemeldet"}},
    };
    oeffnen();
    for (const auto& fall : faelle) {
        modell->aendereStand([&](UebertragungsStand& s) {
            s.ausstehend = fall.ausstehend;
            s.angemeldet = fall.angemeldet;
            s.letzterFehler = fall.fehler;
            // The model's state carries over from case to case, so the retry time of an earlier
            // one has to be cleared.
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
    // The recordings add up: the first pass leaves one in the store and the second adds another,
    // which is why the expected number equals the pass.
    for (const auto& [anzahl, text] : warten) {
        Aufnahme a("w" + std::to_string(anzahl), "Alt", welt.uhr->jetzt() - 2h, {"system", "mic"});
        a.lokalFertig = true;
        // Names an account that was never signed in here, in the form of server and user id joined
        // by a bar, so the recording has no account to be uploaded with.
        a.konto = "https://weg.example/|9";
        welt.ablage->neu(a);
        auffrischen();
        ASSERT_EQ(modell->wartenAufAnmeldung(), anzahl);
        const QStringList zeilen = texte("warteschlange");
        ASSERT_GE(zeilen.size(), 3);
        // The waiting line has its place right after the heading and the number of pieces; further
        // lines may follow it.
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
    // Four recordings fit without scrolling, the fifth turns scrolling on, and of 25 no more than
    // 20 become rows. An empty list shows the substitute text instead.
    const std::vector<Fall> faelle = {{0, 0, false}, {4, 4, false}, {5, 5, true}, {25, 20, true}};
    for (const auto& fall : faelle) {
        std::vector<ServerAufnahme> liste;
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
        // The height the rows ask for, taken from the widget inside the scroll area; without
        // scrolling the area must be exactly as high.
        const int inhalt = rolle->widget()->sizeHint().height();
        if (fall.rollt) {
            // Five rows may need less than the limit, so this is an upper bound; the longest list
            // below has to reach it exactly.
            EXPECT_LE(rolle->height(), 220);
            EXPECT_EQ(rolle->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        } else {
            EXPECT_EQ(rolle->height(), inhalt);
            EXPECT_EQ(rolle->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        }
        if (fall.anzahl == 25) {
            EXPECT_EQ(rolle->height(), 220);
            EXPECT_GT(rolle->verticalScrollBar()->maximum(), 0);
        }
    }
    // Newest first.
    EXPECT_EQ(alle("eintrag")[0]->findChild<Abgekuerzt*>("titel")->vollText(), "Runde 0");
    EXPECT_TRUE(bildAblegen(*fenster->fenster(), "menue-liste"));
}

// The popover's height follows what it holds, as a popup at the icon: nothing squeezed after a
// note, and four recent recordings shown whole without scrolling, idle and while recording.
TEST_F(MenueViewTest, HoeheFolgtDemInhaltInJedemZustand) {
    anmelden({anna});
    // Built here and not through oeffnen, because this test needs the window as a popup beside an
    // icon. No callbacks are passed, as nothing here uses them.
    fenster = std::make_unique<MenueFenster>(*modell);
    fenster->zeigenBei(QRect(900, 0, 24, 24));
    welt.ruhe(*modell);
    QWidget& huelle = *fenster->fenster();
    // Waits for the layout and then checks one state of the popover. The name passed in appears in
    // failure messages, since the same checks run four times.
    auto ganz = [&](const char* zustand) {
        MenueView& view = *fenster->view();
        // The window follows its content through the event loop, which takes a while on a busy
        // machine; the checks below say what is wrong if it never does.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                // Three conditions have to hold together: visible rows at their wanted height, a
                // window high enough for the view at its fixed width, and no text cut off.
                for (QWidget* zeile : view.findChildren<QWidget*>("eintrag"))
                    if (zeile->isVisible() && zeile->height() < zeile->sizeHint().height()) return false;
                return huelle.height() >= view.heightForWidth(MenueView::breite) &&
                       test::abgeschnitten(huelle).isEmpty();
            },
            10000));
        SCOPED_TRACE(zustand);
        EXPECT_GE(huelle.height(), view.heightForWidth(MenueView::breite))
            << "the window holds the whole popover";
        EXPECT_EQ(test::abgeschnitten(huelle), QStringList());
        // The note field is on screen just while recording, so the idle state skips these checks.
        if (auto* feld = view.findChild<NotizFeld*>("notizFeld"); feld && feld->isVisible()) {
            EXPECT_GE(feld->eingabe()->height(), feld->eingabe()->minimumSizeHint().height());
            EXPECT_GE(feld->height(), feld->minimumSizeHint().height());
        }
        auto* rolle = view.findChild<QScrollArea*>("rolle");
        ASSERT_NE(rolle, nullptr);
        // List area and rows are both converted to the window's coordinates, as they have
        // different parents and their own positions could not be compared.
        const QRect sichtbar(rolle->viewport()->mapTo(&huelle, QPoint(0, 0)), rolle->viewport()->size());
        for (QWidget* zeile : rolle->widget()->findChildren<QWidget*>("eintrag")) {
            const QRect ort(zeile->mapTo(&huelle, QPoint(0, 0)), zeile->size());
            // A row may lie outside the visible area if the list can scroll to it; otherwise it
            // has to be wholly inside.
            EXPECT_TRUE(sichtbar.contains(ort) || rolle->verticalScrollBar()->maximum() > 0)
                << "row at " << ort.y() << "+" << ort.height() << " outside " << sichtbar.y() << "+"
                << sichtbar.height();
            EXPECT_GE(zeile->height(), zeile->sizeHint().height()) << "row squeezed";
        }
    };
    std::vector<ServerAufnahme> liste;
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
    // Three more notes after the first; the last one is long enough to need shortening, which must
    // not make the field grow or squeeze.
    for (const char* notiz : {"Zweite", "Dritte", "Vierte mit einem längeren Text, der gekürzt wird"})
        modell->notieren(notiz);
    welt.ruhe(*modell);
    ganz("vier Notizen");
    EXPECT_TRUE(bildAblegen(huelle, "menue-notizen"));
}

TEST_F(MenueViewTest, EintragOeffnenFortsetzenUndOhneServer) {
    anmelden({anna});
    // The id matters for the rows below: a recording that carries the same id can be continued by
    // this user, one without it cannot.
    modell->setzeIch(test::ichMit("1", std::string("Anna")));
    Aufnahme lokal("l1", "Noch lokal", welt.uhr->jetzt() - 10min, {"system", "mic"});
    // Finished on this computer and absent from the server's list, so its row has nothing to open
    // yet.
    lokal.lokalFertig = true;
    lokal.konto = anna.id();
    welt.ablage->neu(lokal);
    auffrischen();
    oeffnen();
    // Set after opening, because opening refreshes the list from the service and would replace it.
    modell->setzeServerAufnahmen({
        {"s-1", "Fortsetzbar", "ready", welt.uhr->jetzt() - 1h, std::string("mac"), std::string("1")},
        {"s-2", "Fremd", "ready", welt.uhr->jetzt() - 2h, std::string("mac"), std::nullopt},
    });
    const auto zeilen = alle("eintrag");
    // Local and server recordings share one list, newest first: 10 minutes, one hour and two hours
    // ago.
    ASSERT_EQ(zeilen.size(), 3);

    struct Erwartet {
        QString titel, hilfe;
        bool an, pfeil, weiter;
    };
    const std::vector<Erwartet> erwartet = {
        {"Noch lokal", "Noch nicht beim Server", false, false, false},
        {"Fortsetzbar", "Notiz im Browser öffnen", true, true, true},
        {"Fremd", "Notiz im Browser öffnen", true, true, false},
    };
    for (std::size_t i = 0; i < erwartet.size(); ++i) {
        QWidget* z = zeilen[static_cast<qsizetype>(i)];
        auto* knopf = z->findChild<QAbstractButton*>("oeffnen");
        EXPECT_EQ(knopf->findChild<Abgekuerzt*>("titel")->vollText(), erwartet[i].titel);
        EXPECT_EQ(knopf->toolTip(), erwartet[i].hilfe);
        EXPECT_EQ(knopf->isEnabled(), erwartet[i].an);
        // The arrow is checked for existence, not visibility: a row that cannot be opened does not
        // get one at all. The same goes for the button to continue in the next line.
        EXPECT_EQ(knopf->findChild<QLabel*>("symbol") != nullptr, erwartet[i].pfeil);
        EXPECT_EQ(z->findChild<QToolButton*>("weiterAufnehmen") != nullptr, erwartet[i].weiter);
    }
    // The texts begin with a part that depends on the time, so just the ending is compared.
    EXPECT_TRUE(zeilen[0]->findChild<Abgekuerzt*>("status")->vollText().endsWith(", wartet auf Server"));
    EXPECT_TRUE(zeilen[1]->findChild<Abgekuerzt*>("status")->vollText().endsWith(", Notiz fertig"));
    // The status line in the secondary colour, also inside the row's button.
    auto* status = zeilen[1]->findChild<Abgekuerzt*>("status");
    EXPECT_EQ(status->palette().color(status->foregroundRole()),
              Gestaltung::nebenschrift(QApplication::palette()));

    zeilen[1]->findChild<QAbstractButton*>("oeffnen")->click();
    EXPECT_EQ(modell->portalZiel().pfad, "/aufnahmen/s-1");
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::portal));

    auto* weiter = zeilen[1]->findChild<QToolButton*>("weiterAufnehmen");
    EXPECT_EQ(weiter->toolTip(), "Weiter aufnehmen");
    EXPECT_TRUE(weiter->isEnabled());
    // Preset so that continuing has an event to clear, the reverse of what clicking an event does
    // to a recording chosen for continuing.
    modell->setzeVorgemerkt(termin("t1", "Planung", 1h));
    weiter->click();
    EXPECT_FALSE(modell->vorgemerkt());
    ASSERT_TRUE(modell->fortsetzenVon());
    EXPECT_EQ(modell->fortsetzenVon()->id, "s-1");
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::einwilligung));

    // Disabled, not hidden, while a recording runs or is paused.
    for (auto z : {AufnahmeZustand::laeuft, AufnahmeZustand::pausiert}) {
        modell->setzeZustand(z);
        // Looked up again after each change of state, because the rows may have been rebuilt.
        auto* w = alle("eintrag")[1]->findChild<QToolButton*>("weiterAufnehmen");
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->isEnabled());
    }
    modell->setzeZustand(AufnahmeZustand::ruhe);
}

TEST_F(MenueViewTest, AlleUndFussNachAnmeldung) {
    // Starts without an account to show which parts of the footer depend on a sign-in: the list of
    // all recordings and opening the main window do, while rights, settings and quitting stay
    // available.
    oeffnen();
    EXPECT_FALSE(sichtbar("alleKnopf"));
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
    // The second account is the active one, so using the first account's server by mistake would
    // show up in the address.
    anmelden({anna, berta}, 1);
    ASSERT_TRUE(sichtbar("alleKnopf"));
    teil<QPushButton>("alleKnopf")->click();
    // The server address has a path without a closing slash. "aufnahmen" has to be appended to it;
    // plain relative resolution would replace "portal" instead.
    EXPECT_EQ(browser.geoeffnet, std::vector<std::string>{"https://b.example:8443/portal/aufnahmen"});
    // A server text that is no address falls back to the configured service.
    modell->aendereKonten([](std::vector<Konto>& k) { k[1].server = "kein server"; });
    // Relies on berta being the second account in the model, in the order the accounts were
    // entered above.
    EXPECT_EQ(fenster->view()->alleAdresse().toString().toStdString(), modell->anmeldeURL() + "aufnahmen");

    EXPECT_TRUE(teil("quendiraOeffnen")->isEnabled());
    // Kept for comparison: each request for the portal gets a new id, so asking for the same path
    // twice still counts as a new request.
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
    teil<QPushButton>("beendenKnopf")->click();
    welt.ruhe(*modell);
    EXPECT_EQ(programmEnden, 1);
    // The state was recorded inside the quit callback, so idle here means the recording had been
    // closed before the program was told to end.
    EXPECT_EQ(zustandBeimEnde, AufnahmeZustand::ruhe);
    std::lock_guard s(rekorder->sperre);
    // Quitting must end the recorder once, neither skipping it nor repeating it.
    EXPECT_EQ(std::count(rekorder->aufrufe.begin(), rekorder->aufrufe.end(), "beenden"), 1);
}

// ---- small shared views -------------------------------------------------------------------------

TEST_F(MenueViewTest, AvatarPegelUndNotizfeld) {
    const Konto post = konto("https://a.example/", "u", std::nullopt, "e@a.example");
    struct AvatarFall {
        std::optional<Konto> konto;
        QString kuerzel, name;
    };
    // The name falls back from name to mail to user id, and to a fixed text without an account.
    // The id "..." yields no initials, so the disc must show the person symbol.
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
        // The highest opacity anywhere in the picture. The disc alone is translucent, so a value
        // above 200 means that something was drawn on it.
        int hoechst = 0;
        for (int y = 0; y < bild.height(); ++y)
            for (int x = 0; x < bild.width(); ++x) hoechst = std::max(hoechst, qAlpha(bild.pixel(x, y)));
        EXPECT_GT(hoechst, 200) << fall.name.toStdString();
    }

    PegelBalken balken(QStringLiteral("Systemton"));
    balken.resize(264, 20);
    // Width and percentage treat fractions differently. 0.999 of 200 is 199.8 and fills 200,
    // whereas 99.9 percent is cut to 99, so full level is not announced too early. Values above 1
    // count as 1.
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

    anmelden({anna});
    // Notes belong to a running recording, so one is started before the field is used.
    aufnehmen();
    NotizFeld feld(*modell);
    feld.show();
    EXPECT_FALSE(feld.knopf()->isEnabled());
    // Spaces and a tab count as empty: the button stays off, and Return clears the field without
    // adding a note.
    feld.eingabe()->setText(QStringLiteral("  \t "));
    EXPECT_FALSE(feld.knopf()->isEnabled());
    QTest::keyClick(feld.eingabe(), Qt::Key_Return);
    EXPECT_TRUE(feld.eingabe()->text().isEmpty());
    EXPECT_TRUE(modell->stichpunkte().empty());
    for (const char* notiz : {"eins", "zwei", "drei", "vier"}) {
        QTest::keyClicks(feld.eingabe(), notiz);
        EXPECT_TRUE(feld.knopf()->isEnabled());
        // One of the four notes goes in through the button and the others through Return, so both
        // ways are covered and must both clear the field.
        if (std::string(notiz) == "zwei")
            feld.knopf()->click();
        else
            QTest::keyClick(feld.eingabe(), Qt::Key_Return);
        EXPECT_TRUE(feld.eingabe()->text().isEmpty());
    }
    welt.ruhe(*modell);
    EXPECT_EQ(modell->stichpunkte().size(), 4u);
    QStringList gezeigt;
    // The tooltip carries the full note, while the label itself may be shortened.
    for (QLabel* l : feld.liste()->findChildren<QLabel*>("text")) gezeigt << l->toolTip();
    // The model keeps all four notes, the field lists the last three in the order they were
    // written.
    EXPECT_EQ(gezeigt, (QStringList{"zwei", "drei", "vier"}));
    // Ends the recording while the field still exists. The field is a local and goes at the end of
    // the test, before TearDown removes the model it works on.
    nebenher(modell->beenden());
    welt.ruhe(*modell);
}

}  // namespace
}  // namespace quendira
