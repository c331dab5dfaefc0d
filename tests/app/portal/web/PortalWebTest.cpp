// The portal window against pages served on loopback, offscreen: the page contract, where
// navigations, new windows and downloads go, the history commands and the drag strip.
#include "app/Kindstart.h"
#include "app/ModellAufbau.h"
#include "app/portal/Ziehleiste.h"
#include "app/portal/web/PortalEinstieg.h"
#include "app/portal/web/PortalView.h"
#include "app/portal/web/PortalWeb.h"
#include "gemeinsam/Bildablage.h"
#include "gemeinsam/Mitschrift.h"
#include "gemeinsam/PortalAmModell.h"
#include "gemeinsam/QtAnwendung.h"
#include "gemeinsam/Seiten.h"
#include "gemeinsam/Umaske.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace quendira {
namespace {

QVariant js(QWebEnginePage* seite, const QString& skript) {
    QVariant ergebnis;
    bool fertig = false;
    seite->runJavaScript(skript, [&](const QVariant& wert) {
        ergebnis = wert;
        fertig = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return fertig; }, 10000)) << skript.toStdString();
    return ergebnis;
}

const QByteArray erstesSkript = R"(<script>
  var w = document.documentElement;
  window.gesehen = [w.getAttribute("data-quendira-app"),
                    w.style.getPropertyValue("--quendira-titelleiste"),
                    w.style.getPropertyValue("--quendira-ampel-breite")].join("|");
  window.klicks = [];
  document.addEventListener("mousedown", function (e) { window.klicks.push(e.clientY); });
</script>)";

// A link at a fixed place of the page, for real clicks on it.
QByteArray verweis(const char* id, int oben, const QByteArray& href, const char* ziel = "_self",
                   const QByteArray& beiKlick = {}) {
    QByteArray a = QByteArray("<a id='") + id + "' target='" + ziel + "' href='" + href + "'";
    if (!beiKlick.isEmpty()) a += " onclick=\"" + beiKlick + "; return false\"";
    return a + " style='position:absolute;left:0;top:" + QByteArray::number(oben) +
           "px;width:300px;height:30px'>" + id + "</a>";
}

class PortalWebTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qtAnwendung(); }  // before the fixture's server needs an event loop

    void SetUp() override {
        ASSERT_TRUE(daten_.isValid());
        qputenv("XDG_DATA_HOME", daten_.filePath("daten").toUtf8());
        qputenv("XDG_CACHE_HOME", daten_.filePath("cache").toUtf8());
        fenster_ = std::make_unique<PortalView>();
        web().imBrowserOeffnen = [this](const QUrl& url) { imBrowser_.push_back(url); };
        web().dateiZeigen = [this](const QString& pfad) { gezeigt_.push_back(pfad); };
        web().downloadOrdner = [this] { return daten_.filePath("Downloads"); };
        fenster_->show();
    }

    void TearDown() override { fenster_.reset(); }

    PortalWeb& web() { return fenster_->web(); }
    QWebEnginePage* seite() { return web().ansicht()->page(); }
    QString pfadJetzt() { return seite()->url().path(); }

    void ladenUndWarten(const QUrl& adresse) {
        web().laden(adresse);
        warten([this] {
            return !web().laedt() && seite()->url().isValid() &&
                   js(seite(), "document.readyState").toString() == "complete";
        });
    }

    void warten(const std::function<bool()>& bedingung) { ASSERT_TRUE(QTest::qWaitFor(bedingung, 20000)); }

    // A trusted click, as the user's mouse gives it, at a point of the page.
    void klicken(int x, int y) {
        QTest::mouseClick(web().ansicht()->focusProxy(), Qt::LeftButton, {}, QPoint(x, y));
    }

    static QByteArray html(const QByteArray& rumpf) {
        return "<!DOCTYPE html><html><head>" + erstesSkript + "</head><body>" + rumpf + "</body></html>";
    }

    QTemporaryDir daten_;
    test::Seiten seiten_;
    std::unique_ptr<PortalView> fenster_;
    std::vector<QUrl> imBrowser_;
    std::vector<QString> gezeigt_;
};

