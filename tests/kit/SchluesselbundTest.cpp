#include "kit/Schluesselbund.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "gemeinsam/EigenerProzess.h"

using namespace quendira;

// The service name is resolved once per process; each case runs in a process of its own.
TEST(Schluesselbund, DienstOhneUmgebungsvariable) {
    if (!test::imEigenenProzess()) return;
    ::unsetenv("QUENDIRA_SCHLUESSELBUND");
    EXPECT_EQ(Schluesselbund::dienst(), "com.lorvanth.quendira");
}

TEST(Schluesselbund, LeereUmgebungsvariableIstDerName) {
    if (!test::imEigenenProzess()) return;
    ::setenv("QUENDIRA_SCHLUESSELBUND", "", 1);
    EXPECT_EQ(Schluesselbund::dienst(), "");
    ::setenv("QUENDIRA_SCHLUESSELBUND", "anders", 1);
    EXPECT_EQ(Schluesselbund::dienst(), "");  // kept from the first use
}
