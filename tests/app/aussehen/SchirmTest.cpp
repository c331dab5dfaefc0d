// Every window of the program on a real X server with a window manager and a tray host, at a
// laptop's 1280 x 800 and a netbook's 1024 x 600, in a light and a dark palette: none is larger
// than the free area of its screen, and each is kept as a picture under build/tests/artefakte/.
// The windows need a display of their own before the Qt application exists, so the test starts
// this test program once more on that display and lets it run the case `DISABLED_SchirmKind`,
// which the suite itself leaves out.

#include <QApplication>
#include <QPalette>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <thread>

#include "app/Fenster.h"
#include "app/ModellAufbau.h"
#include "app/fenster/Oberflaeche.h"
#include "app/leiste/SchwebendeLeiste.h"
#include "app/menue/MenueFenster.h"
#include "app/portal/web/PortalView.h"
#include "gemeinsam/Bildablage.h"
#include "gemeinsam/Desktopschrift.h"
#include "gemeinsam/EigeneAnzeige.h"
#include "gemeinsam/Geometrie.h"
#include "gemeinsam/PortalAmModell.h"
#include "gemeinsam/QtAnwendung.h"
#include "gemeinsam/Testordner.h"

namespace quendira {
namespace {

using namespace std::chrono_literals;

constexpr const char* kindSchalter = "QUENDIRA_SCHIRM_KIND";

QString ort(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QPalette dunkel() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x6e, 0xb4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ToolTipText, QColor(0xee, 0xee, 0xee));
    return p;
}

Konto konto(int nummer) {
    Konto k;
    k.server = "https://a.example/";
    k.userId = "u" + std::to_string(nummer);
    k.name = "Person " + std::to_string(nummer);
    k.email = "person" + std::to_string(nummer) + "@a.example";
    k.firma = "Firma " + std::to_string(nummer);
    return k;
}

// Seven signed-in accounts: more than the accounts window shows without scrolling.
void kontenEintragen(test::ModellAufbau& welt, AppModell& modell) {
    for (int i = 1; i <= 7; ++i) welt.anmelden(modell, konto(i), false);
}

// A window is placed once the window manager has framed it (a popup or a frameless window
// needs no frame) and its size has settled. A window of fixed size has settled once it has that
// size: on a busy machine a resize it asked for can still be under way when it is framed.
void gesetzt(QWidget& fenster) {
    static_cast<void>(QTest::qWaitFor(
        [&] {
            const bool ohneRahmen =
                (fenster.windowFlags() & Qt::FramelessWindowHint) || fenster.windowType() == Qt::Popup;
            return fenster.isVisible() && (ohneRahmen || fenster.frameGeometry() != fenster.geometry());
        },
        15000));
    QTest::qWait(300);  // a resize the window asked for when it was mapped reaches the server
    static_cast<void>(QTest::qWaitFor(
        [&] {
            return fenster.minimumSize() != fenster.maximumSize() || fenster.size() == fenster.minimumSize();
        },
        15000));
    QCoreApplication::processEvents();
}

QString groesse(const QSize& s) {
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// The window with its frame inside the free area of its screen.
void passt(QWidget& fenster, const std::string& name) {
    gesetzt(fenster);
    QScreen* schirm = fenster.screen();
    ASSERT_NE(schirm, nullptr);
    const QRect flaeche = schirm->availableGeometry();
    // A window that came down from over a panel got there by a move the window manager made.
    static_cast<void>(QTest::qWaitFor([&] { return flaeche.contains(fenster.frameGeometry()); }, 5000));
    EXPECT_TRUE(flaeche.contains(fenster.frameGeometry()))
        << name << ": " << ort(fenster.frameGeometry()).toStdString() << " in " << ort(flaeche).toStdString()
        << " (innen " << ort(fenster.geometry()).toStdString() << ", kleinste "
        << groesse(fenster.minimumSize()).toStdString() << ", größte "
        << groesse(fenster.maximumSize()).toStdString() << ")";
}

// What runs on the small display: the model holds as much as a busy day gives, and every window
// opens on it.
TEST(DISABLED_SchirmKind, JedesFensterPasst) {
    const QByteArray groesse = qgetenv(kindSchalter);
    if (groesse.isEmpty()) GTEST_SKIP() << "läuft nur als Kind von Schirm.JedesFensterPasst";
    qtAnwendung();
    test::ModellAufbau welt;
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);
    kontenEintragen(welt, *modell);
    AppModellPruefer::aktivSetzen(*modell, konto(1).id());
    ASSERT_EQ(welt.aufnehmen(*modell, "Planung"), std::nullopt);
    modell->notieren("Budget für das nächste Jahr");
    modell->notieren("Wer schreibt das Protokoll?");
    modell->zeigeHinweis("Konto hinzugefügt. Wechseln geht nach dem Ende der Aufnahme.");
    modell->setzeFehlermeldung(std::string("Mikrofon nicht erreichbar"));
    modell->setzeAbmeldenFrage(konto(2));
    welt.ruhe(*modell);
    std::vector<ServerAufnahme> liste;
    for (int i = 0; i < 9; ++i)
        liste.push_back({"s" + std::to_string(i), "Wochenrunde " + std::to_string(i), "ready",
                         welt.uhr->jetzt() - std::chrono::hours(i + 1), std::nullopt, std::nullopt});
    {
        // The popover fetches the list again whenever it opens.
        std::lock_guard sperre(welt.dienst->sperre);
        welt.dienst->aufnahmenListe = liste;
    }
    modell->setzeServerAufnahmen(liste);
    welt.ruhe(*modell);
    ASSERT_EQ(modell->eintraege().size(), 10u);

    for (const char* palette : {"hell", "dunkel"}) {
        SCOPED_TRACE(palette);
        QApplication::setPalette(std::string(palette) == "dunkel" ? dunkel() : QPalette());
        const std::string vorsatz = "schirm-" + groesse.toStdString() + "-" + palette + "-";
        {
            test::PortalAmModell kanal(*modell);
            Fenster fenster(*modell);
            oberflaecheEintragen(fenster);
            fenster.eintragen(FensterId::portal,
                              [&kanal](AppModell&) { return std::make_unique<PortalView>(kanal.quelle()); });
            for (FensterId fid :
                 {FensterId::einwilligung, FensterId::anmelden, FensterId::abmelden, FensterId::einstellungen,
                  FensterId::ueber, FensterId::rechte, FensterId::live, FensterId::portal}) {
                const char* id = fensterName(fid).data();
                fenster.oeffnen(fid);
                QWidget* offen = fenster.offen(fid);
                ASSERT_NE(offen, nullptr) << id;
                passt(*offen, id);
                EXPECT_EQ(test::abgeschnitten(*offen).join('\n').toStdString(), "") << id;
                EXPECT_TRUE(bildAblegen(*offen, QString::fromStdString(vorsatz + id)));
                offen->hide();
            }
        }
        MenueFenster menue(*modell);
        const QRect frei = QGuiApplication::primaryScreen()->availableGeometry();
        // Opened again, it finds its sections as the last opening left them.
        for (int oeffnung = 1; oeffnung <= 2; ++oeffnung) {
            SCOPED_TRACE(oeffnung);
            // At the tray icon in the top right corner, where the tray host sits.
            menue.zeigenBei(QRect(frei.right() - 60, frei.top() - 28, 24, 24));
            welt.ruhe(*modell);  // the list it fetched on opening
            passt(*menue.fenster(), "menue");
            // Whole, not squeezed: what does not fit scrolls.
            EXPECT_GE(menue.fenster()->height(), menue.view()->heightForWidth(menue.view()->breite()));
            EXPECT_EQ(test::abgeschnitten(*menue.fenster()).join('\n').toStdString(), "");
            EXPECT_EQ(test::verschachteltGerollt(*menue.fenster()).join(", ").toStdString(), "");
            if (oeffnung == 1) {
                EXPECT_TRUE(bildAblegen(*menue.fenster(), QString::fromStdString(vorsatz + "menue")));
            }
            menue.schliessen();
        }
    }
    welt.ruhe(*modell);
}

// A window that the window manager has put partly over a panel (it was mapped taller than the
// screen, before its list learnt its limit) comes back into the free area when its size changes;
// a move alone leaves it where it was put.
TEST(DISABLED_SchirmKind, VerdraengtesFensterKehrtZurueck) {
    if (qgetenv(kindSchalter).isEmpty())
        GTEST_SKIP() << "läuft nur als Kind von Schirm.VerdraengtesFensterKehrtZurueck";
    qtAnwendung();
    test::ModellAufbau welt;
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);
    kontenEintragen(welt, *modell);
    Fenster fenster(*modell);
    oberflaecheEintragen(fenster);
    fenster.oeffnen(FensterId::anmelden);
    QWidget* offen = fenster.offen(FensterId::anmelden);
    ASSERT_NE(offen, nullptr);
    passt(*offen, "anmelden");
    const QRect flaeche = offen->screen()->availableGeometry();
    offen->move(offen->x(), 0);
    static_cast<void>(QTest::qWaitFor([&] { return offen->frameGeometry().top() < flaeche.top(); }, 5000));
    ASSERT_LT(offen->frameGeometry().top(), flaeche.top());
    // Dragged there, it stays; made smaller, it comes back.
    const int hoehe = offen->height();
    for (int i = 2; i <= 7; ++i) modell->abmelden(konto(i));
    static_cast<void>(QTest::qWaitFor([&] { return offen->height() < hoehe; }, 5000));
    ASSERT_LT(offen->height(), hoehe);
    static_cast<void>(QTest::qWaitFor([&] { return flaeche.contains(offen->frameGeometry()); }, 5000));
    EXPECT_TRUE(flaeche.contains(offen->frameGeometry()))
        << ort(offen->frameGeometry()).toStdString() << " in " << ort(flaeche).toStdString() << " (innen "
        << ort(offen->geometry()).toStdString() << ")";
    welt.ruhe(*modell);
}