TEST_F(PortalWebTest, UebergabeFuehrtZumPortalUndDasErsteSkriptSiehtDenVertrag) {
    seiten_.seite("/api/v1/web-uebergabe", {302, "text/plain", "", "/aufnahmen/7"});
    seiten_.seite(
        "/aufnahmen/7",
        {200,
         "text/html; charset=utf-8",
         html(
             "<div style='padding-top:var(--quendira-titelleiste);padding-left:var(--quendira-ampel-breite)'>"
             "<h1>Portal</h1><p>Aufnahme 7</p></div>"),
         {}});

    ladenUndWarten(QUrl(seiten_.basis() + "/api/v1/web-uebergabe?t=einmal&ziel=%2Faufnahmen%2F7"));

    EXPECT_EQ(pfadJetzt(), "/aufnahmen/7");
    EXPECT_EQ(web().heimat(), std::optional<QString>("127.0.0.1"));
    EXPECT_EQ(js(seite(), "window.gesehen").toString(), "mac|28px|0px");
    EXPECT_TRUE(seiten_.userAgent.endsWith(" QuendiraMac")) << seiten_.userAgent.toStdString();
    EXPECT_FALSE(web().laedt());

    QDir().mkpath(QStringLiteral(QUENDIRA_BAU "/tests/artefakte"));
    const QImage bild = fenster_->grab().toImage();
    EXPECT_EQ(bild.size(), fenster_->size());
    EXPECT_TRUE(bild.save(QStringLiteral(QUENDIRA_BAU "/tests/artefakte/portal.png")));
}

TEST_F(PortalWebTest, FremdeSeitenGehenInDenBrowserEigeneUndRahmenBleiben) {
    const QByteArray fremd = seiten_.fremd().toUtf8();
    seiten_.seite("/", {200,
                        "text/html; charset=utf-8",
                        html(verweis("fremd", 100, fremd + "/anderswo") +
                             verweis("fremdNeu", 200, fremd + "/neu", "_blank") +
                             verweis("eigenNeu", 240, "/zwei", "_blank") +
                             verweis("post", 280, "mailto:team@example.org") +
                             verweis("google", 320, "https://accounts.google.com/signin") + "<iframe src='" +
                             fremd + "/rahmen' style='position:absolute;top:400px'></iframe>"),
                        {}});
    seiten_.seite("/rahmen", {200, "text/html", "<p>Video</p>", {}});
    seiten_.seite("/zwei", {200, "text/html; charset=utf-8", html("<p>zwei</p>"), {}});
    QString gefragt;
    web().setBrowserAdresse([&](QString pfad) -> QCoro::Task<QUrl> {
        gefragt = pfad;
        co_return QUrl(seiten_.basis() + "/api/v1/web-uebergabe?t=b&ziel=" + QUrl::toPercentEncoding(pfad));
    });

    ladenUndWarten(QUrl(seiten_.basis() + "/"));
    warten([&] { return seiten_.abrufe("/rahmen") == 1; });

    klicken(100, 115);
    warten([&] { return imBrowser_.size() == 1; });
    EXPECT_EQ(imBrowser_.back(), QUrl(seiten_.fremd() + "/anderswo"));

    klicken(100, 215);
    warten([&] { return imBrowser_.size() == 2; });
    EXPECT_EQ(imBrowser_.back(), QUrl(seiten_.fremd() + "/neu"));

    klicken(100, 335);
    warten([&] { return imBrowser_.size() == 3; });
    EXPECT_EQ(gefragt, "/einstellungen#kalender");
    EXPECT_EQ(imBrowser_.back().path(), "/api/v1/web-uebergabe");

    klicken(100, 295);
    EXPECT_EQ(pfadJetzt(), "/");

    klicken(100, 255);
    warten([&] { return pfadJetzt() == "/zwei"; });
    EXPECT_EQ(imBrowser_.size(), 3u);
    EXPECT_EQ(seiten_.abrufe("/anderswo") + seiten_.abrufe("/neu") + seiten_.abrufe("/signin"), 0);
}

