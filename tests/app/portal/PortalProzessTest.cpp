// The portal's own process as the program starts it (this build's program with its internal
// flag), offscreen, fed by a model of the test: the web session that a sign-in left in its
// engine ends when the account is switched while it runs, also against the answers of its
// requests that are still open, and the model's end ends it.
#include "app/ModellAufbau.h"
#include "app/portal/PortalProzess.h"
#include "gemeinsam/Prozesse.h"
#include "gemeinsam/QtAnwendung.h"
#include "gemeinsam/Seiten.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace quendira {
namespace {

bool warten(const std::function<bool()>& bedingung) {
    return QTest::qWaitFor(bedingung, 60000);
}

// Two signed-in accounts on the test's pages, the first one active, and the portal's process.
class PortalProzessTest : public ::testing::Test {
protected:
    PortalProzessTest() {
        qtAnwendung();
        // The portal's process takes its profile's place from the environment it inherits.
        qputenv("XDG_DATA_HOME", daten_.filePath("daten").toUtf8());
        qputenv("XDG_CACHE_HOME", daten_.filePath("cache").toUtf8());
        auto teile = welt_.teile();
        teile.portalSitzungBeenden = [this] { portal_->sitzungBeenden(); };
        modell_ = std::make_unique<AppModell>(
            teile, Befehlszeile{{"quendira", "--server", seiten_.basis().toStdString()}});
        welt_.ruhe(*modell_);
        zwei_ = welt_.zweiAngemeldet(*modell_, seiten_.basis().toStdString()).second;
        portal_ = std::make_unique<PortalProzess>(
            *modell_, QStringLiteral(QUENDIRA_BAU "/libexec/quendira/quendira-portalfenster"));
    }

    void SetUp() override { ASSERT_TRUE(daten_.isValid()); }

    void TearDown() override {
        const std::optional<qint64> pid = portal_->pid();
        portal_.reset();
        if (pid) {
            EXPECT_FALSE(test::prozessLaeuft(static_cast<pid_t>(*pid)))
                << "the program's end ends its portal";
        }
        welt_.ruhe(*modell_);
    }

    // The sign-in's answer sets the session's cookie.
    void anmeldung(const QByteArray& inhalt) {
        seiten_.seite("/anmelden", {200,
                                    "text/html; charset=utf-8",
                                    inhalt,
                                    {},
                                    "Set-Cookie: sitzung=geheim; Path=/; Max-Age=3600\r\n"});
    }

    QTemporaryDir daten_;
    test::Seiten seiten_;
    test::ModellAufbau welt_;
    std::unique_ptr<AppModell> modell_;
    Konto zwei_;  // the account switched to
    std::unique_ptr<PortalProzess> portal_;
};

TEST_F(PortalProzessTest, KontowechselBeendetDieWebSitzungImPortalprozess) {
    anmeldung("<p>Angemeldet</p>");
    seiten_.seite("/", {200, "text/html; charset=utf-8", "<p>Start</p>", {}});
    modell_->setzePortalZiel(PortalZiel::neu("/anmelden"));
    portal_->oeffnen();
    const std::optional<qint64> pid = portal_->pid();
    ASSERT_TRUE(pid);
    EXPECT_TRUE(portal_->sichtbar());
    ASSERT_TRUE(warten([&] { return seiten_.abrufe("/anmelden") == 1; }));
    // Once more with the cookie of the first answer, in the same engine; the account is switched
    // while that answer, which sets the cookie again, may still be on its way.
    modell_->setzePortalZiel(PortalZiel::neu("/anmelden"));
    ASSERT_TRUE(warten([&] { return seiten_.abrufe("/anmelden") == 2; }));
    EXPECT_EQ(seiten_.kekse("/anmelden").back(), "sitzung=geheim");

    modell_->wechseln(zwei_.id());
    ASSERT_TRUE(warten([&] { return seiten_.abrufe("/") == 1; }));
    EXPECT_EQ(seiten_.kekse("/"), std::vector<QByteArray>{""});
    EXPECT_EQ(portal_->pid(), pid) << "the same portal process";
}

TEST_F(PortalProzessTest, EineOffeneAnfrageDerAltenSitzungBringtIhrenKeksNichtZurueck) {
    // The signed-in page asks for more; its answer, with a fresh cookie of the old session, comes
    // only once the next account's page has been asked for.
    anmeldung("<script>fetch('/spaet').finally(function () { fetch('/danach'); });</script>");
    test::Seiten::Antwort spaet{
        200, "text/plain", "ok", {}, "Set-Cookie: sitzung=spaet; Path=/; Max-Age=3600\r\n"};
    spaet.allesZurueckhalten = true;
    seiten_.seite("/spaet", spaet);
    seiten_.seite("/danach", {200, "text/plain", "ok", {}});
    test::Seiten::Antwort start{200, "text/html; charset=utf-8", "<p>Start</p>", {}};
    start.allesZurueckhalten = true;
    seiten_.seite("/", start);
    modell_->setzePortalZiel(PortalZiel::neu("/anmelden"));
    portal_->oeffnen();
    ASSERT_TRUE(warten([&] { return seiten_.abrufe("/spaet") == 1; }));

    modell_->wechseln(zwei_.id());
    ASSERT_TRUE(warten([&] { return seiten_.abrufe("/") == 1; }));
    seiten_.freigeben("/spaet");
    // Either the old page had its answer, or its request was cut off; it asks once more either way.
    ASSERT_TRUE(warten([&] { return seiten_.abrufe("/danach") == 1; }));
    seiten_.freigeben("/");
    modell_->setzePortalZiel(PortalZiel::neu("/"));
    ASSERT_TRUE(warten([&] { return seiten_.abrufe("/") == 2; }));
    seiten_.freigeben("/");
    EXPECT_EQ(seiten_.kekse("/"), (std::vector<QByteArray>{"", ""}));
}

namespace {

// A port on loopback that nothing listens on right now.
int freierPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t laenge = sizeof adresse;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&adresse), laenge) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&adresse), &laenge) != 0) {
        ::close(fd);
        return -1;
    }
    ::close(fd);
    return ntohs(adresse.sin_port);
}

