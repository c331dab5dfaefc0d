#pragma once

namespace quendira::test {

// For a test of what a process resolves once and keeps (the data root, and the log file below
// it): in a test program that runs many tests in one process, an earlier test has fixed it
// already, and what the test sets in the environment would reach the tests after it. Called
// first in such a test, it runs that test once more as a program of its own, unless this
// process runs no other test anyway. True where the test goes on with its checks;
// false in the calling process, which has then checked that the test passed there and reports
// the other program's output when it did not.
//
//   TEST(Ablageort, ...) {
//       if (!test::imEigenenProzess()) return;
//       ...
//   }
bool imEigenenProzess();

}  // namespace quendira::test