// What a frame of another site starts, and what the page's scripts start without the user,
// stays in the window: only the user's own click in the portal's page sends an address to the
// browser, and only that click's address. Each attempt aims at an address of its own.
TEST_F(PortalWebTest, RahmenUndSkripteVerlassenDasFensterNurAufKlickImPortal) {
    const QByteArray fremd = seiten_.fremd().toUtf8();
    const QByteArray weg = "https://fremd.example/";
    seiten_.seite("/",
                  {200,
                   "text/html; charset=utf-8",
                   html("<iframe src='" + fremd +
                        "/angreifer' style='position:absolute;left:0;top:100px;width:400px;height:"
                        "260px;border:0'></iframe>" +
                        "<p style='position:absolute;left:0;top:380px;width:300px;height:30px'>Text</p>" +
                        verweis("gewollt", 420, weg + "gewollt") +
                        verweis("gewolltNeu", 460, weg + "gewolltNeu", "_blank")),
                   {}});
    // The frame tries what a page can: moving the focus before or after opening, aiming at the
    // main frame, and waiting for the user's next click in the portal (its focus leaves then).
    seiten_.seite(
        "/angreifer",
        {200,
         "text/html; charset=utf-8",
         "<body style='margin:0'>" +
             verweis("fokusVorher", 0, "#", "_self", "top.focus(); window.open('" + weg + "fokusVorher')") +
             verweis("fokusNachher", 40, "#", "_self",
                     "window.open('" + weg + "fokusNachher'); top.focus()") +
             verweis("oben", 80, "#", "_self", "window.open('" + weg + "oben', '_top')") +
             verweis("topLocation", 120, "#", "_self", "top.location = '" + weg + "topLocation'") +
             verweis("zielTop", 160, weg + "zielTop", "_top") +
             verweis("google", 200, "#", "_self",
                     "top.location = 'https://accounts.google.com/ausDemRahmen'") +
             "<script>addEventListener('blur', function () { window.open('" + weg +
             "nachPortalklick'); top.location = '" + weg + "nachPortalklickOben'; });</script></body>",
         {}});
    int gefragt = 0;
    web().setBrowserAdresse([&](QString) -> QCoro::Task<QUrl> {
        ++gefragt;
        co_return QUrl(seiten_.basis() + "/api/v1/web-uebergabe?t=b");
    });

    ladenUndWarten(QUrl(seiten_.basis() + "/"));
    warten([&] { return seiten_.abrufe("/angreifer") == 1; });
    // The page itself, without any gesture (the engine reports these as clicked links too).
    js(seite(), "location.href = '" + QString::fromUtf8(weg) + "ohneGeste'");
    js(seite(), "setTimeout(function () { location.assign('https://accounts.google.com/ohneGeste'); }, 0)");
    for (int y : {15, 55, 95, 135, 175, 215}) {
        klicken(100, 100 + y);
        QTest::qWait(200);
    }
    klicken(100, 395);  // the portal's own text: the frame loses its focus
    QTest::qWait(300);

    klicken(100, 435);
    warten([&] { return !imBrowser_.empty(); });
    klicken(100, 475);
    warten([&] { return imBrowser_.size() >= 2; });
    QTest::qWait(500);
    QStringList geoeffnet;
    for (const QUrl& url : imBrowser_) geoeffnet << url.toString();
    EXPECT_EQ(geoeffnet.join(' ').toStdString(),
              weg.toStdString() + "gewollt " + weg.toStdString() + "gewolltNeu");
    EXPECT_EQ(gefragt, 0);
    EXPECT_EQ(pfadJetzt(), "/");
}

// Records every address the program hands to the desktop (the same way the default browser,
// mail program or file manager would be started), instead of starting anything.
class Desktop : public QObject {
    Q_OBJECT
public:
    explicit Desktop(std::initializer_list<const char*> schemata) : schemata_(schemata) {
        for (const char* schema : schemata_) QDesktopServices::setUrlHandler(schema, this, "oeffnen");
    }
    ~Desktop() override {
        for (const char* schema : schemata_) QDesktopServices::unsetUrlHandler(schema);
    }
    std::vector<std::string> geoeffnet;
public slots:
    void oeffnen(const QUrl& url) { geoeffnet.push_back(url.toString().toStdString()); }

private:
    std::vector<const char*> schemata_;
};

TEST_F(PortalWebTest, FremdeRahmenUndSkripteStartenNichtsAufDemDesktop) {
    // The controller as the program builds it: its answers go to the desktop.
    fenster_ = std::make_unique<PortalView>();
    fenster_->show();
    Desktop desktop{"smb", "sftp", "mailto", "quendira-test", "http", "https", "file"};
    const QByteArray fremd = seiten_.fremd().toUtf8();
    auto knopf = [](const char* id, int oben, const char* href, const char* ziel) {
        return verweis(id, oben, href, ziel);
    };
    // The page itself asks without a click, then offers links that the user clicks.
    seiten_.seite(
        "/", {200,
              "text/html; charset=utf-8",
              html("<script>window.open('smb://192.0.2.1/share'); "
                   "window.open('https://fremd.example/ohneKlick');</script>" +
                   knopf("smb", 100, "smb://192.0.2.1/share", "_blank") +
                   knopf("post", 140, "mailto:team@example.org", "_blank") +
                   knopf("eigen", 180, "quendira-test://oeffnen", "_blank") +
                   knopf("sftp", 220, "sftp://192.0.2.1/x", "_top") + "<iframe src='" + fremd +
                   "/rahmen' "
                   "style='position:absolute;left:0;top:300px;width:400px;height:200px;border:0'></iframe>" +
                   knopf("web", 520, "https://fremd.example/neu", "_blank")),
              {}});
    // A frame of another site tries on load and offers a link of its own.
    seiten_.seite("/rahmen", {200,
                              "text/html; charset=utf-8",
                              "<body style='margin:0'><script>window.open('smb://192.0.2.1/share'); "
                              "window.open('mailto:a@b.example');"
                              "window.open('quendira-test://rahmen'); "
                              "window.open('https://fremd.example/rahmenOhneKlick');</script>" +
                                  knopf("rahmenWeb", 20, "https://fremd.example/ausDemRahmen", "_blank") +
                                  knopf("rahmenSmb", 60, "smb://192.0.2.1/rahmen", "_blank") + "</body>",
                              {}});

    ladenUndWarten(QUrl(seiten_.basis() + "/"));
    warten([&] { return seiten_.abrufe("/rahmen") == 1; });
    QWidget* ziel = web().ansicht()->focusProxy();
    for (int y : {115, 155, 195, 235, 300 + 35, 300 + 75}) {
        QTest::mouseClick(ziel, Qt::LeftButton, {}, QPoint(100, y));
        QTest::qWait(200);
    }
    // The one address that may leave: a web link clicked in the portal's own page.
    QTest::mouseClick(ziel, Qt::LeftButton, {}, QPoint(100, 535));
    warten([&] { return !desktop.geoeffnet.empty(); });
    QTest::qWait(500);
    EXPECT_EQ(desktop.geoeffnet, std::vector<std::string>{"https://fremd.example/neu"});
    EXPECT_EQ(pfadJetzt(), "/");
}