// The frame's left edge at each move of a framed window of the program, by title.
class Kanten : public QObject {
public:
    Kanten() { qApp->installEventFilter(this); }
    std::map<QString, std::set<int>> links;

protected:
    bool eventFilter(QObject* ziel, QEvent* ereignis) override {
        auto* fenster = qobject_cast<QWidget*>(ziel);
        if (ereignis->type() == QEvent::Move && fenster && fenster->isWindow() &&
            fenster->frameGeometry() != fenster->geometry())
            links[fenster->windowTitle()].insert(fenster->frameGeometry().left());
        return false;
    }
};

// A window manager that takes its time between framing a window and placing it (its parent
// stops it again and again, as a busy machine does): the window stays where it put it, and only
// comes down from over the panel. Each opening is a new window.
TEST(DISABLED_SchirmKind, LangsamPlatziert) {
    if (qgetenv(kindSchalter).isEmpty()) GTEST_SKIP() << "läuft nur als Kind von Schirm.LangsamPlatziert";
    qtAnwendung();
    test::ModellAufbau welt;
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);
    kontenEintragen(welt, *modell);
    for (int oeffnung = 1; oeffnung <= 40; ++oeffnung) {
        SCOPED_TRACE(oeffnung);
        Kanten kanten;
        Fenster fenster(*modell);
        oberflaecheEintragen(fenster);
        fenster.oeffnen(FensterId::anmelden);
        QWidget* offen = fenster.offen(FensterId::anmelden);
        ASSERT_NE(offen, nullptr);
        passt(*offen, "anmelden");
        std::string orte;
        for (int links : kanten.links[offen->windowTitle()]) orte += std::to_string(links) + " ";
        EXPECT_EQ(kanten.links[offen->windowTitle()].size(), 1u) << "linke Kante bei " << orte;
    }
}

