/*
 * Checks that a folder's lock has one holder at a time, between processes and inside one, and that
 * it ends with its holder. A forked child plays the rival or the holder and reports back by exit
 * code or by one byte through a pipe.
 */
#include "kit/Instanzsperre.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gemeinsam/Kindprozess.h"
#include "gemeinsam/Testordner.h"
#include "kit/Datei.h"

using namespace quendira;

namespace {

// Asks for the lock in a child process; its exit code says whether it got it (0) or not (1).
int kindVersucht(const std::filesystem::path& wurzel) {
    // Taken before the fork, since getpid in the child would give the child's own number.
    const pid_t elter = ::getpid();
    const pid_t kind = ::fork();
    if (kind == 0) {
        test::mitDemTestEnden(elter);
        try {
            ::_exit(Instanzsperre::nehmen(wurzel) ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ::waitpid(kind, &status, 0);
    // A child ended by a signal has no exit code; -1 matches neither expected answer.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Instanzsperre, ZweiterHalterWirdAbgewiesen) {
    test::Testordner ordner;
    {
        auto sperre = Instanzsperre::nehmen(ordner.pfad());
        ASSERT_TRUE(sperre);
        EXPECT_EQ(kindVersucht(ordner.pfad()), 1);
        EXPECT_FALSE(Instanzsperre::nehmen(ordner.pfad()));  // a second open in this process, too
        auto verschoben = std::move(*sperre);
        EXPECT_EQ(kindVersucht(ordner.pfad()), 1);
    }
    EXPECT_EQ(kindVersucht(ordner.pfad()), 0);
}

TEST(Instanzsperre, EndetMitDemProzessAuchBeimAbsturz) {
    test::Testordner ordner;
    int bereit[2];
    ASSERT_EQ(::pipe(bereit), 0);
    const pid_t elter = ::getpid();
    const pid_t halter = ::fork();
    if (halter == 0) {
        test::mitDemTestEnden(elter);
        ::close(bereit[0]);
        auto sperre = Instanzsperre::nehmen(ordner.pfad());
        const char ja = sperre ? '1' : '0';
        (void)!::write(bereit[1], &ja, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(bereit[1]);
    char antwort = 0;
    // Waits until the child has tried for the lock. With the parent's write end closed, a child
    // that died early gives 0 bytes, not a hang.
    ASSERT_EQ(::read(bereit[0], &antwort, 1), 1);
    ::close(bereit[0]);
    ASSERT_EQ(antwort, '1');
    EXPECT_FALSE(Instanzsperre::nehmen(ordner.pfad()));
    ::kill(halter, SIGKILL);
    ::waitpid(halter, nullptr, 0);
    // SIGKILL runs no destructor, so the end of the process must free the lock.
    EXPECT_TRUE(Instanzsperre::nehmen(ordner.pfad()));
}

TEST(Instanzsperre, UnbrauchbareWurzelIstEinFehler) {
    test::Testordner ordner;
    EXPECT_THROW(Instanzsperre::nehmen(ordner / "fehlt"), DateiFehler);
}
