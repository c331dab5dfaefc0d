#include "platform/SecretSchluesselbund.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "gemeinsam/Kindprozess.h"
#include "gemeinsam/Mitschrift.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Warten.h"
#include "kit/Protokoll.h"
#include "kit/Tresor.h"

using namespace quendira;

namespace {

std::string eigenerDienst() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("quendira-test-") + info->name() + "-" + std::to_string(::getpid());
}

int sh(const std::string& befehl) {
    return std::system(("bash -c '" + befehl + "'").c_str());
}

// A Secret Service of the test's own, on a session bus of its own, so that the test may lock or
// stop it without touching the keyring that other tests share. The bus starts gnome-keyring again
// by itself (D-Bus activation) when it is asked for the Secret Service after `anhalten`.
class EigenerSchluesselring {
public:
    // `mitRing` false: the daemon runs without a login collection, as on a desktop that never
    // unlocked one at login.
    explicit EigenerSchluesselring(bool mitRing = true) {
        const std::string d = ordner_.pfad().string();
        const int rc =
            sh("set -e; D=" + d +
               "; mkdir -p $D/home $D/rt; chmod 700 $D/rt;"
               " export HOME=$D/home XDG_RUNTIME_DIR=$D/rt XDG_DATA_HOME=$D/home/.local/share;"
               " dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4"
               " 3>$D/bus.addr 4>$D/bus.pid;"
               " export DBUS_SESSION_BUS_ADDRESS=$(head -1 $D/bus.addr);" +
               (mitRing ? " printf geheim | gnome-keyring-daemon --unlock --components=secrets >/dev/null;"
                        : " gnome-keyring-daemon --start --components=secrets >/dev/null;") +
               " for i in $(seq 200); do dbus-send --session --print-reply --dest=org.freedesktop.DBus /"
               " org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q true"
               " && exit 0; sleep 0.05; done; exit 1");
        EXPECT_EQ(rc, 0);
        adresse_ = test::Testordner::lies(ordner_ / "bus.addr");
        adresse_ = adresse_.substr(0, adresse_.find('\n'));
        busPid_ = std::stoi(test::Testordner::lies(ordner_ / "bus.pid"));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", adresse_.c_str(), 1);
        ringPid_ = dienstPid();
    }
    ~EigenerSchluesselring() {
        if (int pid = dienstPid(); pid > 0) ::kill(pid, SIGTERM);
        if (busPid_ > 0) ::kill(busPid_, SIGTERM);
    }

    void sperren() {
        EXPECT_EQ(
            sh("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets"
               " org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login"
               " >/dev/null"),
            0);
    }

    // Ends the keyring daemon, as a logout or a crash of the desktop would.
    void anhalten() {
        ASSERT_GT(ringPid_, 0);
        test::anhalten(ringPid_, std::chrono::seconds(4));
        test::bisWahr([&] { return dienstPid() <= 0; }, std::chrono::seconds(4));
        ringPid_ = 0;
    }

private:
    int dienstPid() {
        const std::string datei = (ordner_ / "dienst.pid").string();
        sh("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
           "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null"
           " | awk \"/uint32/{print \\$2}\" >" +
           datei);
        const std::string text = test::Testordner::lies(datei);
        return text.empty() ? 0 : std::atoi(text.c_str());
    }

    test::Testordner ordner_;
    std::string adresse_;
    int busPid_ = 0;
    int ringPid_ = 0;
};

const Daten binaer = {0x00, 0xff, 0x10, 0x00, 0x7f, 0x80};

}  // namespace

