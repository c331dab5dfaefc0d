/*
 * Drives a long-lived child process through its pipes: requests and answers in turn, a child that
 * exits before it has answered, cancelling through the runner, and a child that outlives its
 * runner. The child is a helper program whose arguments serve as its script, such as echo or
 * exit:5. A read that cannot be satisfied surfaces as LaufFehler with the child's exit code, a
 * failed write as std::system_error.
 */
#include "kit/geraet/DauerProzess.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "kit/geraet/KindHilfe.h"
#include "kit/geraet/Lauf.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

const fs::path& kind = test::kindProgramm;
using test::bytes;
using test::text;

}  // namespace

TEST(DauerProzess, ImWechsel) {
    Lauf lauf;
    auto p = lauf.dauerhaft(kind, {"echo"});
    EXPECT_EQ(p->p().name(), "kind");
    for (const std::string_view wort : {"eins", "zwei"}) {
        p->schreiben(bytes(wort));
        EXPECT_EQ(text(p->lesen(wort.size())), wort);
    }
    p->schliessen();
    EXPECT_EQ(p->p().warten(), 0);
}

TEST(DauerProzess, EndetVorDerAntwort) {
    Lauf lauf;
    // Standard error far beyond a pipe's capacity first: the child must not block on it.
    auto p = lauf.dauerhaft(kind, {"viel-err:1000000", "err:Modell kaputt\\n", "aus:ab", "exit:5"});
    try {
        // Asks for four bytes although the child writes only the two of "ab", so the read meets
        // the end of the output and reports the exit instead.
        p->lesen(4);
        ADD_FAILURE() << "kein Fehler";
    } catch (const LaufFehler& f) {
        EXPECT_EQ(f.fall(), LaufFehler::Fall::programm);
        EXPECT_EQ(f.name(), "kind");
        EXPECT_EQ(f.code(), 5);
        // Only the end of the error output is kept: "Modell kaputt" and its newline take 14 of the
        // 300 characters, and the flood before them fills the other 286.
        EXPECT_EQ(f.text().size(), 300u);
        EXPECT_TRUE(f.text().ends_with("eeeModell kaputt\n"));
        EXPECT_EQ(std::string(f.what()), "kind endete mit 5: " + f.text());
    }
    // Writing to the child that has gone fails with EPIPE and does not end this program.
    try {
        p->schreiben(bytes("noch etwas"));
        ADD_FAILURE() << "kein Schreibfehler";
    } catch (const std::system_error& f) {
        EXPECT_EQ(f.code().value(), EPIPE);
    }
}

TEST(DauerProzess, Abgebrochen) {
    Lauf lauf;
    auto p = lauf.dauerhaft(kind, {"haengen"});
    lauf.abbrechen();
    try {
        p->lesen(4);
        ADD_FAILURE() << "kein Fehler";
    } catch (const LaufFehler& f) {
        EXPECT_EQ(f.fall(), LaufFehler::Fall::programm);
        // A child ended by a signal reports 128 plus the signal number, and SIGTERM is 15.
        EXPECT_EQ(f.code(), 143);
    }
}

TEST(DauerProzess, AbgebrochenObwohlDasKindSigtermUebergeht) {
    Lauf lauf(std::chrono::milliseconds(200));
    auto p = lauf.dauerhaft(kind, {"taub", "aus:x", "haengen"});
    // Waiting for the x proves that the child already ignores SIGTERM; a cancel before that point
    // could still end it with 143.
    ASSERT_EQ(text(p->lesen(1)), "x");  // SIGTERM is ignored from here on
    lauf.abbrechen();
    // The read runs on its own thread so that the wait for it can be bounded. After 60 s the test
    // counts as failed and kills the child itself, which lets the read return; otherwise get()
    // would hang.
    auto code = std::async(std::launch::async, [&] {
        try {
            p->lesen(4);
        } catch (const LaufFehler& f) {
            return f.code();
        }
        return 0;
    });
    if (code.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "das Kind hängt nach SIGTERM";
        ::kill(p->p().pid(), SIGKILL);
    }
    EXPECT_EQ(code.get(), 128 + SIGKILL);
}

TEST(DauerProzess, UeberlebtSeinenLauf) {
    auto lauf = std::make_unique<Lauf>();
    auto p = lauf->dauerhaft(kind, {"echo"});
    lauf.reset();
    p->schreiben(bytes("x"));
    EXPECT_EQ(text(p->lesen(1)), "x");
    p.reset();  // closes and waits without its runner
}