// The window manager's stacking of the program's windows, bottom to top.
std::vector<WId> stapel() {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    xprop.waitForFinished(10000);
    // _NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x200003, 0x400007
    const QString zeile = QString::fromLatin1(xprop.readAllStandardOutput());
    std::vector<WId> ids;
    for (const QString& id : zeile.section('#', 1).split(',', Qt::SkipEmptyParts))
        ids.push_back(id.trimmed().toULong(nullptr, 16));
    return ids;
}

// A dialog that asks for an answer lies above every other window of the program: above the live
// window, which stays above other programs' windows, also when that is brought forward later.
TEST(DISABLED_SchirmKind, FrageLiegtObenauf) {
    if (qgetenv(kindSchalter).isEmpty()) GTEST_SKIP() << "läuft nur als Kind von Schirm.FrageLiegtObenauf";
    qtAnwendung();
    test::ModellAufbau welt;
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);
    modell->setzeAbmeldenFrage(konto(2));
    Fenster fenster(*modell);
    oberflaecheEintragen(fenster);
    auto oben = [&](FensterId frage, FensterId anderes) {
        QWidget* f = fenster.offen(frage);
        QWidget* a = fenster.offen(anderes);
        ASSERT_TRUE(f && a);
        gesetzt(*f);
        gesetzt(*a);
        std::vector<WId> ids;
        std::ptrdiff_t fOrt = -1, aOrt = -1;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                ids = stapel();
                fOrt = std::find(ids.begin(), ids.end(), f->winId()) - ids.begin();
                aOrt = std::find(ids.begin(), ids.end(), a->winId()) - ids.begin();
                return fOrt < std::ssize(ids) && aOrt < std::ssize(ids) && fOrt > aOrt;
            },
            5000));
        EXPECT_GT(fOrt, aOrt) << fensterName(frage) << " liegt unter " << fensterName(anderes);
    };
    for (FensterId frage : {FensterId::einwilligung, FensterId::abmelden}) {
        fenster.oeffnen(FensterId::live);
        fenster.oeffnen(frage);
        oben(frage, FensterId::live);
        fenster.oeffnen(FensterId::ueber);
        fenster.oeffnen(FensterId::live);
        oben(frage, FensterId::live);
        oben(frage, FensterId::ueber);
        fenster.offen(frage)->hide();
    }
    welt.ruhe(*modell);
}

