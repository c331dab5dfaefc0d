/*
 * Checks how the program starts: which window opens, when the delayed ones follow, how windows are
 * requested by id, and how a second start reaches the running instance. The window tests use real
 * Qt widgets on a model whose clock they move by hand, and the geoeffnet signal tells them what
 * was opened and in which order. The Einzelstart tests work with real local sockets, a second
 * thread and, in one case, a forked process under another user id, so they need an event loop
 * running on the test's thread while the other side waits.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "ModellAufbau.h"
#include "app/AppStart.h"
#include "app/Einzelstart.h"
#include "app/Fenster.h"
#include "app/aussehen/Fensterbild.h"
#include "app/portal/Ziehleiste.h"
#include "gemeinsam/Kindprozess.h"
#include "gemeinsam/Warten.h"

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;

// Every row changes one or more values of the first, which opens the portal. The last value false
// opens the sign-in instead; the count 2 or a leading true suppresses everything; the third value
// true opens no window; the fourth turns off the second result.
TEST(AppStart, StartfensterNachLage) {
    struct Fall {
        StartLage lage;
        StartFenster erwartet;
    };
    const std::vector<Fall> faelle = {
        {{false, 1, false, false, true}, {"portal", true}},
        {{false, 1, false, false, false}, {"anmelden", true}},
        {{false, 1, true, false, true}, {std::nullopt, true}},
        {{false, 1, true, true, true}, {std::nullopt, false}},
        {{false, 1, false, true, false}, {"anmelden", false}},
        {{false, 2, false, false, true}, {std::nullopt, false}},
        {{true, 1, false, false, true}, {std::nullopt, false}},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(startFenster(fall.lage), fall.erwartet);
    }
}

// The whole text has to be a finite number, so spaces around it, "inf" and "nan" are rejected. A
// delay is additionally refused when negative: "-3" is valid as seconds but not as a delay.
TEST(AppStart, SekundenUndVerzoegerungen) {
    struct Fall {
        std::optional<std::string> text;
        std::optional<double> sekunden;
        std::optional<double> verzoegerung;
    };
    const std::vector<Fall> faelle = {
        {"90", 90, 90},
        {"1.5", 1.5, 1.5},
        {"2e1", 20, 20},
        {"-3", -3, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"drei", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(sekundenLesen(fall.text), fall.sekunden) << fall.text.value_or("-");
        EXPECT_EQ(verzoegerungLesen(fall.text), fall.verzoegerung) << fall.text.value_or("-");
    }
}

// Follows the schedule after a start with a signed-in account: the portal at once, two windows
// after 1.5 s, and the portal with the requested path by 4 s.
TEST(AppStart, StartUndFensterhilfenAufDerUhr) {
    ModellAufbau welt;
    welt.kontenDateiSchreiben(R"({"konten":[{"server":"https://a.example/","userId":"1"}]})");
    welt.bund->setze("token https://a.example/|1", "tok");
    auto modell = welt.erschaffen({"quendira", "--fenster", "ueber", "--fenster-nach", "drei", "--portal",
                                   "--portal-pfad", "/aufnahmen/7"});
    Fenster fenster(*modell);
    std::vector<std::string> geoeffnet;
    QObject::connect(&fenster, &Fenster::geoeffnet,
                     [&](const QString& id) { geoeffnet.push_back(id.toStdString()); });
    AppStart start(*modell, fenster, {});
    start.gestartet(StartLage{false, 1, false, false, true});
    EXPECT_EQ(geoeffnet, (std::vector<std::string>{"portal"}));
    EXPECT_EQ(modell->portalZiel().pfad, "/");
    EXPECT_FALSE(modell->fensterWunsch()) << "the slot is served and cleared";

    welt.vorstellen(*modell, 1499ms);
    EXPECT_EQ(geoeffnet.size(), 1u);
    welt.vorstellen(*modell, 1ms);  // rights and, with an unreadable delay, the 1.5 s default
    EXPECT_EQ(geoeffnet, (std::vector<std::string>{"portal", "rechte", "ueber"}));
    auto vorher = modell->portalZiel();
    // 1499 + 1 + 2500 ms make 4 s since the start.
    welt.vorstellen(*modell, 2500ms);
    EXPECT_EQ(geoeffnet.back(), "portal");
    EXPECT_EQ(modell->portalZiel().pfad, "/aufnahmen/7");
    // A new request gets a new id, so the portal can tell it from the one before.
    EXPECT_NE(modell->portalZiel().id, vorher.id);

    // Reopen with a visible window changes nothing; with none it opens the portal again.
    geoeffnet.clear();
    start.wiederoeffnen();
    EXPECT_TRUE(geoeffnet.empty());
    // Hidden, not closed: the window objects still exist, and reopening has to go by what is
    // visible.
    for (const auto& art : Fenster::arten()) {
        if (auto* w = fenster.offen(art.id)) w->hide();
    }
    start.wiederoeffnen();
    EXPECT_EQ(geoeffnet, (std::vector<std::string>{"portal"}));
}

TEST(AppStart, FensterwunschWirdBedientUndGeleert) {
    ModellAufbau welt;
    auto modell = welt.erschaffen();
    modell->setzeFensterWunsch(FensterId::anmelden);  // pending before the registry exists
    Fenster fenster(*modell);
    std::vector<std::string> geoeffnet;
    QObject::connect(&fenster, &Fenster::geoeffnet,
                     [&](const QString& id) { geoeffnet.push_back(id.toStdString()); });
    // The pending request is served while Fenster is being constructed, before the signal is
    // connected, so it shows here and not in geoeffnet.
    ASSERT_NE(fenster.offen(FensterId::anmelden), nullptr);
    EXPECT_EQ(fenster.offen(FensterId::anmelden)->windowTitle(), "Konten");
    EXPECT_FALSE(modell->fensterWunsch());
    // The request is cleared once it is served. Without that, setting the same id again would be
    // no change.
    modell->setzeFensterWunsch(FensterId::einstellungen);
    modell->setzeFensterWunsch(FensterId::einstellungen);
    EXPECT_EQ(geoeffnet, (std::vector<std::string>{"einstellungen", "einstellungen"}))
        << "asking twice is served twice";
    EXPECT_EQ(fenster.offen(FensterId::live), nullptr);
    modell->setzeFensterWunsch(FensterId::live);
    EXPECT_TRUE(fenster.offen(FensterId::live)->windowFlags() & Qt::WindowStaysOnTopHint);
}

// The rights window opens 1.5 s after the sign-in and must not take the focus from it.
TEST(AppStart, AnmeldenBleibtVorDemRechtefenster) {
    ModellAufbau welt;
    auto modell = welt.erschaffen();
    Fenster fenster(*modell);
    AppStart start(*modell, fenster, {});
    welt.ruhe(*modell);
    start.gestartet(StartLage{false, 1, false, false, false});
    QWidget* anmelden = fenster.offen(FensterId::anmelden);
    ASSERT_NE(anmelden, nullptr);
    // The sign-in has to be active before the clock moves, or the check at the end would prove
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(anmelden));
    welt.vorstellen(*modell, 1500ms);
    ASSERT_NE(fenster.offen(FensterId::rechte), nullptr);
    EXPECT_TRUE(fenster.offen(FensterId::rechte)->isVisible());
    // The window system changes the active window asynchronously, so this waits up to 2 s of real
    // time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == anmelden; }, 2000))
        << "the sign-in is what the user needs first";
}

// Ctrl+Shift+N asks for a recording from whichever window is active, also with several open.
TEST(AppStart, AufnahmeTasteInJedemFenster) {
    ModellAufbau welt;
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);
    Fenster fenster(*modell);
    // Two windows, because Qt does not trigger a key sequence that several active shortcuts claim
    // in the same context.
    modell->setzeFensterWunsch(FensterId::ueber);
    modell->setzeFensterWunsch(FensterId::rechte);
    QWidget* rechte = fenster.offen(FensterId::rechte);
    ASSERT_TRUE(QTest::qWaitForWindowActive(rechte));
    // It must not exist yet, so that its appearance can be put down to the key.
    ASSERT_EQ(fenster.offen(FensterId::anmelden), nullptr);
    QTest::keyClick(rechte, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_NE(fenster.offen(FensterId::anmelden), nullptr)
        << "signed out, the request opens the accounts window";
    EXPECT_TRUE(fenster.offen(FensterId::anmelden)->isVisible());

    // Closed again, so the second key press, sent to the window opened first, has to bring it
    // back.
    fenster.offen(FensterId::anmelden)->close();
    QWidget* ueber = fenster.offen(FensterId::ueber);
    ueber->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(ueber));
    QTest::keyClick(ueber, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(fenster.offen(FensterId::anmelden)->isVisible());
    welt.ruhe(*modell);
}

// A picture is taken of visible windows, and the tray icon is excluded by its object name. The
// third widget is never shown.
TEST(AppStart, FensterbildOhneTraysymbol) {
    QWidget eigenes;
    eigenes.setWindowTitle("Über Quendira");
    eigenes.show();
    QWidget tray;  // Qt's tray icon window carries this name
    tray.setObjectName("QSystemTrayIconSys");
    tray.show();
    QWidget versteckt;
    EXPECT_TRUE(Fensterbild::abzubilden(eigenes));
    EXPECT_FALSE(Fensterbild::abzubilden(tray));
    EXPECT_FALSE(Fensterbild::abzubilden(versteckt));
}

TEST(AppStart, FensterbildNenntDieEigenenFensterknoepfe) {
    QWidget portal;
    portal.resize(900, 600);
    auto* leiste = new Ziehleiste(&portal);
    // Placed by hand, since there is no layout. The buttons are 24 wide: close starts at 900 - 6 -
    // 24 = 870, maximise 28 further left at 842, and both sit 2 below the top of the 28 high bar.
    leiste->setGeometry(0, 0, 900, 28);
    portal.show();
    EXPECT_EQ(Fensterbild::knoepfe(portal), "{{870, 2}, {24, 24}} bis {{842, 2}, {24, 24}}")
        << "close, then maximise";
    QWidget anderes;
    // Without a bar of its own a window has no buttons to name, and the text is empty.
    EXPECT_EQ(Fensterbild::knoepfe(anderes), "");
}

// Spaces and slashes become hyphens. The number is used just for an empty title.
TEST(AppStart, FensterbildNamen) {
    EXPECT_EQ(Fensterbild::name("Im Meeting", 1), "Im-Meeting");
    EXPECT_EQ(Fensterbild::name("", 42), "fenster42");
    EXPECT_EQ(Fensterbild::name("a/b c", 1), "a-b-c");
}

TEST(Einzelstart, ZweiterStartGibtWiederoeffnenWeiter) {
    ModellAufbau welt;  // a fresh folder as data root
    // A trailing slash names the same folder, so both spellings must lead to the same channel.
    EXPECT_EQ(Einzelstart::name(welt.wurzel()), Einzelstart::name(welt.wurzel() / ""));
    EXPECT_NE(Einzelstart::name(welt.wurzel()), Einzelstart::name(welt.wurzel() / "x"));
    EXPECT_FALSE(Einzelstart::weitergeben(welt.wurzel(), 200).geklappt) << "nobody listens yet";

    // A socket left by a killed instance: the next holder takes the name over.
    QLocalServer alt;
    // This server stays in scope, so its socket is still in place when the next holder starts
    // listening.
    ASSERT_TRUE(alt.listen(QString::fromStdString(Einzelstart::name(welt.wurzel()))));
    int wieder = 0;
    Einzelstart start(welt.wurzel(), [&] { ++wieder; });
    ASSERT_TRUE(start.lauscht());

    Einzelstart::Uebergabe ergebnis;
    // weitergeben blocks until it is answered, and the answer comes from this thread's event loop,
    // so the call needs a thread of its own.
    std::thread zweiter([&] { ergebnis = Einzelstart::weitergeben(welt.wurzel()); });
    while (wieder == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The result may be read only after the join, because the other thread writes it without a
    // lock.
    zweiter.join();
    EXPECT_TRUE(ergebnis.geklappt) << ergebnis.grund;
    EXPECT_EQ(wieder, 1);
}

namespace {

// Sets an environment variable for one test and restores it afterwards.
class Umgebung {
public:
    // nullopt removes the variable, which is not the same as setting it to empty. The name is kept
    // as a pointer, so it has to outlive the object, as a literal does.
    Umgebung(const char* name, std::optional<std::string> wert) : name_(name) {
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (const char* alt = std::getenv(name)) alt_ = alt;
        if (wert)
            ::setenv(name, wert->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~Umgebung() {
        if (alt_)
            ::setenv(name_, alt_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> alt_;
};

// Another local user who listens under the given socket path first; ends with the object.
class FremderLauscher {
public:
    // Forks a child that changes its user, listens on the path and reports one byte through a
    // pipe. The constructor returns once that byte is there, so bereit() is final; any failing
    // step leaves it false.
    explicit FremderLauscher(const std::string& pfad) {
        int meldung[2];
        if (::pipe(meldung) != 0) return;
        const pid_t elter = ::getpid();
        kind_ = ::fork();
        if (kind_ == 0) {
            ::close(meldung[0]);
            char ok = 0;
            sockaddr_un adresse{};
            adresse.sun_family = AF_UNIX;
            // The group goes first, because after giving up root the process could no longer
            // change it. The length test leaves room for the terminating zero that is copied as
            // well.
            if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0 &&
                pfad.size() < sizeof adresse.sun_path) {
                std::memcpy(adresse.sun_path, pfad.c_str(), pfad.size() + 1);
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                // Connecting to a socket file needs write permission, so mode 0777 lets anyone in
                // and leaves the owner as the one ground for a refusal.
                if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0 &&
                    ::chmod(pfad.c_str(), 0777) == 0 && ::listen(fd, 8) == 0)
                    ok = 1;
            }
            test::mitDemTestEnden(elter);  // after the change of user, which clears it
            (void)!::write(meldung[1], &ok, 1);
            // The child must not return, or it would go on running the tests a second time. It
            // holds the socket until it is killed.
            for (;;) ::pause();
        }
        ::close(meldung[1]);
        // The parent has closed its writing end, so if the child dies early the read returns 0
        // instead of blocking.
        char ok = 0;
        bereit_ = ::read(meldung[0], &ok, 1) == 1 && ok == 1;
        ::close(meldung[0]);
    }
    ~FremderLauscher() {
        // A failed fork leaves -1, and kill(-1) would signal every process it may reach. waitpid
        // then collects the child so that no zombie remains.
        if (kind_ > 0) {
            ::kill(kind_, SIGKILL);
            ::waitpid(kind_, nullptr, 0);
        }
    }
    bool bereit() const { return bereit_; }

private:
    pid_t kind_ = -1;
    bool bereit_ = false;
};

}  // namespace

// A runtime folder is used when it is absolute and closed to others. A folder with mode 0755, a
// relative path and a missing variable all lead to /tmp.
TEST(Einzelstart, DerKanalLiegtImEigenenLaufzeitordner) {
    ModellAufbau welt;
    const auto laufzeit = welt.wurzel() / "laufzeit";
    ASSERT_EQ(::mkdir(laufzeit.c_str(), 0700), 0);
    {
        Umgebung xdg("XDG_RUNTIME_DIR", laufzeit.string());
        EXPECT_EQ(std::filesystem::path(Einzelstart::name(welt.wurzel())).parent_path(), laufzeit);
    }
    // A runtime folder that others may enter is no private place.
    ASSERT_EQ(::chmod(laufzeit.c_str(), 0755), 0);
    for (std::optional<std::string> wert :
         {std::optional<std::string>(laufzeit.string()), std::optional<std::string>("relativ"),
          std::optional<std::string>()}) {
        Umgebung xdg("XDG_RUNTIME_DIR", wert);
        EXPECT_EQ(std::filesystem::path(Einzelstart::name(welt.wurzel())).parent_path(), "/tmp")
            << wert.value_or("-");
    }
}

TEST(Einzelstart, EinKanalEinesAnderenBenutzersBekommtNichts) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ModellAufbau welt;
    // Without a runtime folder the name lies in the shared /tmp, where anyone may take it first.
    Umgebung xdg("XDG_RUNTIME_DIR", std::nullopt);
    const auto kanal = Einzelstart::name(welt.wurzel());
    // Guards the setup: the foreign listener has to sit where the hand-over will look.
    ASSERT_EQ(kanal.rfind("/tmp/", 0), 0u);
    ::unlink(kanal.c_str());
    FremderLauscher fremder(kanal);
    ASSERT_TRUE(fremder.bereit());

    // (The running instance could not listen under the taken name; a user who is not root
    // cannot remove another user's file from /tmp.)
    const auto ergebnis = Einzelstart::weitergeben(welt.wurzel(), 500);
    // The channel accepts connections, yet the hand-over must fail because of its owner, and the
    // reason has to say so.
    EXPECT_FALSE(ergebnis.geklappt);
    EXPECT_NE(ergebnis.grund.find("gehört einem anderen Benutzer (uid 65534)"), std::string::npos)
        << ergebnis.grund;
    ::unlink(kanal.c_str());
}

TEST(Einzelstart, UebergabeUeberEinenLinkUndAnEinenSpaetenLauscher) {
    ModellAufbau welt;
    const auto link = welt.wurzel().parent_path() / (welt.wurzel().filename().string() + "-link");
    // The name is formed from the resolved path, so a start through the link finds the instance
    // running on the real folder.
    std::filesystem::create_directory_symlink(welt.wurzel(), link);
    EXPECT_EQ(Einzelstart::name(link), Einzelstart::name(welt.wurzel()));

    // The second start comes before the lock holder listens and keeps trying for a while.
    Einzelstart::Uebergabe ergebnis;
    // Atomic because this thread polls it while the other one is running; the result itself is
    // read after the join.
    std::atomic<bool> fertig = false;
    std::thread zweiter([&] {
        ergebnis = Einzelstart::weitergeben(link, 5000);
        fertig = true;
    });
    // Gives the second start time to find nobody listening and begin its retries.
    std::this_thread::sleep_for(300ms);
    int wieder = 0;
    Einzelstart start(welt.wurzel(), [&] { ++wieder; });
    ASSERT_TRUE(start.lauscht());
    // Waits for both sides, as the callback and the return of the second start can come in either
    // order. The limit exceeds the 5 s that the hand-over may take.
    test::bisWahrMitEreignissen([&] { return wieder > 0 && fertig; }, 10s);
    zweiter.join();
    EXPECT_TRUE(ergebnis.geklappt) << ergebnis.grund;
    EXPECT_EQ(wieder, 1);
    // Removes the link itself, not its target. It lies beside the test's folder, so it has to be
    // removed separately.
    std::filesystem::remove(link);
}
