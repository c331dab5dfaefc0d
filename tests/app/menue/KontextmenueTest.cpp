// The tray icon's context menu on the real model, offscreen (no tray): its lines by state,
// and what each item does.
#include "app/menue/SymbolKontextmenue.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTest>

#include <map>

#include <gtest/gtest.h>

#include "app/Menueleiste.h"
#include "app/ModellAufbau.h"
#include "app/menue/MenueFenster.h"
#include "gemeinsam/MerkBrowser.h"
#include "gemeinsam/QtAnwendung.h"

namespace quendira {
namespace {

using namespace std::chrono_literals;

// Every account made here sits on the same server, so two of them differ by user id, name and
// company. A second call with the same values gives an equal id(), which the account switch test
// relies on when it compares with the active id.
Konto konto(const std::string& userId, std::optional<std::string> name,
            std::optional<std::string> firma = {}) {
    Konto k;
    k.server = "https://a.example/";
    k.userId = userId;
    k.name = std::move(name);
    k.firma = std::move(firma);
    return k;
}

// A higher n means an older recording: each step goes back one hour, so n = 1 starts at
// 1'799'996'400, n = 2 an hour before that. The whole run of eleven stays in mid-January 2027,
// whatever the time zone.
ServerAufnahme serverAufnahme(int n) {
    ServerAufnahme s;
    s.id = "s" + std::to_string(n);
    s.titel = "Runde " + std::to_string(n);
    s.status = "ready";
    s.beginn = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000 - n * 3600));
    return s;
}

// Holds one model and at most one context menu object per test. The menu object is built on a
// reference to the model, so it must go first; each test signs in and sets the state it needs
// before it asks for a menu.
class KontextmenueTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtAnwendung();
        modell = welt.erschaffen();
        welt.ruhe(*modell);
    }
    // The order matters: the menu object refers to the model, and ruhe() still needs a living
    // model. Tests that build nothing are fine too, since resetting an empty pointer does nothing.
    void TearDown() override {
        menue.reset();
        welt.ruhe(*modell);
        modell.reset();
    }

    // Replaces the menu object of an earlier call, so a reference from that call is dead
    // afterwards. Instead of leaving the program, the two callbacks leave traces in the fixture:
    // opened addresses land in browser, and a request to quit counts up programmEnden.
    SymbolKontextmenue& bauen() {
        SymbolKontextmenue::Zugang zugang;
        zugang.oeffnen = browser.oeffnen();
        zugang.programmEnde = [this] { ++programmEnden; };
        menue = std::make_unique<SymbolKontextmenue>(*modell, nullptr, zugang);
        return *menue;
    }
    // Signs in by hand: the account list, then the active id, then a token. The list must not be
    // empty, because at() throws for an index outside it. Removing the token afterwards gives the
    // state of a known account that is signed out.
    void anmelden(std::vector<Konto> konten, std::size_t aktiv = 0) {
        modell->setzeKonten(konten);
        modell->setzeAktivId(konten.at(aktiv).id());
        modell->setzeToken(std::string("tok"));
    }
    // The item reached by titles, one per menu level.
    static QAction* finde(QMenu& m, const QStringList& weg) {
        // Goes down one menu per title and compares the quendiraTitel property, because the
        // visible text also carries doubled ampersands and the key after a tab. Each title but the
        // last must name an item with a submenu. A title that is not found gives nullptr, as does
        // an empty path; with equal titles in one menu the last one wins.
        QMenu* ebene = &m;
        QAction* gefunden = nullptr;
        for (const QString& titel : weg) {
            gefunden = nullptr;
            for (QAction* a : ebene->actions()) {
                if (!a->isSeparator() && a->property("quendiraTitel").toString() == titel) gefunden = a;
            }
            if (!gefunden) return nullptr;
            ebene = gefunden->menu();
        }
        return gefunden;
    }

    // Members are destroyed in reverse order, so this one outlives the model and the menu object
    // even where TearDown is not reached.
    test::ModellAufbau welt;
    std::unique_ptr<AppModell> modell;
    std::unique_ptr<SymbolKontextmenue> menue;
    test::MerkBrowser browser;
    int programmEnden = 0;
};