// The floating bar and the live window, both above every other window, each leave the other's
// controls free on a small screen: whichever comes first, narrow bar or wide.
TEST(DISABLED_SchirmKind, SchwebendeFensterLiegenNebeneinander) {
    if (qgetenv(kindSchalter).isEmpty())
        GTEST_SKIP() << "läuft nur als Kind von Schirm.SchwebendeFensterLiegenNebeneinander";
    qtAnwendung();
    test::ModellAufbau welt;
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);
    ASSERT_EQ(welt.aufnehmen(*modell, "Planung"), std::nullopt);
    welt.ruhe(*modell);
    for (const bool breit : {false, true}) {
        SCOPED_TRACE(breit ? "breite Leiste, danach" : "schmale Leiste, zuerst");
        modell->einstellen(einstellung::schwebendeLeisteTitel, breit);
        Fenster fenster(*modell);
        oberflaecheEintragen(fenster);
        SchwebendeLeiste leiste(*modell, {});
        if (!breit) leiste.abgleichen();
        fenster.oeffnen(FensterId::live);
        QWidget* live = fenster.offen(FensterId::live);
        ASSERT_NE(live, nullptr);
        if (breit) leiste.abgleichen();
        ASSERT_NE(leiste.panel(), nullptr);
        gesetzt(*live);
        gesetzt(*leiste.panel());
        passt(*live, "live");
        EXPECT_FALSE(live->frameGeometry().intersects(leiste.panel()->frameGeometry()))
            << "Live-Fenster " << ort(live->frameGeometry()).toStdString() << ", Leiste "
            << ort(leiste.panel()->frameGeometry()).toStdString();
        live->hide();
    }
    welt.ruhe(*modell);
}

// The live window stays above other programs' windows, but a window the user asks for (the
// portal, after "Quendira öffnen") comes above it; asked for again, the live window is on top.
TEST(DISABLED_SchirmKind, VerlangtesFensterLiegtUeberDemLivefenster) {
    if (qgetenv(kindSchalter).isEmpty())
        GTEST_SKIP() << "läuft nur als Kind von Schirm.VerlangtesFensterLiegtUeberDemLivefenster";
    qtAnwendung();
    test::ModellAufbau welt;
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);
    Fenster fenster(*modell);
    oberflaecheEintragen(fenster);
    // The portal is a window of another process, which raises itself when it is asked for.
    QWidget portal;
    portal.setWindowTitle(QStringLiteral("Quendira"));
    portal.resize(900, 600);
    fenster.eintragen(FensterId::portal, Fenster::Aussen{[&portal] {
                                                             portal.show();
                                                             portal.raise();
                                                             portal.activateWindow();
                                                         },
                                                         [&portal] { return portal.isVisible(); }});
    fenster.oeffnen(FensterId::live);
    QWidget* live = fenster.offen(FensterId::live);
    ASSERT_NE(live, nullptr);
    gesetzt(*live);
    auto oben = [&](QWidget& soll, QWidget& unter) {
        std::ptrdiff_t sOrt = -1, uOrt = -1;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                const auto ids = stapel();
                sOrt = std::find(ids.begin(), ids.end(), soll.winId()) - ids.begin();
                uOrt = std::find(ids.begin(), ids.end(), unter.winId()) - ids.begin();
                return sOrt < std::ssize(ids) && uOrt < std::ssize(ids) && sOrt > uOrt;
            },
            5000));
        return sOrt > uOrt;
    };
    for (int runde = 0; runde < 2; ++runde) {
        SCOPED_TRACE(runde);
        modell->setzeFensterWunsch(FensterId::portal);
        gesetzt(portal);
        EXPECT_TRUE(oben(portal, *live)) << "das Portal liegt unter dem Live-Fenster";
        modell->setzeFensterWunsch(FensterId::live);
        EXPECT_TRUE(oben(*live, portal)) << "das Live-Fenster kam nicht wieder nach vorn";
    }
    portal.hide();
    welt.ruhe(*modell);
}