bool nimmtAn(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    adresse.sin_port = htons(static_cast<uint16_t>(port));
    const bool an = ::connect(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0;
    ::close(fd);
    return an;
}

}  // namespace

// The user's environment asks the engine for remote debugging, by Qt's variable and by
// Chromium's switch: the portal's process, signed in, opens no port for it.
TEST_F(PortalProzessTest, DieUmgebungOeffnetKeinenFernzugang) {
    const int qt = freierPort();
    const int chromium = freierPort();
    ASSERT_GT(qt, 0);
    ASSERT_GT(chromium, 0);
    const QByteArray schalter = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + QByteArray::number(qt));
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            schalter + " --remote-debugging-port=" + QByteArray::number(chromium));
    anmeldung("<p>Angemeldet</p>");
    modell_->setzePortalZiel(PortalZiel::neu("/anmelden"));
    portal_->oeffnen();
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", schalter);
    // The engine opens its port before it loads the first page.
    ASSERT_TRUE(warten([&] { return seiten_.abrufe("/anmelden") == 1; }));
    EXPECT_FALSE(nimmtAn(qt));
    EXPECT_FALSE(nimmtAn(chromium));
}

// Started by hand with a descriptor that is no end of the program's channel, the portal's
// process ends at once, without loading the web engine; it would otherwise wait on it for ever.
TEST(PortalKanal, OhneVerbundenenKanalEndetDerFensterprozess) {
    qtAnwendung();
    QTemporaryDir daten;
    ASSERT_TRUE(daten.isValid());
    int rohr[2];
    ASSERT_EQ(::pipe2(rohr, O_CLOEXEC), 0);  // its writing end stays open here: a silent pipe
    const int unverbunden = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int paar[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, paar), 0);
    const int nullgeraet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    struct Fall {
        const char* name;
        int quelle;  // placed at descriptor 7 in the child; -1: 7 is closed there
    };
    const Fall faelle[] = {
        {"geschlossen", -1},         {"/dev/null", nullgeraet},
        {"stilles Rohr", rohr[0]},   {"unverbundener Sockel", unverbunden},
        {"Datagramm-Paar", paar[0]},
    };
    for (const Fall& fall : faelle) {
        QProcess prozess;
        QProcessEnvironment umgebung = QProcessEnvironment::systemEnvironment();
        umgebung.insert("QUENDIRA_DATEN", daten.path());
        prozess.setProcessEnvironment(umgebung);
        prozess.setProgram(QStringLiteral(QUENDIRA_BAU "/libexec/quendira/quendira-portalfenster"));
        prozess.setArguments({"--portal-kanal", "7"});
        prozess.setChildProcessModifier([quelle = fall.quelle] {
            if (quelle < 0)
                ::close(7);
            else
                ::dup2(quelle, 7);
        });
        prozess.start();
        ASSERT_TRUE(prozess.waitForStarted(10000)) << fall.name;
        const bool geendet = prozess.waitForFinished(30000);
        if (!geendet) prozess.kill(), prozess.waitForFinished(5000);
        EXPECT_TRUE(geendet) << fall.name;
        EXPECT_EQ(prozess.exitStatus(), QProcess::NormalExit) << fall.name;
        EXPECT_EQ(prozess.exitCode(), 2) << fall.name;
        const QString fehler = QString::fromUtf8(prozess.readAllStandardError());
        EXPECT_TRUE(fehler.contains("Portal: 7 ist kein verbundener Kanal"))
            << fall.name << fehler.toStdString();
        EXPECT_FALSE(fehler.contains("Portal: Modul geladen")) << fall.name;
    }
    for (int fd : {rohr[0], rohr[1], unverbunden, paar[0], paar[1], nullgeraet}) ::close(fd);
}

}  // namespace
}  // namespace quendira
