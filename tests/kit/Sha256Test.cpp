#include "kit/Sha256.h"

#include <gtest/gtest.h>

#include <openssl/provider.h>

#include <cstdlib>
#include <string>

#include "gemeinsam/EigenerProzess.h"
#include "kit/Daten.h"

using namespace quendira;

TEST(Sha256, AlsKleineHexZiffern) {
    EXPECT_EQ(Sha256::hexVon(alsDaten("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256::hexVon({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Streamed in pieces of any size, the digest is that of the whole: the model file is read in
// 8 MiB blocks, the cache key is hashed in its parts.
TEST(Sha256, StueckweiseWieAufEinmal) {
    const std::string millionA(1'000'000, 'a');
    for (std::size_t stueck : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                               std::size_t{8192}, millionA.size()}) {
        Sha256 summe;
        for (std::size_t ab = 0; ab < millionA.size(); ab += stueck)
            summe.dazu(std::string_view(millionA).substr(ab, stueck));
        EXPECT_EQ(Sha256::hex(summe.ende()),
                  "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0")
            << stueck;
    }
    EXPECT_EQ(Sha256::hexVon(alsDaten(millionA)),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    Sha256 beendet;
    beendet.ende();
    EXPECT_THROW(beendet.dazu("mehr"), Sha256Fehler);
    EXPECT_THROW(beendet.ende(), Sha256Fehler);
}

// A library that has no SHA-256 to give (here: only the null provider loaded, as a process whose
// configuration activates none with the digest) refuses the first step; that must end in an
// error, not in a "digest" of an unwritten buffer that a model or chunk is then compared with.
TEST(Sha256, VerweigerteBibliothekWirftStattEinerSumme) {
    if (!test::imEigenenProzess()) return;
    ::setenv("OPENSSL_CONF", "/dev/null", 1);
    OSSL_PROVIDER* nichts = OSSL_PROVIDER_load(nullptr, "null");
    ASSERT_NE(nichts, nullptr);
    EXPECT_THROW(Sha256::hexVon(alsDaten("abc")), Sha256Fehler);
    EXPECT_THROW(Sha256 summe, Sha256Fehler);
    OSSL_PROVIDER_unload(nichts);
}