// Runs a case of `DISABLED_SchirmKind` as a program of its own on a screen of this size, with
// the desktop's font at `schrift` points (0: Qt's own).
void imKind(const char* fall, int breite, int hoehe, int schrift = 0, bool verwaltungStockt = false) {
    std::string groesse = std::to_string(breite) + "x" + std::to_string(hoehe);
    if (schrift > 0) groesse += "-" + std::to_string(schrift) + "pt";
    SCOPED_TRACE(groesse);
    test::EigeneAnzeige anzeige({.tray = true, .breite = breite, .hoehe = hoehe, .fensterverwaltung = true});
    ASSERT_FALSE(anzeige.name().empty()) << "kein Xvfb";
    ASSERT_TRUE(anzeige.trayDa());
    // The window manager leaves out the tray host's panel once it has seen it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return anzeige.freieFlaeche().hoehe == hoehe - 32; }, 30000))
        << "freie Fläche " << anzeige.freieFlaeche().hoehe;
    test::Testordner ordner;
    auto umgebung = test::desktopschrift(ordner, schrift);
    umgebung.insert({{kindSchalter, groesse}, {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", anzeige.name()}});
    test::Kindprozess kind({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                            std::string("--gtest_filter=DISABLED_SchirmKind.") + fall},
                           umgebung, (ordner / "aus").string(), (ordner / "fehler").string());
    if (verwaltungStockt) {
        ASSERT_GT(anzeige.fensterverwaltung(), 0);
    }
    std::atomic<bool> fertig{false};
    std::thread stocken([&] {
        // Stopped for 40 to 140 ms, then running for 1 to 10 ms, until the child has ended.
        for (unsigned zufall = 1; verwaltungStockt && !fertig;) {
            zufall = zufall * 1103515245u + 12345u;
            kill(anzeige.fensterverwaltung(), SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(40 + (zufall >> 16) % 100));
            kill(anzeige.fensterverwaltung(), SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + (zufall >> 8) % 10));
        }
    });
    const auto code = kind.warten(240);
    fertig = true;
    stocken.join();
    EXPECT_EQ(code, std::optional<int>(0))
        << test::Testordner::lies(ordner / "aus") << test::Testordner::lies(ordner / "fehler");
}

TEST(Schirm, FrageLiegtObenauf) {
    imKind("FrageLiegtObenauf", 1280, 800);
}

TEST(Schirm, VerdraengtesFensterKehrtZurueck) {
    imKind("VerdraengtesFensterKehrtZurueck", 1024, 600);
}

TEST(Schirm, LangsamPlatziert) {
    imKind("LangsamPlatziert", 1280, 800, 0, true);
}

TEST(Schirm, JedesFensterPasst) {
    for (const auto& [breite, hoehe] : {std::pair{1280, 800}, std::pair{1024, 600}})
        for (int schrift : {0, 12}) imKind("JedesFensterPasst", breite, hoehe, schrift);
}

TEST(Schirm, SchwebendeFensterLiegenNebeneinander) {
    for (int schrift : {0, 12}) imKind("SchwebendeFensterLiegenNebeneinander", 1024, 600, schrift);
}

TEST(Schirm, VerlangtesFensterLiegtUeberDemLivefenster) {
    imKind("VerlangtesFensterLiegtUeberDemLivefenster", 1280, 800);
}

}  // namespace
}  // namespace quendira