// One state of the program and the menu expected for it, written as zeilen() prints it: "---" is a
// separator, two leading spaces mark a submenu's line, "[r]" is the key and "(aus)" a disabled
// item.
struct Lage {
    const char* name;
    // Read only when there is at least one account; false then means that the account stays in the
    // list but its token is taken away.
    bool angemeldet;
    int konten;  // accounts signed in; the first is active
    AufnahmeZustand zustand;
    bool kurzbefehl;
    bool live;
    QStringList zeilen;
};

class KontextmenueLagen : public KontextmenueTest, public ::testing::WithParamInterface<Lage> {};

TEST_P(KontextmenueLagen, ZeilenNachLage) {
    const Lage& lage = GetParam();
    welt.vorgaben->setze("kurzbefehlAn", lage.kurzbefehl);
    // Cut to the wanted number just below, so konten may be 0, 1 or 2; a larger number would
    // append empty accounts. The second account has no name, which is why its line shows the user
    // id "u2".
    std::vector<Konto> liste = {konto("u1", "Ada Muster", "Firma & Co"), konto("u2", std::nullopt)};
    liste.resize(static_cast<std::size_t>(lage.konten));
    if (lage.konten > 0) {
        anmelden(liste);
        if (!lage.angemeldet) modell->setzeToken(std::nullopt);
    }
    // State and live data are set before the menu is built, since the lines are read from the
    // model at that moment.
    modell->setzeZustand(lage.zustand);
    if (lage.live) modell->setzeLiveStand(LiveStand{});
    auto m = bauen().menue();
    // Both lists are joined into one string, so a failure prints the whole menu and not just the
    // first line that differs.
    EXPECT_EQ(SymbolKontextmenue::zeilen(*m).join('\n').toStdString(), lage.zeilen.join('\n').toStdString());
    // The keys as a German desktop names them, not Qt's "Meta+Ctrl+Alt+R".
    const std::map<QString, QString> tasten = {{"r", "Strg+Alt+Super+R"}, {",", "Strg+,"}, {"q", "Strg+Q"}};
    // Checks the top level only. The visible text holds the title, a tab and the key, as in
    // "Quendira beenden\tStrg+Q", and section 1 is the part after the tab. A key other than R or
    // comma is compared with the entry for Q, so a new shortcut needs its own entry in the map.
    for (QAction* a : m->actions()) {
        if (a->shortcut().isEmpty()) continue;
        const auto taste = tasten.find(a->shortcut()[0].key() == Qt::Key_R       ? "r"
                                       : a->shortcut()[0].key() == Qt::Key_Comma ? ","
                                                                                 : "q");
        EXPECT_EQ(a->text().section(QLatin1Char('\t'), 1), taste->second) << a->text().toStdString();
    }
}

// These seven lines close the menu in each state below, and none of them is ever disabled there.
const QStringList fuss = {"---", "Einstellungen … [,]", "Rechte prüfen …", "Hilfe", "Über Quendira",
                          "---", "Quendira beenden [q]"};

