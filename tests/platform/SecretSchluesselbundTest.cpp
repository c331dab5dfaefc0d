/*
 * Runs the keychain against a real Secret Service, together with the buffer key that Tresor keeps
 * in it under "ablage-schluessel". After plain reading and writing, the tests lock, restart and
 * freeze a keyring of their own, take the bus away, and let several processes start at once. One
 * rule runs through them: a keyring that cannot answer is an error, never a missing item. Tresor
 * creates a key where none is stored, so confusing the two would replace the key that existing
 * data is sealed with.
 */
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

#include "gemeinsam/EigenerSchluesselring.h"
#include "gemeinsam/Kindprozess.h"
#include "gemeinsam/Mitschrift.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Warten.h"
#include "kit/Protokoll.h"
#include "kit/Tresor.h"

using namespace quendira;
using quendira::test::EigenerSchluesselring;

namespace {

// Test name and process id keep tests and parallel runs off each other's items, as in
// "quendira-test-SchreibenLesenErsetzenLoeschen-4711". It must be called from inside a running
// test, since there is no current test info otherwise.
std::string eigenerDienst() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("quendira-test-") + info->name() + "-" + std::to_string(::getpid());
}

// Zero bytes at the start and in the middle, and 0xff, which is not valid UTF-8: handled as a C
// string, this value would come back empty.
const Daten binaer = {0x00, 0xff, 0x10, 0x00, 0x7f, 0x80};

}  // namespace

TEST(SecretSchluesselbund, SchreibenLesenErsetzenLoeschen) {
    SecretSchluesselbund bund(eigenerDienst());
    // Same account name under another service: items must be kept apart by service as well as by
    // account.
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
    // Deleting an item that is already gone must be harmless.
    bund.loesche("konto");
}

TEST(SecretSchluesselbund, PufferschluesselUeberDenEchtenDienst) {
    const std::string dienst = eigenerDienst();
    SecretSchluesselbund bund(dienst);
    const Tresor erster = Tresor::ausSchluesselbund(bund);
    // A second object on the same service name has to find the key the first one stored.
    SecretSchluesselbund wieder(dienst);
    EXPECT_EQ(Tresor::ausSchluesselbund(wieder).schluessel(), erster.schluessel());
    EXPECT_EQ(wieder.lies("ablage-schluessel"),
              Daten(erster.schluessel().begin(), erster.schluessel().end()));

    // One byte short of the 32 a key needs: the stored value is unusable, so a new key is made and
    // stored in its place.
    ASSERT_TRUE(bund.schreibe("ablage-schluessel", Daten(31, 1)));
    const Tresor neu = Tresor::ausSchluesselbund(bund);
    EXPECT_NE(neu.schluessel(), erster.schluessel());
    EXPECT_EQ(bund.lies("ablage-schluessel")->size(), 32u);
    bund.loesche("ablage-schluessel");
}