TEST(SecretSchluesselbund, SchreibenLesenErsetzenLoeschen) {
    SecretSchluesselbund bund(eigenerDienst());
    SecretSchluesselbund fremd(eigenerDienst() + "-fremd");
    EXPECT_FALSE(bund.lies("konto"));
    EXPECT_FALSE(bund.vorhanden("konto"));
    ASSERT_TRUE(bund.schreibe("konto", binaer));
    EXPECT_EQ(bund.lies("konto"), binaer);
    EXPECT_TRUE(bund.vorhanden("konto"));
    EXPECT_FALSE(fremd.lies("konto"));
    EXPECT_FALSE(bund.lies("anderes konto"));

    ASSERT_TRUE(bund.schreibe("konto", alsDaten("neu")));
    EXPECT_EQ(bund.lies("konto"), alsDaten("neu"));
    bund.loesche("konto");
    EXPECT_FALSE(bund.lies("konto"));
    EXPECT_FALSE(bund.vorhanden("konto"));  // replaced, not added: one delete removed it
    bund.loesche("konto");
}

TEST(SecretSchluesselbund, PufferschluesselUeberDenEchtenDienst) {
    const std::string dienst = eigenerDienst();
    SecretSchluesselbund bund(dienst);
    const Tresor erster = Tresor::ausSchluesselbund(bund);
    SecretSchluesselbund wieder(dienst);
    EXPECT_EQ(Tresor::ausSchluesselbund(wieder).schluessel(), erster.schluessel());
    EXPECT_EQ(wieder.lies("ablage-schluessel"),
              Daten(erster.schluessel().begin(), erster.schluessel().end()));

    ASSERT_TRUE(bund.schreibe("ablage-schluessel", Daten(31, 1)));
    const Tresor neu = Tresor::ausSchluesselbund(bund);
    EXPECT_NE(neu.schluessel(), erster.schluessel());
    EXPECT_EQ(bund.lies("ablage-schluessel")->size(), 32u);
    bund.loesche("ablage-schluessel");
}

TEST(SecretSchluesselbund, GesperrteSammlungErsetztDenSchluesselNicht) {
    EigenerSchluesselring ring;
    SecretSchluesselbund bund(eigenerDienst());
    Tresor::ausSchluesselbund(bund);
    ring.sperren();
    EXPECT_FALSE(bund.liesOderNichts("ablage-schluessel"));
    EXPECT_TRUE(bund.vorhanden("ablage-schluessel"));
    EXPECT_THROW(Tresor::ausSchluesselbund(bund), TresorFehler);
    EXPECT_TRUE(bund.vorhanden("ablage-schluessel"));
}

TEST(SecretSchluesselbund, NeuGestarteterDienstMitGesperrtemRing) {
    EigenerSchluesselring ring;
    SecretSchluesselbund bund(eigenerDienst());
    Tresor::ausSchluesselbund(bund);
    ring.anhalten();
    // The first call may still go to the daemon that is gone; the bus then starts the keyring
    // again, and its login collection stays locked until the user unlocks it.
    EXPECT_THROW(Tresor::ausSchluesselbund(bund), TresorFehler);
    EXPECT_THROW(Tresor::ausSchluesselbund(bund), TresorFehler);
    EXPECT_TRUE(bund.vorhanden("ablage-schluessel"));
    EXPECT_FALSE(bund.schreibe("ablage-schluessel", binaer));
}

TEST(SecretSchluesselbund, OhneDienstIstEsEinFehlerKeinFehlendesElement) {
    test::Testordner ordner;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (ordner / "kein-bus").string()).c_str(), 1);
    test::Mitschrift mitschrift;
    SecretSchluesselbund bund(eigenerDienst());
    EXPECT_THROW(bund.lies("ablage-schluessel"), SchluesselbundFehler);
    EXPECT_THROW(bund.vorhanden("ablage-schluessel"), SchluesselbundFehler);
    EXPECT_FALSE(bund.liesOderNichts("token a|b"));
    EXPECT_NE(mitschrift.text().find("Schlüsselbund: Lesen von token a|b fehlgeschlagen"), std::string::npos);
    EXPECT_FALSE(bund.schreibe("ablage-schluessel", binaer));
    EXPECT_NE(mitschrift.text().find("Schlüsselbund: Schreiben von ablage-schluessel fehlgeschlagen ("),
              std::string::npos);
    EXPECT_THROW(Tresor::ausSchluesselbund(bund), TresorFehler);
    bund.loesche("ablage-schluessel");
}