// The rows differ in few points so that each shows one rule. Without a token, opening, starting
// and the recent recordings are disabled, but accounts stay reachable. While recording, the other
// account is disabled ("u2 (aus)"); at rest it can be chosen. With the shortcut setting off the
// line stays and only "[r]" goes. Live data alone brings "Im Meeting zeigen" even at rest. The
// name becomes part of the test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Kontextmenue, KontextmenueLagen,
    ::testing::Values(
        Lage{"RuheAngemeldet", true, 1, AufnahmeZustand::ruhe, true, false,
             QStringList{"Quendira öffnen", "---", "Aufnahme starten [r]", "Letzte Aufnahmen",
                         "  Noch keine Aufnahmen (aus)", "Konto wechseln", "  Ada Muster, Firma & Co",
                         "  ---", "  Konto hinzufügen"} +
                 fuss},
        Lage{"Abgemeldet", false, 0, AufnahmeZustand::ruhe, true, false,
             QStringList{"Quendira öffnen (aus)", "---", "Aufnahme starten [r] (aus)",
                         "Letzte Aufnahmen (aus)", "  Noch keine Aufnahmen (aus)", "Konto wechseln",
                         "  Konto hinzufügen"} +
                 fuss},
        Lage{"KontoOhneToken", false, 1, AufnahmeZustand::ruhe, false, false,
             QStringList{"Quendira öffnen (aus)", "---", "Aufnahme starten (aus)", "Letzte Aufnahmen (aus)",
                         "  Noch keine Aufnahmen (aus)", "Konto wechseln", "  Ada Muster, Firma & Co",
                         "  ---", "  Konto hinzufügen"} +
                 fuss},
        Lage{"LaeuftOhneKurzbefehl", true, 2, AufnahmeZustand::laeuft, false, false,
             QStringList{"Quendira öffnen", "---", "Pause", "Aufnahme beenden", "Im Meeting zeigen",
                         "Letzte Aufnahmen", "  Noch keine Aufnahmen (aus)", "Konto wechseln",
                         "  Ada Muster, Firma & Co", "  u2 (aus)", "  ---", "  Konto hinzufügen"} +
                 fuss},
        Lage{"Pausiert", true, 1, AufnahmeZustand::pausiert, true, false,
             QStringList{"Quendira öffnen", "---", "Fortsetzen [r]", "Aufnahme beenden", "Im Meeting zeigen",
                         "Letzte Aufnahmen", "  Noch keine Aufnahmen (aus)", "Konto wechseln",
                         "  Ada Muster, Firma & Co", "  ---", "  Konto hinzufügen"} +
                 fuss},
        Lage{"RuheMitLiveStand", true, 2, AufnahmeZustand::ruhe, true, true,
             QStringList{"Quendira öffnen", "---", "Aufnahme starten [r]", "Im Meeting zeigen",
                         "Letzte Aufnahmen", "  Noch keine Aufnahmen (aus)", "Konto wechseln",
                         "  Ada Muster, Firma & Co", "  u2", "  ---", "  Konto hinzufügen"} +
                 fuss}),
    [](const ::testing::TestParamInfo<Lage>& info) { return std::string(info.param.name); });

TEST_F(KontextmenueTest, LetzteAufnahmenHoechstensAchtOhneServerIdAus) {
    anmelden({konto("u1", "Ada")});
    std::vector<ServerAufnahme> dort;
    for (int n = 1; n <= 11; ++n) dort.push_back(serverAufnahme(n));
    modell->setzeServerAufnahmen(dort);
    // A local recording not yet reported is the newest row and has no server id.
    Aufnahme lokal("l1", "Noch & lokal",
                   std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'100)),
                   {"system", "mic"});
    modell->setzeAufnahmen({lokal});
    // Eleven from the server and one local make twelve, so the model itself does not shorten the
    // list and the limit tested below is the menu's.
    ASSERT_EQ(modell->eintraege().size(), 12u);

    auto m = bauen().menue();
    QAction* letzte = finde(*m, {"Letzte Aufnahmen"});
    ASSERT_TRUE(letzte && letzte->menu());
    const auto eintraege = letzte->menu()->actions();
    // Of the twelve rows the local one and Runde 1 to 7 remain; Runde 8 to 11, the oldest, drop
    // out. Row 0 is the local recording, so the index of each later row equals its n.
    ASSERT_EQ(eintraege.size(), 8);
    EXPECT_TRUE(eintraege[0]->property("quendiraTitel").toString().startsWith("Noch & lokal, "));
    // Qt reads a single "&" in an item's text as a mnemonic mark, so it has to be doubled there.
    // The property keeps the plain title. "Noch && lokal," is exactly 14 characters long.
    EXPECT_EQ(eintraege[0]->text().left(14), "Noch && lokal,") << "a data '&' is no mnemonic";
    EXPECT_FALSE(eintraege[0]->isEnabled());
    EXPECT_TRUE(eintraege[1]->property("quendiraTitel").toString().startsWith("Runde 1, "));
    EXPECT_TRUE(eintraege[1]->property("quendiraTitel").toString().contains("2027")) << "with the date";
    EXPECT_TRUE(eintraege[7]->property("quendiraTitel").toString().startsWith("Runde 7, "));
    EXPECT_TRUE(eintraege[7]->isEnabled());

    eintraege[0]->trigger();  // nothing to open
    EXPECT_EQ(modell->fensterWunsch(), std::nullopt);
    // Row 3 is Runde 3 with the id "s3". A click has two effects: it sets the portal's target path
    // and asks for the portal window.
    eintraege[3]->trigger();
    EXPECT_EQ(modell->portalZiel().pfad, "/aufnahmen/s3");
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::portal));

    // Runde 1 is still row 1 below the local recording. Unescaped, the slash would start another
    // path segment and the question mark a query, so the portal would be sent to a different page.
    dort[0].id = "s/1?x";
    modell->setzeServerAufnahmen(dort);
    auto neu = bauen().menue();
    finde(*neu, {"Letzte Aufnahmen"})->menu()->actions()[1]->trigger();
    EXPECT_EQ(modell->portalZiel().pfad, "/aufnahmen/s%2F1%3Fx") << "the id stays one path segment";
}