TEST(SecretSchluesselbund, GesperrteSammlungErsetztDenSchluesselNicht) {
    EigenerSchluesselring ring;
    SecretSchluesselbund bund(eigenerDienst());
    // Creates the key while the ring is still open; only the stored item matters here, not the
    // returned object.
    Tresor::ausSchluesselbund(bund);
    ring.sperren();
    // The value cannot be read while locked, but the item's existence can still be established.
    // That difference is what lets Tresor refuse instead of making a new key.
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

// A keyring that has hung (its daemon frozen: the bus still routes to it, nothing answers) holds a
// call for the time limit only, and it reads like a locked one: an error, never a missing item,
// so the buffer key is not replaced. Every later call fails at once until the keyring answers
// again, which a check in the background notices by itself.
TEST(SecretSchluesselbund, EinRingDerNichtAntwortetHaeltNurEinmalAuf) {
    using namespace std::chrono;
    EigenerSchluesselring ring;
    test::Mitschrift mitschrift;
    // A limit of one second keeps the test short; it reappears as "1000 ms" in the log line
    // expected below.
    SecretSchluesselbund bund(eigenerDienst(), seconds(1));
    const Tresor vorher = Tresor::ausSchluesselbund(bund);
    ASSERT_TRUE(bund.schreibe("token a|b", alsDaten("geheim")));
    ring.einfrieren();

    auto dauer = [](const auto& tat) {
        const auto anfang = steady_clock::now();
        tat();
        return duration_cast<milliseconds>(steady_clock::now() - anfang);
    };
    // The bound is far above the one-second limit to leave room for a busy machine; it only rules
    // out an endless wait.
    EXPECT_LT(dauer([&] { EXPECT_THROW(bund.lies("token a|b"), SchluesselbundFehler); }), seconds(10));
    EXPECT_NE(mitschrift.text().find("Schlüsselbund: keine Antwort in 1000 ms (Lesen von token a|b)"),
              std::string::npos)
        << mitschrift.text();
    // Six calls, each failing in its own way: an exception, an empty result, false, or nothing at
    // all for the delete. Waiting one second each would take about six seconds, so staying under
    // 500 ms shows that none of them waited.
    const auto danach = dauer([&] {
        EXPECT_THROW(bund.lies("token a|b"), SchluesselbundFehler);
        EXPECT_THROW(bund.vorhanden("ablage-schluessel"), SchluesselbundFehler);
        EXPECT_FALSE(bund.liesOderNichts("token a|b"));
        EXPECT_FALSE(bund.schreibe("token a|b", alsDaten("neu")));
        bund.loesche("token a|b");
        EXPECT_THROW(Tresor::ausSchluesselbund(bund), TresorFehler);
    });
    EXPECT_LT(danach, milliseconds(500)) << "the calls waited for the hung keyring again";

    ring.weiter();
    // An empty result compares unequal, so polling goes on until the keyring answers. The value
    // must still be "geheim": the write of "neu" that was refused meanwhile must not take effect
    // later.
    EXPECT_TRUE(test::bisWahr([&] { return bund.liesOderNichts("token a|b") == alsDaten("geheim"); },
                              seconds(60), milliseconds(100)))
        << mitschrift.text();
    EXPECT_NE(mitschrift.text().find("Schlüsselbund: antwortet wieder"), std::string::npos);
    EXPECT_EQ(Tresor::ausSchluesselbund(bund).schluessel(), vorher.schluessel());
}

TEST(SecretSchluesselbund, OhneDienstIstEsEinFehlerKeinFehlendesElement) {
    // The bus address points into a fresh folder where no socket exists, so connecting fails.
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

// First starts at the same moment, each a process of its own on the real Secret Service: all of
// them seal with one key, the one the keychain holds, whatever their data roots.
TEST(SecretSchluesselbund, GleichzeitigeErsteStartsTeilenEinenSchluessel) {
    // Whether the starts really collide depends on timing, so the race is run several times.
    constexpr int runden = 4;
    constexpr int starts = 4;
    for (int runde = 0; runde < runden; ++runde) {
        // A new service name each round, so that every round begins without a stored key.
        const std::string dienst = eigenerDienst() + "-" + std::to_string(runde);
        // The children wait on "los" for the start signal and write their lines to "aus".
        int los[2];
        int aus[2];
        // Close-on-exec keeps stray pipe ends out of the started programs. A child still holding
        // the write end of "los" would prevent the end of file that serves as the signal. The
        // copies made by dup2 do not inherit the flag and survive the exec.
        ASSERT_EQ(::pipe2(los, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(aus, O_CLOEXEC), 0);
        std::vector<pid_t> kinder;
        // Taken before the fork, because the child would get its own id from this call.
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
        // Returns one line with its newline, or an empty string at end of file. A key of 32 bytes
        // is 64 hex digits, which fits the buffer.
        auto naechste = [&] {
            char puffer[128] = {};
            return std::fgets(puffer, sizeof puffer, zeilen) ? std::string(puffer) : std::string();
        };
        // All are connected to the service; closing the pipe starts them together.
        for (int i = 0; i < starts; ++i) EXPECT_EQ(naechste(), "bereit\n");
        ::close(los[1]);
        // Equal keys collapse into one entry, so a second entry means that two processes
        // disagreed.
        std::set<std::string> schluessel;
        // Ends when the last child has closed its output, since the parent no longer holds the
        // write end.
        for (std::string z = naechste(); !z.empty(); z = naechste())
            schluessel.insert(z.substr(0, z.size() - 1));
        std::fclose(zeilen);
        for (pid_t pid : kinder) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            // A failed exec shows up here as exit status 127.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "runde " << runde;
        }
        SecretSchluesselbund bund(dienst);
        const auto gehalten = bund.lies("ablage-schluessel");
        ASSERT_TRUE(gehalten);
        std::string hex;
        for (auto byte : *gehalten) hex += fmt::format("{:02x}", byte);
        // Compares with what the keychain holds, not just among the children: they could agree on
        // a key that was never stored.
        EXPECT_EQ(schluessel, std::set<std::string>{hex}) << "runde " << runde;
        bund.loesche("ablage-schluessel");
    }
}