// What the sign-in tells a user whose keychain did not keep the token: asked of the service itself.
TEST(SecretSchluesselbund, WoranEsFehltOhneDienstUndOhneStandardSammlung) {
    SecretSchluesselbund bund(eigenerDienst());
    {
        test::Testordner ordner;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (ordner / "kein-bus").string()).c_str(), 1);
        const auto grund = bund.woranEsFehlt();
        ASSERT_TRUE(grund);
        EXPECT_NE(grund->find("kein Schlüsselbund-Dienst"), std::string::npos) << *grund;
        EXPECT_NE(grund->find("sudo apt install gnome-keyring"), std::string::npos) << *grund;
    }
    {
        EigenerSchluesselring ohneRing(false);
        const auto grund = bund.woranEsFehlt();
        EXPECT_FALSE(bund.schreibe("konto", binaer));
        ASSERT_TRUE(grund);
        EXPECT_NE(grund->find("fehlt ein Standard-Schlüsselbund"), std::string::npos) << *grund;
    }
}

// libsecret keeps its connection to a bus that went away for a while, so the ready and the locked
// keyring run in a process of their own (ctest runs each test in one).
TEST(SecretSchluesselbund, WoranEsFehltBeiBereitemUndGesperrtemRing) {
    SecretSchluesselbund bund(eigenerDienst());
    {
        EigenerSchluesselring ring;
        EXPECT_FALSE(bund.woranEsFehlt());
        ring.sperren();
        const auto grund = bund.woranEsFehlt();
        ASSERT_TRUE(grund);
        EXPECT_NE(grund->find("gesperrt"), std::string::npos) << *grund;
    }
}

// First starts at the same moment, each a process of its own on the real Secret Service: all of
// them seal with one key, the one the keychain holds, whatever their data roots.
TEST(SecretSchluesselbund, GleichzeitigeErsteStartsTeilenEinenSchluessel) {
    constexpr int runden = 4;
    constexpr int starts = 4;
    for (int runde = 0; runde < runden; ++runde) {
        const std::string dienst = eigenerDienst() + "-" + std::to_string(runde);
        int los[2];
        int aus[2];
        ASSERT_EQ(::pipe2(los, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(aus, O_CLOEXEC), 0);
        std::vector<pid_t> kinder;
        const pid_t elter = ::getpid();
        for (int i = 0; i < starts; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                test::mitDemTestEnden(elter);
                ::dup2(los[0], STDIN_FILENO);
                ::dup2(aus[1], STDOUT_FILENO);
                ::execl(QUENDIRA_FAKES "/pufferschluessel", "pufferschluessel", dienst.c_str(),
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            kinder.push_back(pid);
        }
        ::close(los[0]);
        ::close(aus[1]);
        FILE* zeilen = ::fdopen(aus[0], "r");
        auto naechste = [&] {
            char puffer[128] = {};
            return std::fgets(puffer, sizeof puffer, zeilen) ? std::string(puffer) : std::string();
        };
        // All are connected to the service; closing the pipe starts them together.
        for (int i = 0; i < starts; ++i) EXPECT_EQ(naechste(), "bereit\n");
        ::close(los[1]);
        std::set<std::string> schluessel;
        for (std::string z = naechste(); !z.empty(); z = naechste())
            schluessel.insert(z.substr(0, z.size() - 1));
        std::fclose(zeilen);
        for (pid_t pid : kinder) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "runde " << runde;
        }
        SecretSchluesselbund bund(dienst);
        const auto gehalten = bund.lies("ablage-schluessel");
        ASSERT_TRUE(gehalten);
        std::string hex;
        for (auto byte : *gehalten) hex += fmt::format("{:02x}", byte);
        EXPECT_EQ(schluessel, std::set<std::string>{hex}) << "runde " << runde;
        bund.loesche("ablage-schluessel");
    }
}