// A click and the window it should ask for. The path is the one finde() walks; an empty fenster
// means that no window may be asked for.
struct Wirkung {
    QStringList weg;
    bool angemeldet;
    AufnahmeZustand zustand;
    std::optional<FensterId> fenster;  // the window asked for afterwards
};

class KontextmenueWirkungen : public KontextmenueTest, public ::testing::WithParamInterface<Wirkung> {};

TEST_P(KontextmenueWirkungen, EintragFragtNachFenster) {
    const Wirkung& w = GetParam();
    anmelden({konto("u1", "Ada")});
    // Taken away before the menu is built, so these rows show that an item is there and works for
    // someone signed out.
    if (!w.angemeldet) modell->setzeToken(std::nullopt);
    modell->setzeZustand(w.zustand);
    auto m = bauen().menue();
    QAction* a = finde(*m, w.weg);
    // Stops the test here when a title has changed; the trigger below would otherwise go through a
    // null pointer.
    ASSERT_NE(a, nullptr) << w.weg.join('/').toStdString();
    a->trigger();
    EXPECT_EQ(modell->fensterWunsch(), w.fenster) << w.weg.join('/').toStdString();
}

// The help row expects no window because help goes to the browser; which address it opens is
// checked in a test of its own further down.
INSTANTIATE_TEST_SUITE_P(
    Kontextmenue, KontextmenueWirkungen,
    ::testing::Values(Wirkung{{"Quendira öffnen"}, true, AufnahmeZustand::ruhe, FensterId::portal},
                      Wirkung{{"Aufnahme starten"}, true, AufnahmeZustand::ruhe, FensterId::einwilligung},
                      Wirkung{{"Im Meeting zeigen"}, true, AufnahmeZustand::laeuft, FensterId::live},
                      Wirkung{{"Einstellungen …"}, true, AufnahmeZustand::ruhe, FensterId::einstellungen},
                      Wirkung{{"Rechte prüfen …"}, false, AufnahmeZustand::ruhe, FensterId::rechte},
                      Wirkung{{"Über Quendira"}, false, AufnahmeZustand::ruhe, FensterId::ueber},
                      Wirkung{{"Hilfe"}, true, AufnahmeZustand::ruhe, std::nullopt}));

TEST_F(KontextmenueTest, PortalOhneAnmeldungFragtNachKonten) {
    // Disabled in the menu, but the effect itself still guards: signed out means accounts.
    anmelden({konto("u1", "Ada")});
    // Built while the token is still there, so the item is enabled and the click gets through. The
    // token goes only afterwards: the handler has to look at the model at the moment of the click,
    // not at what held when the menu was built.
    auto m = bauen().menue();
    modell->setzeToken(std::nullopt);
    finde(*m, {"Quendira öffnen"})->trigger();
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::anmelden));
}