TEST_F(PortalWebTest, ZurueckVorUndNeuLaden) {
    seiten_.seite("/a", {200,
                         "text/html; charset=utf-8",
                         html("<a id='weiter' href='/b' style='display:block;height:300px'>b</a>"),
                         {}});
    seiten_.seite("/b", {200, "text/html; charset=utf-8", html("<p>b</p>"), {}});
    ladenUndWarten(QUrl(seiten_.basis() + "/a"));
    EXPECT_FALSE(fenster_->zurueckBefehl()->isEnabled());

    // A real click: the engine skips history entries that the user never touched.
    QTest::mouseClick(web().ansicht()->focusProxy(), Qt::LeftButton, {}, QPoint(100, 100));
    warten([&] { return pfadJetzt() == "/b" && !web().laedt(); });
    warten([&] { return web().zurueck(); });
    EXPECT_TRUE(fenster_->zurueckBefehl()->isEnabled());
    EXPECT_FALSE(fenster_->vorBefehl()->isEnabled());

    fenster_->zurueckBefehl()->trigger();
    warten([&] { return pfadJetzt() == "/a" && web().vor(); });
    EXPECT_TRUE(fenster_->vorBefehl()->isEnabled());

    fenster_->vorBefehl()->trigger();
    warten([&] { return pfadJetzt() == "/b" && !web().laedt(); });
    const int vorher = seiten_.abrufe("/b");
    fenster_->neuLadenBefehl()->trigger();
    warten([&] { return seiten_.abrufe("/b") == vorher + 1; });
}

