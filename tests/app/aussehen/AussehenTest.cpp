// Every window of the program with its content, once on a light and once on a dark desktop
// palette, at the desktop's font: the contrast of every text and symbol as painted, measured in
// a picture of the window, every text whole, and a visible keyboard focus on every control. The pictures go
// to build/tests/artefakte/aussehen-<palette>-<window><QUENDIRA_BILDZUSATZ>.png; the e2e test Bildschirme
// runs these cases again on a real X server at several screen sizes and scales.
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "app/Fenster.h"
#include "app/LiveAttrappen.h"
#include "app/ModellAufbau.h"
#include "app/fenster/Oberflaeche.h"
#include "app/leiste/SchwebendeLeiste.h"
#include "app/live/LiveFensterView.h"
#include "app/menue/MenueFenster.h"
#include "app/menue/SymbolKontextmenue.h"
#include "app/portal/web/PortalView.h"
#include "gemeinsam/Bildablage.h"
#include "gemeinsam/Farbmessung.h"
#include "gemeinsam/Geometrie.h"
#include "gemeinsam/PortalAmModell.h"
#include "gemeinsam/QtAnwendung.h"

namespace quendira {
namespace {

using namespace std::chrono_literals;

// A transcript with both speakers, a provisional line and three questions: answered, failed,
// still waiting.
LiveStand liveStand(AppModell& modell) {
    LiveStand s;
    s.zustand.fall = LiveZustand::Laeuft{};
    s.zeilen = {test::liveZeile("mic-1", Spur::mic, 2000, "Dann fangen wir mit dem Budget an."),
                test::liveZeile("system-1", Spur::system, 6000, "Das Budget für das nächste Quartal steht."),
                test::liveZeile("system-2", Spur::system, 9000, "Und was ist mit", true)};
    LiveFrage beantwortet{"f1", "Was wurde beschlossen?", 7000, std::nullopt, std::nullopt};
    beantwortet.antwort =
        "**Budget** freigegeben, siehe [Plan](https://example.org/plan) unter https://example.org/" +
        std::string(120, 'a');
    LiveFrage fehler{"f2", "Wer macht was?", 8000, std::nullopt, std::nullopt};
    fehler.fehler = "Keine Antwort: Netz: Verbindung fehlgeschlagen";
    LiveFrage wartet{"f3", "Bis wann?", 9500, std::nullopt, std::nullopt};
    modell.setzeLiveFragen({beantwortet, fehler, wartet});
    return s;
}

class Aussehen : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        qtAnwendung();
        vorher = QApplication::palette();
        QApplication::setPalette(dunkel() ? test::dunklePalette() : test::hellePalette());
        ASSERT_TRUE(daten.isValid());
        qputenv("XDG_DATA_HOME", daten.filePath("daten").toUtf8());
        qputenv("XDG_CACHE_HOME", daten.filePath("cache").toUtf8());
        Mitwirkende teile = welt.teile();
        teile.browserOeffnen = [](const std::string&, std::function<void(const std::string&)> misslungen) {
            misslungen("xdg-open endete mit 3");
        };
        modell = std::make_unique<AppModell>(teile, Befehlszeile{{"quendira"}});
        welt.ruhe(*modell);
        Konto anna{"https://a.example/", "1",         "Anna Berg", "anna@a.example", "Firma A",
                   std::nullopt,         std::nullopt};
        welt.anmelden(*modell, anna, false);
        AppModellPruefer::aktivSetzen(*modell, anna.id());
        welt.ruhe(*modell);
        modell->setzeTitel("Planung Quartal");
        modell->setzeLaufzeit(754);
        welt.ruhe(*modell);
    }
    void TearDown() override {
        welt.ruhe(*modell);
        modell.reset();
        QApplication::setPalette(vorher);
    }
    bool dunkel() const { return GetParam(); }

    // Pictures the window, measures it and keeps the picture.
    void pruefen(QWidget& fenster, const QString& name) {
        fenster.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&fenster)) << name.toStdString();
        QApplication::processEvents();
        const QString voll = QStringLiteral("aussehen-") + (dunkel() ? "dunkel-" : "hell-") + name +
                             QString::fromLocal8Bit(qgetenv("QUENDIRA_BILDZUSATZ"));
        EXPECT_TRUE(bildAblegen(fenster, voll));
        // On a real display also the whole screen, with the window manager's frame around it.
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
                QStringLiteral(QUENDIRA_BAU "/tests/artefakte/") + voll + "-bildschirm.png"));
        }
        zuBlass << test::zuBlass(fenster, name);
        for (const QString& fehler : test::abgeschnitten(fenster)) geschnitten << name + ": " + fehler;
        fokusLos << test::fokusUnsichtbar(fenster, name);
    }

    // The live window of a running recording with `liveStand`.
    std::unique_ptr<LiveFensterView> liveFenster() {
        LiveFensterView::Zugang z;
        const LiveStand stand = liveStand(*modell);
        z.stand = [stand] { return std::optional<LiveStand>(stand); };
        z.laeuft = [] { return true; };
        auto live = std::make_unique<LiveFensterView>(*modell, z);
        live->resize(420, 640);
        return live;
    }

    QPalette vorher;
    QTemporaryDir daten;
    test::ModellAufbau welt;
    std::unique_ptr<AppModell> modell;
    QStringList zuBlass;
    QStringList geschnitten;
    QStringList fokusLos;
};

