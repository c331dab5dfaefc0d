/*
 * Checks how a command line answers for a flag and for the word that follows it, first from a
 * plain list of strings, then from a copied argv.
 */
#include <gtest/gtest.h>

#include "app/Befehlszeile.h"

using namespace quendira;

TEST(Befehlszeile, WertNachDerErstenFlagge) {
    struct Fall {
        std::vector<std::string> args;
        std::optional<std::string> erwartet;
    };
    // The following word is taken as it stands, even if it is a flag itself; a flag at the very
    // end yields nothing, and of two equal flags the first wins.
    const std::vector<Fall> faelle = {
        {{"quendira", "--server", "https://a/"}, "https://a/"},
        {{"quendira", "--server"}, std::nullopt},
        {{"quendira", "--server", "https://a/", "--server", "https://b/"}, "https://a/"},
        {{"quendira", "--serverx", "https://a/"}, std::nullopt},
        {{"quendira", "--server", "--anmelden"}, "--anmelden"},
    };
    for (const auto& fall : faelle) {
        Befehlszeile zeile{fall.args};
        EXPECT_EQ(zeile.wert("--server"), fall.erwartet) << fall.args.size();
    }
}

TEST(Befehlszeile, KopiertArgv) {
    const char* argv[] = {"/usr/bin/quendira", "-platform", "offscreen", "--anmelden"};
    auto zeile = Befehlszeile::aus(4, argv);
    EXPECT_EQ(zeile.args.size(), 4u);
    EXPECT_EQ(zeile.args[0], "/usr/bin/quendira");
    EXPECT_TRUE(zeile.hat("--anmelden"));
    EXPECT_TRUE(zeile.hat("-platform"));
    EXPECT_FALSE(zeile.hat("--test-aufnahme"));
}