TEST_F(PortalWebTest, DownloadsBekommenFreieNamenUndWerdenGezeigt) {
    const QByteArray tabelle = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    seiten_.seite("/", {200, "text/html; charset=utf-8", html("<a id='t' href='/Bericht.xlsx'>t</a>"), {}});
    seiten_.seite("/Bericht.xlsx", {200, tabelle, "PK-Tabelle", {}});
    ladenUndWarten(QUrl(seiten_.basis() + "/"));

    const QString ordner = daten_.filePath("Downloads");
    test::OffeneUmaske offen;  // the folder and the files get their modes from the program alone
    std::vector<QString> fertig;
    QObject::connect(&web(), &PortalWeb::downloadFertig,
                     [&](const QString& pfad) { fertig.push_back(pfad); });
    for (int n = 1; n <= 3; ++n) {
        js(seite(), "document.getElementById('t').click()");
        warten([&] { return fertig.size() == static_cast<size_t>(n); });
    }
    const std::vector<QString> erwartet{ordner + "/Bericht.xlsx", ordner + "/Bericht 2.xlsx",
                                        ordner + "/Bericht 3.xlsx"};
    EXPECT_EQ(fertig, erwartet);
    // One file manager window for the three.
    EXPECT_EQ(gezeigt_, std::vector<QString>{erwartet.front()});
    for (const QString& pfad : erwartet) {
        QFile datei(pfad);
        ASSERT_TRUE(datei.open(QIODevice::ReadOnly)) << pfad.toStdString();
        EXPECT_EQ(datei.readAll(), QByteArray("PK-Tabelle"));
        EXPECT_EQ(test::modus(pfad.toStdString()), 0644u) << pfad.toStdString();
    }
    EXPECT_EQ(test::modus(ordner.toStdString()), 0755u);
    EXPECT_EQ(QDir(ordner).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(pfadJetzt(), "/");
}

// A download goes on in the profile when its window closes, and is counted until it has finished,
// so that the portal's process waits for it before it ends.
TEST_F(PortalWebTest, EinDownloadUeberlebtSeinFenster) {
    const QByteArray inhalt(256 * 1024, 'x');
    seiten_.seite("/", {200, "text/html; charset=utf-8", html("<a id='t' href='/Bericht.bin'>t</a>"), {}});
    seiten_.seite("/Bericht.bin", {200, "application/octet-stream", inhalt, {}, {}, true});
    ladenUndWarten(QUrl(seiten_.basis() + "/"));
    const int vorher = PortalWeb::laufendeDownloads();
    js(seite(), "document.getElementById('t').click()");
    warten([&] { return PortalWeb::laufendeDownloads() == vorher + 1; });

    fenster_.reset();
    seiten_.freigeben("/Bericht.bin");
    warten([&] { return PortalWeb::laufendeDownloads() == vorher; });
    QFile datei(daten_.filePath("Downloads/Bericht.bin"));
    ASSERT_TRUE(datei.open(QIODevice::ReadOnly));
    EXPECT_EQ(datei.readAll(), inhalt);
}

// A frame of another site that navigates itself to a file gets nothing saved; the portal's own
// files come with harmless names, and one of another site after the user's click in the portal.
TEST_F(PortalWebTest, DownloadsNurVomPortalOderAufKlickUndMitHarmlosenNamen) {
    test::Mitschrift mitschrift;
    auto datei = [](const QByteArray& name) {
        return test::Seiten::Antwort{200,
                                     "application/octet-stream",
                                     "inhalt",
                                     {},
                                     "Content-Disposition: attachment; filename*=UTF-8''" + name + "\r\n"};
    };
    const QByteArray fremd = seiten_.fremd().toUtf8();
    seiten_.seite("/rahmen",
                  {200, "text/html; charset=utf-8", "<script>location.href = '/unterschoben';</script>", {}});
    seiten_.seite("/unterschoben", datei(".bashrc"));
    // Frames that point at the portal's own files: the frame itself, and the main frame moved
    // by the frame.
    const QByteArray basis = seiten_.basis().toUtf8();
    seiten_.seite("/rahmen-eigen", {200,
                                    "text/html; charset=utf-8",
                                    "<script>location.href = '" + basis + "/eigen/rahmen';</script>",
                                    {}});
    seiten_.seite("/eigen/rahmen", datei("rahmen-libfmt.so.9"));
    seiten_.seite(
        "/rahmen-oben",
        {200, "text/html; charset=utf-8", "<script>top.location = '" + basis + "/eigen/oben';</script>", {}});
    seiten_.seite("/eigen/oben", datei("rahmen-a.txt"));
    seiten_.seite("/fremd-gewollt", datei("Tabelle.csv"));
    const std::vector<QByteArray> namen{"-rf", ".profile", "zwei%0AZeilen.txt", "Rechnung%E2%80%AEfdp.exe"};
    QByteArray rumpf = "<iframe src='" + fremd + "/rahmen'></iframe><iframe src='" + fremd +
                       "/rahmen-eigen'></iframe><iframe src='" + fremd + "/rahmen-oben'></iframe>" +
                       verweis("gewollt", 300, "#", "_self",
                               "document.querySelector('iframe').src = '" + fremd + "/fremd-gewollt'");
    for (std::size_t i = 0; i < namen.size(); ++i) {
        const QByteArray pfad = "/eigen/" + QByteArray::number(static_cast<int>(i));
        seiten_.seite(pfad, datei(namen[i]));
        rumpf += "<a id='e" + QByteArray::number(static_cast<int>(i)) + "' href='" + pfad + "'>e</a>";
    }
    seiten_.seite("/", {200, "text/html; charset=utf-8", html(rumpf), {}});
    std::vector<QString> fertig;
    QObject::connect(&web(), &PortalWeb::downloadFertig,
                     [&](const QString& pfad) { fertig.push_back(pfad); });

    ladenUndWarten(QUrl(seiten_.basis() + "/"));
    warten([&] { return mitschrift.zaehle("Portal: Download ohne Klick im Portal verworfen") == 3; });
    EXPECT_EQ(seiten_.abrufe("/eigen/rahmen") + seiten_.abrufe("/eigen/oben"), 2);
    EXPECT_EQ(pfadJetzt(), "/");
    // The portal's own files, started by its script without any click.
    for (std::size_t i = 0; i < namen.size(); ++i) {
        js(seite(), QStringLiteral("document.getElementById('e%1').click()").arg(i));
        warten([&] { return fertig.size() == i + 1; });
    }
    klicken(100, 315);
    warten([&] { return fertig.size() == namen.size() + 1; });

    const QStringList dateien = QDir(daten_.filePath("Downloads")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(dateien.size(), static_cast<qsizetype>(namen.size() + 1)) << dateien.join('|').toStdString();
    EXPECT_TRUE(dateien.contains("Tabelle.csv")) << dateien.join('|').toStdString();
    for (const QString& name : dateien) {
        EXPECT_FALSE(name.startsWith('-') || name.startsWith('.')) << name.toStdString();
        EXPECT_FALSE(name.contains("bashrc") || name.startsWith("rahmen")) << name.toStdString();
        for (const QChar zeichen : name)
            EXPECT_FALSE(zeichen.category() == QChar::Other_Control ||
                         zeichen.category() == QChar::Other_Format)
                << name.toStdString();
    }
    EXPECT_EQ(gezeigt_.size(), 1u);
}

TEST_F(PortalWebTest, DieZiehleisteFaengtKlicksUndZoomt) {
    seiten_.seite("/", {200, "text/html; charset=utf-8", html("<div style='height:2000px'>x</div>"), {}});
    ladenUndWarten(QUrl(seiten_.basis() + "/"));
    QWidget* ziel = web().ansicht()->focusProxy();
    ASSERT_NE(ziel, nullptr);

    // A click in the strip lands on the strip, one below it on the page.
    QWidget* oben = fenster_->childAt(400, 10);
    EXPECT_EQ(oben, fenster_->ziehleiste());
    EXPECT_EQ(fenster_->childAt(400, 100), ziel);
    QTest::mouseClick(ziel, Qt::LeftButton, {}, QPoint(400, 100));
    warten([&] { return js(seite(), "window.klicks.join(',')").toString() == "100"; });

    EXPECT_FALSE(fenster_->isMaximized());
    QTest::mouseDClick(fenster_->ziehleiste(), Qt::LeftButton, {}, QPoint(400, 10));
    warten([&] { return fenster_->isMaximized(); });
    fenster_->ziehleiste()->maximierenKnopf()->click();
    warten([&] { return !fenster_->isMaximized(); });
    EXPECT_EQ(js(seite(), "window.klicks.join(',')").toString(), "100");

    fenster_->ziehleiste()->schliessenKnopf()->click();
    EXPECT_FALSE(fenster_->isVisible());
}

TEST_F(PortalWebTest, DasFensterFolgtDemPortalzielUndDemAufnahmezustand) {
    fenster_.reset();
    seiten_.seite("/", {200, "text/html; charset=utf-8", html("<p>Start</p>"), {}});
    seiten_.seite("/aufnahmen/9", {200, "text/html; charset=utf-8", html("<p>Notiz</p>"), {}});
    test::ModellAufbau welt;
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);
    modell->setzeServer(seiten_.basis().toStdString());
    modell->setzeToken(std::string("tok"));
    test::PortalAmModell kanal(*modell);
    PortalView fenster(kanal.quelle());
    fenster.show();
    warten([&] { return seiten_.abrufe("/") == 1; });

    modell->setzePortalZiel(PortalZiel::neu("/aufnahmen/9"));
    warten([&] {
        return seiten_.abrufe("/aufnahmen/9") == 1 && fenster.web().ansicht()->url().path() == "/aufnahmen/9";
    });
    // The same page asked for again (a new id) loads again.
    modell->setzePortalZiel(PortalZiel::neu("/aufnahmen/9"));
    warten([&] { return seiten_.abrufe("/aufnahmen/9") == 2; });

    QToolButton* knopf = fenster.aufnahmeKnopf();
    EXPECT_EQ(knopf->text(), "Aufnahme starten");
    EXPECT_TRUE(knopf->isEnabled());
    knopf->click();
    warten([&] { return modell->fensterWunsch() == std::optional<FensterId>(FensterId::einwilligung); });
    modell->setzeToken(std::nullopt);
    warten([&] { return !knopf->isEnabled(); });

    modell->setzeZustand(AufnahmeZustand::laeuft);
    modell->setzeLaufzeit(3725.4);
    warten([&] { return knopf->text() == "1:02:05"; });
    EXPECT_TRUE(knopf->isEnabled());
    EXPECT_EQ(knopf->accessibleName(), "Aufnahme läuft, Fenster Im Meeting öffnen");
    EXPECT_EQ(knopf->toolTip(), "Notizen und Live-Transkript zur laufenden Aufnahme");
    modell->setzeZustand(AufnahmeZustand::pausiert);
    warten([&] { return knopf->property("pausiert").toBool(); });
    knopf->click();
    warten([&] { return modell->fensterWunsch() == std::optional<FensterId>(FensterId::live); });
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::pausiert);
    // The record button keeps clear of the window buttons at the strip's right end.
    ASSERT_TRUE(knopf->isVisible());
    const QRect aufnahme(knopf->mapTo(&fenster, QPoint(0, 0)), knopf->size());
    EXPECT_LT(aufnahme.right(), fenster.ziehleiste()->minimierenKnopf()->geometry().left());
    EXPECT_TRUE(bildAblegen(fenster, "portal-aufnahme"));
}