TEST_F(KontextmenueTest, PauseFortsetzenUndKontenwechsel) {
    anmelden({konto("u1", "Ada"), konto("u2", "Bert")});
    modell->setzeZustand(AufnahmeZustand::laeuft);
    auto& k = bauen();
    // The menu is a temporary that lives to the end of this statement, so the item found in it
    // must be used at once. Each call builds from the current state, which is why "Fortsetzen" can
    // be found right after the pause.
    finde(*k.menue(), {"Pause"})->trigger();
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::pausiert);
    finde(*k.menue(), {"Fortsetzen"})->trigger();
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::laeuft);

    // Back to rest first, because the other accounts are disabled while a recording runs.
    modell->setzeZustand(AufnahmeZustand::ruhe);
    // Kept in a variable, since the items looked up below belong to this menu and are used over
    // several lines.
    auto m = k.menue();
    QAction* ada = finde(*m, {"Konto wechseln", "Ada"});
    ASSERT_TRUE(ada);
    EXPECT_TRUE(ada->isChecked());
    EXPECT_FALSE(finde(*m, {"Konto wechseln", "Bert"})->isChecked());
    finde(*m, {"Konto wechseln", "Bert"})->trigger();
    EXPECT_EQ(modell->aktivId(), std::optional<std::string>(konto("u2", "Bert").id()));
}

TEST_F(KontextmenueTest, HilfeKontoHinzufuegenUndBeenden) {
    auto& k = bauen();
    auto m = k.menue();
    finde(*m, {"Hilfe"})->trigger();
    ASSERT_EQ(browser.geoeffnet.size(), 1u);
    // Either language's page will do, so the result does not hang on the language of the machine.
    EXPECT_TRUE(browser.geoeffnet[0] == "https://hilfe.quendira.de/" ||
                browser.geoeffnet[0] == "https://hilfe.quendira.de/en/")
        << browser.geoeffnet[0];

    finde(*m, {"Konto wechseln", "Konto hinzufügen"})->trigger();
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::anmelden));
    // Adding an account also starts the sign-in itself, not just its window. It is cancelled
    // before the test goes on to quit.
    EXPECT_TRUE(modell->meldeAn());
    modell->anmeldenAbbrechen();

    finde(*m, {"Quendira beenden"})->trigger();
    // The count is read only after ruhe(), so quitting may take effect later than the click.
    welt.ruhe(*modell);
    EXPECT_EQ(programmEnden, 1);
}

// Needs no model: ort() computes from three rectangles and sizes alone. The menu goes 5 pixels
// below the icon, as in 0 + 32 + 5 = 37. Where it would leave the screen at the bottom (768 + 32 +
// 5 + 380 = 1185, over 800) it goes above, to 768 - 5 - 380 = 383. On the right it is pushed in:
// 1250 + 220 is over 1280, so x becomes 1280 - 220 = 1060.
TEST(Kontextmenue, OrtUnterDemSymbolUndImSchirm) {
    const QRect schirm(0, 0, 1280, 800);
    const QSize menue(220, 380);
    struct Fall {
        const char* name;
        QRect symbol;
        QPoint erwartet;
    };
    const Fall faelle[] = {
        {"Leiste oben", QRect(600, 0, 24, 32), QPoint(600, 37)},
        {"oben am rechten Rand", QRect(1250, 4, 24, 24), QPoint(1060, 33)},
        {"Leiste unten", QRect(600, 768, 24, 32), QPoint(600, 768 - 5 - 380)},
        {"unten links", QRect(0, 776, 24, 24), QPoint(0, 391)},
    };
    for (const Fall& fall : faelle) {
        EXPECT_EQ(SymbolKontextmenue::ort(fall.symbol, menue, schirm), fall.erwartet) << fall.name;
    }
    // Below the icon it never covers it.
    EXPECT_GT(SymbolKontextmenue::ort(QRect(600, 0, 24, 32), menue, schirm).y(), 31);
}

// An open menu takes the keyboard: its items' keys still work there.
TEST_F(KontextmenueTest, TastenDerEintraegeImOffenenMenue) {
    auto& kontext = bauen();
    auto offen = kontext.menue();
    // popup() returns at once, unlike exec(), so the test can go on and send keys to the open
    // menu.
    offen->popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(offen.get()));
    QTest::keyClick(offen.get(), Qt::Key_Q);  // a letter alone only moves within the menu
    EXPECT_TRUE(offen->isVisible());
    QTest::keyClick(offen.get(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_FALSE(offen->isVisible());
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::einstellungen));

    // A new menu for the second key, as the first one has closed. The assignment destroys the old
    // one.
    offen = kontext.menue();
    offen->popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(offen.get()));
    QTest::keyClick(offen.get(), Qt::Key_Q, Qt::ControlModifier);
    welt.ruhe(*modell);
    EXPECT_EQ(programmEnden, 1);
    EXPECT_FALSE(offen->isVisible());
}