TEST_P(Aussehen, JedesFensterIstLesbarUndZeigtDenFokus) {
    {
        MenueFenster popover(*modell);
        popover.zeigenAlsFenster();
        welt.ruhe(*modell);
        // After the refresh that opening the popover starts, which finds the service unreachable.
        modell->setzeServerAufnahmen(
            {{"s1", "Wochenrunde", "ready", welt.uhr->jetzt() - 2h, std::nullopt, std::nullopt},
             {"s2", "Kundentermin", "processing", welt.uhr->jetzt() - 26h, std::nullopt, std::nullopt}});
        welt.ruhe(*modell);
        pruefen(*popover.fenster(), "menue");
        modell->setzeZustand(AufnahmeZustand::laeuft);
        welt.ruhe(*modell);
        pruefen(*popover.fenster(), "menue-aufnahme");
        modell->setzeZustand(AufnahmeZustand::pausiert);
        welt.ruhe(*modell);
        pruefen(*popover.fenster(), "menue-pause");
    }
    {
        Fenster fenster(*modell);
        oberflaecheEintragen(fenster);
        for (FensterId fid : {FensterId::einwilligung, FensterId::anmelden, FensterId::abmelden,
                              FensterId::ueber, FensterId::rechte}) {
            const char* id = fensterName(fid).data();
            modell->setzeFensterWunsch(fid);
            QWidget* offen = fenster.offen(fid);
            ASSERT_NE(offen, nullptr) << id;
            pruefen(*offen, QString::fromLatin1(id));
            offen->close();
        }
        modell->setzeFensterWunsch(FensterId::einstellungen);
        QWidget* einstellungen = fenster.offen(FensterId::einstellungen);
        ASSERT_NE(einstellungen, nullptr);
        auto* reiter = qobject_cast<QTabWidget*>(einstellungen);
        ASSERT_NE(reiter, nullptr);
        for (int i = 0; i < reiter->count(); ++i) {
            reiter->setCurrentIndex(i);
            pruefen(*einstellungen, QStringLiteral("einstellungen-%1").arg(i));
        }
        EXPECT_TRUE(modell->imBrowser("https://app.quendira.de/geraet?code=AB-12"));
        ASSERT_NE(fenster.browserHinweis(), nullptr);
        pruefen(*fenster.browserHinweis(), "browser-hinweis");
    }
    {
        const auto live = liveFenster();
        pruefen(*live, "live");
        live->waehlen(LiveRegeln::Ansicht::notizen);
        pruefen(*live, "live-notizen");
    }
    {
        modell->setzeZustand(AufnahmeZustand::laeuft);
        SchwebendeLeiste leiste(*modell, {});
        leiste.abgleichen();
        ASSERT_NE(leiste.panel(), nullptr);
        pruefen(*leiste.panel(), "leiste");
        modell->setzeAutostoppBis(welt.uhr->jetzt() + 40s);
        leiste.abgleichen();
        pruefen(*leiste.panel(), "leiste-countdown");
        modell->setzeAutostoppBis(std::nullopt);
    }
    {
        SymbolKontextmenue kontext(*modell, nullptr);
        auto menue = kontext.menue();
        menue->popup(QPoint(100, 100));
        pruefen(*menue, "kontextmenue");
        menue->close();
    }
    {
        test::PortalAmModell kanal(*modell);
        PortalView portal(kanal.quelle());
        pruefen(portal, "portal");
    }
    EXPECT_TRUE(zuBlass.isEmpty()) << zuBlass.join('\n').toStdString();
    EXPECT_TRUE(geschnitten.isEmpty()) << QApplication::font().toString().toStdString() << "\n"
                                       << geschnitten.join('\n').toStdString();
    EXPECT_TRUE(fokusLos.isEmpty()) << fokusLos.join('\n').toStdString();
}

// A desktop palette may set its colours but leave the link colour at Qt's own dark blue, which
// on a dark window is hard to read; the links still reach their contrast.
TEST_P(Aussehen, VerweiseBleibenLesbarOhneVerweisfarbeDerPalette) {
    QPalette ohne = QApplication::palette();
    ohne.setColor(QPalette::Link, Qt::blue);
    ohne.setColor(QPalette::LinkVisited, Qt::magenta);
    QApplication::setPalette(ohne);
    Fenster fenster(*modell);
    oberflaecheEintragen(fenster);
    for (FensterId fid : {FensterId::ueber, FensterId::rechte}) {
        modell->setzeFensterWunsch(fid);
        QWidget* offen = fenster.offen(fid);
        ASSERT_NE(offen, nullptr) << fensterName(fid);
        // A granted right offers its settings as a link, once the query has answered.
        if (fid == FensterId::rechte) {
            EXPECT_TRUE(QTest::qWaitFor([&] {
                const auto knoepfe = offen->findChildren<QPushButton*>();
                return std::any_of(knoepfe.begin(), knoepfe.end(), [](auto* k) { return k->isFlat(); });
            }));
        }
        pruefen(*offen, QStringLiteral("verweise-") + QString::fromLatin1(fensterName(fid).data()));
        offen->close();
    }
    modell->setzeFensterWunsch(FensterId::einstellungen);
    auto* reiter = qobject_cast<QTabWidget*>(fenster.offen(FensterId::einstellungen));
    ASSERT_NE(reiter, nullptr);
    reiter->setCurrentIndex(reiter->count() - 1);  // about: the help site
    pruefen(*reiter, "verweise-einstellungen-ueber");
    reiter->close();
    // An answer with a link, in the live window.
    pruefen(*liveFenster(), "verweise-live");
    EXPECT_TRUE(zuBlass.isEmpty()) << zuBlass.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Paletten, Aussehen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dunkel" : "hell"; });

}  // namespace
}  // namespace quendira