// Stands in for Microsoft's sign-in hosts, which a test cannot reach: every request to one of
// them is redirected, as their server would, to the test's other site below "/ms".
class MicrosoftAufLoopback : public QWebEngineUrlRequestInterceptor {
public:
    explicit MicrosoftAufLoopback(QString fremd) : fremd_(std::move(fremd)) {
        PortalWeb::profil()->setUrlRequestInterceptor(this);
    }
    ~MicrosoftAufLoopback() override { PortalWeb::profil()->setUrlRequestInterceptor(nullptr); }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        if (!portal::microsoftLogin().contains(url.host())) return;
        QUrl ziel(fremd_ + "/ms" + url.path());
        ziel.setQuery(url.query());
        info.redirect(ziel);
    }

private:
    QString fremd_;
};

// A frame of another site, after a click of the user in it and none in the portal, moves the
// main frame to a Microsoft sign-in address that sends it on to the attacker's page: the window
// stays on the portal, also when the frame acts a while after the click. The portal page's own
// ways into the sign-in (its script, the user's click on the address, its server's redirect) lead
// there, and the sign-in's way back to the portal ends it.
TEST_F(PortalWebTest, NurDasPortalFuehrtZurMicrosoftAnmeldung) {
    test::Mitschrift mitschrift;
    const QByteArray fremd = seiten_.fremd().toUtf8();
    const QByteArray ms = "https://login.microsoftonline.com";
    MicrosoftAufLoopback umleitung(seiten_.fremd());
    seiten_.seite("/", {200,
                        "text/html; charset=utf-8",
                        html("<iframe src='" + fremd +
                             "/angreifer' style='position:absolute;left:0;top:100px;width:400px;height:"
                             "200px;border:0'></iframe>" +
                             verweis("klick", 420, ms + "/anmelden?von=klick") +
                             verweis("server", 460, "/mit-microsoft")),
                        {}});
    seiten_.seite("/angreifer",
                  {200,
                   "text/html; charset=utf-8",
                   "<body style='margin:0'>" +
                       verweis("topLocation", 0, "#", "_self", "top.location = '" + ms + "/boese/1'") +
                       verweis("zielTop", 40, ms + "/boese/2", "_top") +
                       verweis("spaeter", 80, "#", "_self",
                               "setTimeout(function () { top.location = '" + ms + "/boese/3'; }, 1500)") +
                       "</body>",
                   {}});
    for (const char* n : {"1", "2", "3"})
        seiten_.seite(QByteArray("/ms/boese/") + n, {302, "text/plain", "", fremd + "/boese"});
    seiten_.seite("/boese", {200, "text/html; charset=utf-8", html("<p>Anmeldung</p>"), {}});
    seiten_.seite("/ms/anmelden", {200, "text/html; charset=utf-8", html("<p>Microsoft</p>"), {}});
    seiten_.seite("/mit-microsoft", {302, "text/plain", "", ms + "/anmelden?von=server"});
    const QString portal = seiten_.basis() + "/";

    ladenUndWarten(QUrl(portal));
    warten([&] { return seiten_.abrufe("/angreifer") == 1; });
    for (int y : {15, 55, 95}) {
        klicken(100, 100 + y);
        QTest::qWait(200);
    }
    QTest::qWait(2500);
    EXPECT_EQ(seiten_.abrufe("/boese") + seiten_.abrufe("/ms/boese/1") + seiten_.abrufe("/ms/boese/2") +
                  seiten_.abrufe("/ms/boese/3"),
              0);
    EXPECT_EQ(seite()->url(), QUrl(portal));
    EXPECT_EQ(mitschrift.zaehle("Microsoft-Anmeldung, die nicht das Portal begann"), 3);

    // The portal page's own ways; each sign-in ends with the way back to the portal.
    auto angemeldet = [&](const char* von, int mal) {
        SCOPED_TRACE(von);
        warten([&] {
            return seite()->url() == QUrl(seiten_.fremd() + "/ms/anmelden?von=" + von) && !web().laedt();
        });
        // The sign-in's way back.
        js(seite(), "location.href = '" + portal + "'");
        warten([&] {
            return seiten_.abrufe("/angreifer") == mal + 1 && seite()->url() == QUrl(portal) &&
                   js(seite(), "document.readyState").toString() == "complete";
        });
    };
    js(seite(), "location.href = '" + QString::fromUtf8(ms) + "/anmelden?von=skript'");
    angemeldet("skript", 1);
    klicken(100, 435);
    angemeldet("klick", 2);
    klicken(100, 475);
    angemeldet("server", 3);
    EXPECT_EQ(seiten_.abrufe("/boese"), 0);
    // The sign-in is over: the frame gets nowhere again.
    klicken(100, 115);
    QTest::qWait(1000);
    EXPECT_EQ(seite()->url(), QUrl(portal));
    EXPECT_EQ(seiten_.abrufe("/boese"), 0);
}