TEST_F(KontextmenueTest, MenueWirdBeimOeffnenNeuGebaut) {
    // The same menu object shows the model as it is at each opening, with no submenu left over.
    auto& k = bauen();
    QMenu wiederverwendet;
    k.fuellen(wiederverwendet);
    EXPECT_EQ(SymbolKontextmenue::zeilen(wiederverwendet).at(2), "Aufnahme starten [r] (aus)");
    anmelden({konto("u1", "Ada")});
    modell->setzeZustand(AufnahmeZustand::laeuft);
    k.fuellen(wiederverwendet);
    EXPECT_EQ(SymbolKontextmenue::zeilen(wiederverwendet).at(2), "Pause [r]");
    // Clearing a QMenu removes its items but does not delete submenus that are its children. The
    // printed lines would not show such leftovers, so the children are counted: recent recordings
    // and accounts make 2, and a second filling without a clean-up would make 4.
    EXPECT_EQ(wiederverwendet.findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 2);
}

TEST_F(KontextmenueTest, TesthilfeOhneTraySchreibtNichts) {
    // The old model goes before the new one is made, so the two never exist side by side. This one
    // gets its command line from the test.
    modell.reset();
    modell = welt.erschaffen({"quendira", "--kontextmenue-test", "--kontextmenue-nach", "1"});
    welt.ruhe(*modell);
    Menueleiste leiste(*modell);
    ASSERT_FALSE(leiste.hatSymbol()) << "offscreen has no tray";
    menue = std::make_unique<SymbolKontextmenue>(*modell, &leiste);
    welt.vorstellen(*modell, 5s);
    for (const auto& zeile : welt.protokoll()) {
        EXPECT_EQ(zeile.find("Kontextmenü:"), std::string::npos) << zeile;
    }
    // Must happen here and not in TearDown: the menu object was given a pointer to leiste, a local
    // that is gone by the time TearDown runs.
    menue.reset();
}

TEST_F(KontextmenueTest, OhneTrayKeinSymbolUndPopoverAlsFenster) {
    Menueleiste leiste(*modell);
    EXPECT_FALSE(leiste.hatSymbol());
    EXPECT_TRUE(leiste.geometrie().isEmpty());
    // With no icon there is no place to attach a popup to, so the same content opens as an
    // ordinary window, and alsPopup() has to say so.
    leiste.menueFenster().zeigenAlsFenster();
    EXPECT_TRUE(leiste.menueFenster().offen());
    EXPECT_FALSE(leiste.menueFenster().alsPopup());
}

TEST_F(KontextmenueTest, BilderDerLeisteLadenAusDerBibliothek) {
    for (const char* name :
         {"menue-ruheTemplate", "menue-aufnahme-graublau-hell", "menue-aufnahme-graublau-dunkel"}) {
        const QImage bild = Menueleiste::bild(name).pixmap(18, 18).toImage();
        ASSERT_FALSE(bild.isNull()) << name;
        // Drawn from our picture, not the theme's stand-in: some pixels are opaque, some clear.
        bool voll = false, leer = false;
        // Each pixel counts as one or the other: alpha above 200 is opaque, anything else clear.
        // An empty picture and a completely filled square therefore both fail.
        for (int y = 0; y < bild.height(); ++y) {
            for (int x = 0; x < bild.width(); ++x) {
                (qAlpha(bild.pixel(x, y)) > 200 ? voll : leer) = true;
            }
        }
        EXPECT_TRUE(voll && leer) << name;
    }
    // Two names must give two pictures; if both fell back to one common image, the check above
    // could still pass.
    EXPECT_NE(Menueleiste::bild("menue-ruheTemplate").pixmap(18, 18).toImage(),
              Menueleiste::bild("menue-aufnahme-graublau-hell").pixmap(18, 18).toImage());
}

}  // namespace
}  // namespace quendira