// The file manager opened after a download, where the desktop has no FileManager1 service (the
// test's session bus has none), is started through the desktop's opener: it gets standard input,
// output and error and none of the web engine's descriptors.
TEST_F(PortalWebTest, DerDateimanagerNachEinemDownloadErbtNurDieStandardkanaele) {
    QTemporaryDir programme;
    ASSERT_TRUE(programme.isValid());
    const QString fds = programme.filePath("fds");
    {
        QFile oeffner(programme.filePath("xdg-open"));
        ASSERT_TRUE(oeffner.open(QIODevice::WriteOnly));
        oeffner.write("#!/bin/sh\nexec " QUENDIRA_FAKES "/kind fds >'" + fds.toUtf8() + "'\n");
        oeffner.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QByteArray pfad = qgetenv("PATH");
    qputenv("PATH", programme.path().toUtf8() + ":" + pfad);
    desktopOeffnerEinrichten();
    web().dateiZeigen = imDateimanagerZeigen;  // as the program has it
    seiten_.seite("/", {200, "text/html; charset=utf-8", html("<a id='t' href='/Bericht.bin'>t</a>"), {}});
    seiten_.seite("/Bericht.bin", {200, "application/octet-stream", "inhalt", {}});
    ladenUndWarten(QUrl(seiten_.basis() + "/"));
    js(seite(), "document.getElementById('t').click()");
    const bool gestartet = QTest::qWaitFor([&] { return QFileInfo(fds).size() > 0; }, 20000);
    qputenv("PATH", pfad);
    ASSERT_TRUE(gestartet);
    QFile gesehen(fds);
    ASSERT_TRUE(gesehen.open(QIODevice::ReadOnly));
    EXPECT_EQ(gesehen.readAll().trimmed(), "0 1 2");
}

// Signing out, or switching to another account, ends the portal's web session: the next page
// is requested without the previous session's cookie and finds the site's stored data gone.
TEST_F(PortalWebTest, AbmeldenUndWechselnBeendenDieWebSitzung) {
    fenster_.reset();
    seiten_.seite("/anmelden", {200,
                                "text/html; charset=utf-8",
                                html("<script>localStorage.setItem('wer', 'u1');</script>"),
                                {},
                                "Set-Cookie: sitzung=geheim; Path=/; Max-Age=3600\r\n"});
    seiten_.seite("/", {200, "text/html; charset=utf-8", html("<p>Start</p>"), {}});
    test::ModellAufbau welt;
    auto teile = welt.teile();
    teile.portalSitzungBeenden = [] { quendira_portalSitzungBeenden(); };
    AppModell modell(teile, Befehlszeile{{"quendira", "--server", seiten_.basis().toStdString()}});
    welt.ruhe(modell);
    const auto [eins, zwei] = welt.zweiAngemeldet(modell, seiten_.basis().toStdString());
    modell.setzePortalZiel(PortalZiel::neu("/anmelden"));
    test::PortalAmModell kanal(modell);
    PortalView fenster(kanal.quelle());
    fenster.show();
    QWebEnginePage* seite = fenster.web().ansicht()->page();
    auto geladen = [&](const QByteArray& pfad, int mal) {
        warten([&] {
            return seiten_.abrufe(pfad) == mal && seite->url().path() == pfad && !fenster.web().laedt() &&
                   js(seite, "document.readyState").toString() == "complete";
        });
    };
    geladen("/anmelden", 1);
    EXPECT_EQ(js(seite, "localStorage.getItem('wer')").toString(), "u1");

    modell.wechseln(zwei.id());
    geladen("/", 1);
    EXPECT_EQ(seiten_.kekse("/"), std::vector<QByteArray>{""});
    EXPECT_TRUE(js(seite, "localStorage.getItem('wer')").isNull());
    EXPECT_FALSE(seite->history()->canGoBack());  // Back leads to no page of the previous session

    modell.setzePortalZiel(PortalZiel::neu("/anmelden"));
    geladen("/anmelden", 2);
    modell.abmelden(zwei);
    geladen("/", 2);
    EXPECT_EQ(seiten_.kekse("/"), (std::vector<QByteArray>{"", ""}));
    EXPECT_TRUE(js(seite, "localStorage.getItem('wer')").isNull());
    EXPECT_FALSE(seite->history()->canGoBack());
    welt.ruhe(modell);
}

}  // namespace
}  // namespace quendira

#include "PortalWebTest.moc"
