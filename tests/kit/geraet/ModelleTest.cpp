/*
 * Checks how models are described in the catalogue, found on disk and downloaded, the downloads
 * running over HTTP against a local test service and with real files. A download test builds a
 * Laden, which points QUENDIRA_MODELLE at a folder of its own, offers generated content through
 * the service and gets back the matching catalogue entry. After the run it compares the finished
 * file, the part file beside it and the requests the service recorded. The environment variables
 * and the catalogue belong to the whole process, so a test sets up the ones it relies on before it
 * calls Modelle or the loader.
 */
#include "kit/geraet/Modelle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gemeinsam/Mitschrift.h"
#include "gemeinsam/Testdienst.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Umaske.h"
#include "kit/Datei.h"

using namespace quendira;
using test::Testdienst;
using test::Testordner;
namespace fs = std::filesystem;

namespace {

// Gives the digest as the catalogue wants it: 64 hex digits in lower case, the high half of each
// byte first, so 0x1f becomes "1f". Upper case would be refused by the loader as no valid digest.
std::string sha(const std::string& daten) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(daten.data()), daten.size(), d);
    std::string text;
    static constexpr char z[] = "0123456789abcdef";
    for (unsigned char b : d) {
        text += z[b >> 4];
        text += z[b & 15];
    }
    return text;
}

// Makes content that depends only on length and seed, so a test can build the expected bytes again
// instead of keeping them. A shorter result is a prefix of a longer one with the same seed. The
// bytes step by 138 modulo 251 and repeat after 251, so with seed 'a' the first offsets are 0,
// 138, 25; a part joined at the wrong place therefore shows up in nearly every case.
std::string inhalt(std::size_t n, char saat) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char(saat + (i * 7919) % 251);
    return s;
}

// A download test: its own model folder, its own test service with small models.
struct Laden {
    Testordner ordner;
    Testdienst dienst;
    // Only the path is set. The folder does not exist yet, so the loader has to make it unless
    // teilSchreiben did.
    Laden() { ::setenv("QUENDIRA_MODELLE", (ordner / "modelle").c_str(), 1); }

    // Puts the data on the service and returns an entry whose size and digest fit it. The entry
    // has no source of its own, so the loader asks the service. Tests that need a mismatch change
    // their copy of the entry afterwards.
    Modell anbieten(const std::string& datei, const std::string& daten) {
        dienst.modell(datei, daten);
        return Modell{datei, std::int64_t(daten.size()), sha(daten), std::nullopt, "Test"};
    }
    fs::path pfad(const Modell& m) const { return ordner / "modelle" / m.datei; }
    // The loader collects a download under this name and moves it to pfad only when it is complete
    // and verified.
    fs::path teil(const Modell& m) const { return ordner / "modelle" / (m.datei + ".teil"); }
    // Leaves a part file as an interrupted run would. The stream is a temporary, so it is flushed
    // and closed at the end of the statement, before a loader reads the file.
    void teilSchreiben(const Modell& m, const std::string& daten) const {
        fs::create_directories(ordner / "modelle");
        std::ofstream(teil(m), std::ios::binary) << daten;
    }
    // Keeps the recorded order, so the front is the first download request and the back the
    // latest. Requests to other paths are left out of the count.
    std::vector<nlohmann::json> modellAnfragen() const {
        std::vector<nlohmann::json> liste;
        for (const auto& a : dienst.anfragen()) {
            if (a["ziel"].get<std::string>().find("/api/v1/modelle/") != std::string::npos)
                liste.push_back(a);
        }
        return liste;
    }
};

// Runs the action and returns the case of the ModellFehler it throws, with its text on request.
// Exceptions of another type pass through to the test framework.
ModellFehler::Fall fallVon(const std::function<void()>& tat, std::string* text = nullptr) {
    try {
        tat();
    } catch (const ModellFehler& f) {
        if (text) *text = f.what();
        return f.fall();
    }
    ADD_FAILURE() << "kein ModellFehler";
    // Only there because a value is needed. The failure recorded above fails the test even where
    // netz is the expected case.
    return ModellFehler::Fall::netz;
}

}  // namespace

TEST(Modelle, VorhandenHeisstGenauDieGroesse) {
    Testordner ordner;
    ::setenv("QUENDIRA_MODELLE", ordner.pfad().c_str(), 1);
    EXPECT_EQ(Modelle::ordner(), ordner.pfad());
    Modell m{"m.bin", 10, "", std::nullopt, "Test"};
    EXPECT_FALSE(Modelle::vorhanden(m));
    ordner.schreibe("m.bin", std::string(10, 'x'));  // content wrong, size right: present
    EXPECT_TRUE(Modelle::vorhanden(m));
    fs::create_symlink(ordner / "m.bin", ordner / "verweis.bin");
    // A link is followed: the 10 bytes of its target count, not the size of the link.
    EXPECT_TRUE(Modelle::vorhanden(Modell{"verweis.bin", 10, "", std::nullopt, ""}));
    for (std::int64_t falsch : {9, 11}) {
        // One byte less or more is enough to count as missing.
        EXPECT_FALSE(Modelle::vorhanden(Modell{"m.bin", falsch, "", std::nullopt, ""}));
    }

    Modelle::setzeKatalog({m, Modell{"v.bin", 3, "", std::nullopt, ""},
                           Modell{"c.onnx", 4, "", "https://x/c.onnx", ""},
                           Modell{"l.bin", 5, "", std::nullopt, ""}});
    // 3 + 4: m.bin is present with its 10 bytes, and the live model's 5 are not part of this sum.
    EXPECT_EQ(Modelle::fehlendBytes(), 7);
    ASSERT_FALSE(Modelle::fuerLive().empty());
    EXPECT_EQ(Modelle::fuerLive().front().datei, "l.bin");
    ::setenv("QUENDIRA_MODELLE", "", 1);
    // An empty variable counts as not set; the default folder is used instead of an empty path.
    EXPECT_EQ(Modelle::ordner().filename(), "modelle");
}

TEST(Modelle, EingebauterKatalogSindDieVeroeffentlichtenDateien) {
    // Read by the reader that checks the setting, from an empty base: all four must be named and valid.
    const auto k = Modelle::katalogAusJson(Modelle::eingebauterKatalog(), Modelle::Katalog{});
    // The catalogue exists as text and as values in the code; a change to one has to be made in
    // the other.
    EXPECT_EQ(k, Modelle::standardKatalog());
    const std::string sprecher = "3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx";
    EXPECT_EQ(k.whisper, (Modell{"ggml-large-v3.bin", 3095033483,
                                 "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2",
                                 std::nullopt, "Spracherkennung"}));
    EXPECT_EQ(k.vad, (Modell{"ggml-silero-v5.1.2.bin", 885098,
                             "29940d98d42b91fbd05ce489f3ecf7c72f0a42f027e4875919a28fb4c04ea2cf", std::nullopt,
                             "Spracherkennung"}));
    EXPECT_EQ(k.campp,
              (Modell{sprecher, 28281164, "aa3cfc16963a10586a9393f5035d6d6b57e98d358b347f80c2a30bf4f00ceba2",
                      "https://github.com/k2-fsa/sherpa-onnx/releases/download/speaker-recongition-models/" +
                          sprecher,
                      "Sprechertrennung"}));
    EXPECT_EQ(k.live, (Modell{"ggml-small.bin", 487601967,
                              "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b",
                              std::nullopt, "Live-Transkript"}));

    // Nothing there yet: the three models of a recording are missing, 3.1 GB in all.
    Testordner ordner;
    ::setenv("QUENDIRA_MODELLE", ordner.pfad().c_str(), 1);
    // The catalogue is global, so the present one is kept and put back at the end.
    const auto vorher = Modelle::katalog();
    Modelle::setzeKatalog(k);
    // The live model's 487601967 bytes are left out here too.
    EXPECT_EQ(Modelle::fehlendBytes(), 3095033483 + 885098 + 28281164);
    // The sum is 3124199745 bytes.
    EXPECT_EQ(Modelle::groesseText(Modelle::fehlendBytes()), "3,12 GB");
    // The published size counts the speaker model as present.
    fs::create_directories(ordner.pfad());
    // Growing the empty file gives it the full size without writing 28 MB. The zeros do not match
    // the digest, which shows that presence is not a check of the content.
    fs::resize_file(ordner.schreibe(sprecher, ""), 28281164);
    EXPECT_TRUE(Modelle::vorhanden(k.campp));
    Modelle::setzeKatalog(vorher);
    ::unsetenv("QUENDIRA_MODELLE");
}

TEST(Modelle, KatalogAusJsonErsetztNurGenannteModelle) {
    const auto basis = Modelle::standardKatalog();
    const std::string digest(64, 'a');
    auto k = Modelle::katalogAusJson(R"({"whisper":{"datei":"w.bin","bytes":12,"sha256":")" + digest +
                                         R"("},"campp":{"datei":"s.onnx","bytes":3,"sha256":")" + digest +
                                         R"(","quelle":"http://127.0.0.1:9/s.onnx","zweck":"Test"}})",
                                     basis);
    // The JSON names no purpose for this model, so the base's text stays; the other fields come
    // from the JSON.
    EXPECT_EQ(k.whisper, (Modell{"w.bin", 12, digest, std::nullopt, basis.whisper.zweck}));
    // A source over plain http is accepted here because it is on the loopback address.
    EXPECT_EQ(k.campp, (Modell{"s.onnx", 3, digest, "http://127.0.0.1:9/s.onnx", "Test"}));
    EXPECT_EQ(k.vad, basis.vad);
    EXPECT_EQ(k.live, basis.live);
}

TEST(Modelle, KatalogAusJsonLehntAb) {
    const auto basis = Modelle::standardKatalog();
    // Valid size and digest, so that an entry using it is refused for its one other flaw.
    const std::string gut = R"("bytes":1,"sha256":")" + std::string(64, 'a') + "\"";
    for (const std::string& text : {
             std::string("[]"),
             std::string("kein json"),
             R"({"gross":{"datei":"g.bin",)" + gut + "}}",                       // unknown model
             std::string(R"({"vad":{"datei":"v.bin","bytes":1}})"),              // digest missing
             std::string(R"({"vad":{"datei":"v.bin","bytes":1,"sha256":""}})"),  // digest empty
             R"({"vad":{"datei":"../v.bin",)" + gut + "}}",                      // leaves the model folder
             R"({"vad":{"datei":".versteckt",)" + gut + "}}",
             std::string(R"({"vad":{"datei":"v.bin","bytes":0,"sha256":""}})"),
             std::string(R"({"vad":{"datei":"v.bin","bytes":1.5,"sha256":""}})"),
             std::string(R"({"vad":{"datei":"v.bin","bytes":1,"sha256":"ABC"}})"),
             R"({"vad":{"datei":"v.bin",)" + gut +
                 R"(,"quelle":"http://beispiel.de/v.bin"}})",  // token in the clear
             std::string(R"({"vad":"v.bin"})"),
         }) {
        EXPECT_THROW(Modelle::katalogAusJson(text, basis), std::runtime_error) << text;
    }
    // The text names the entry and the file.
    try {
        Modelle::katalogAusJson(R"({"vad":{"datei":"v.bin","bytes":1,"sha256":""}})", basis);
        ADD_FAILURE() << "angenommen";
    } catch (const std::runtime_error& f) {
        // The key in the JSON comes first, then the file, then the reason, so a user can find the
        // entry to correct.
        EXPECT_STREQ(f.what(), "Modell \"vad\": v.bin: Prüfsumme fehlt");
    }
}

TEST(Modelle, KatalogAusUmgebung) {
    Testordner ordner;
    const auto vorher = Modelle::katalog();
    ::setenv("QUENDIRA_MODELLKATALOG", (ordner / "fehlt.json").c_str(), 1);
    // The result is the error text, or nothing on success. A file that cannot be read leaves the
    // current catalogue as it was.
    auto fehler = Modelle::katalogAusUmgebung();
    ASSERT_TRUE(fehler);
    EXPECT_EQ(Modelle::katalog(), vorher) << *fehler;

    ::setenv("QUENDIRA_MODELLKATALOG",
             ordner
                 .schreibe("k.json", R"({"vad":{"datei":"v.bin","bytes":7,"sha256":")" +
                                         std::string(64, 'b') + R"("}})")
                 .c_str(),
             1);
    EXPECT_FALSE(Modelle::katalogAusUmgebung());
    EXPECT_EQ(Modelle::vad().bytes, 7);
    // The file is laid over the current catalogue: only vad was named, so whisper stays.
    EXPECT_EQ(Modelle::whisper(), vorher.whisper);
    ::unsetenv("QUENDIRA_MODELLKATALOG");
    Modelle::setzeKatalog(vorher);
}

// Units are steps of 1000, not 1024, with a decimal comma. KB has no decimals and MB one, while GB
// can have two.
TEST(Modelle, GroesseText) {
    EXPECT_EQ(Modelle::groesseText(0), "0 Byte");
    EXPECT_EQ(Modelle::groesseText(999), "999 Byte");
    EXPECT_EQ(Modelle::groesseText(885098), "885 KB");
    EXPECT_EQ(Modelle::groesseText(28281164), "28,3 MB");
    EXPECT_EQ(Modelle::groesseText(487601967), "487,6 MB");
    // 3.095 rounds to 3,10 and the trailing zero is dropped.
    EXPECT_EQ(Modelle::groesseText(3095033483), "3,1 GB");
    // 999.999 KB would round to 1000 KB, so the next unit is used.
    EXPECT_EQ(Modelle::groesseText(999999), "1 MB");
}

TEST(ModellLader, FrischMitTokenUndFortschritt) {
    Laden t;
    const auto a = t.anbieten("a.bin", inhalt(3'000'000, 'a'));
    const auto b = t.anbieten("b.bin", inhalt(1000, 'b'));
    std::vector<std::pair<std::int64_t, std::int64_t>> stand;
    test::Mitschrift mitschrift;
    ModellLader lader(t.dienst.basis(), "token-u1");
    lader.laden({a, b}, [&](std::int64_t n, std::int64_t g) { stand.emplace_back(n, g); });
    EXPECT_EQ(Testordner::lies(t.pfad(a)), inhalt(3'000'000, 'a'));
    EXPECT_EQ(Testordner::lies(t.pfad(b)), inhalt(1000, 'b'));
    EXPECT_FALSE(fs::exists(t.teil(a)));
    ASSERT_FALSE(stand.empty());
    // Both numbers cover the whole list, not the current file: 3,000,000 + 1,000.
    EXPECT_EQ(stand.back(), (std::pair<std::int64_t, std::int64_t>{3'001'000, 3'001'000}));
    // The count must not fall back, not even where the second model begins.
    for (std::size_t i = 1; i < stand.size(); ++i) {
        EXPECT_GE(stand[i].first, stand[i - 1].first);
    }
    EXPECT_THAT(mitschrift.zeilen(), ::testing::Contains("Modell geladen: a.bin (3 MB)"));
    const auto anfragen = t.modellAnfragen();
    ASSERT_EQ(anfragen.size(), 2u);
    EXPECT_EQ(Testdienst::kopf(anfragen[0], "Authorization"), "Bearer token-u1");
    // Without a part file the whole model is asked for, with no Range header.
    EXPECT_EQ(Testdienst::kopf(anfragen[0], "Range"), std::nullopt);

    // Present models cause no request; an empty list returns at once after making the folder.
    lader.laden({a, b});
    lader.laden({});
    EXPECT_EQ(t.modellAnfragen().size(), 2u);
}

TEST(ModellLader, ZweitesModellBeginntBeiDerVollenGroesseDesErsten) {
    Laden t;
    auto a = t.anbieten("a.bin", inhalt(500, 'a'));
    const auto b = t.anbieten("b.bin", inhalt(800, 'b'));
    // A true prefix of the content, so that the joined file passes the digest check.
    t.teilSchreiben(a, inhalt(500, 'a').substr(0, 200));
    std::vector<std::int64_t> stand;
    ModellLader(t.dienst.basis(), std::nullopt).laden({a, b}, [&](std::int64_t n, std::int64_t) {
        stand.push_back(n);
    });
    ASSERT_GE(stand.size(), 2u);
    EXPECT_EQ(stand.front(), 500);  // the part file's 200 plus the rest
    // 500 + 800. If the 200 bytes already on disk were not counted, the reports would begin at 300
    // and end at 1100.
    EXPECT_EQ(stand.back(), 1300);
    const auto anfragen = t.modellAnfragen();
    ASSERT_FALSE(anfragen.empty());
    EXPECT_EQ(Testdienst::kopf(anfragen[0], "Range"), "bytes=200-");
    EXPECT_EQ(Testdienst::kopf(anfragen[0], "Authorization"), std::nullopt);  // no token, no header
}

TEST(ModellLader, FortsetzenNachAbgerissenerVerbindung) {
    Laden t;
    const std::string daten = inhalt(2'000'000, 'm');
    const auto m = t.anbieten("m.bin", daten);
    // The service breaks off the answer after 700000 bytes, but only once, so the second run gets
    // through.
    t.dienst.fehler({{"pfad", "/api/v1/modelle/"}, {"abbrechenNachBytes", 700000}, {"anzahl", 1}});
    ModellLader lader(t.dienst.basis(), "token-u1");
    EXPECT_EQ(fallVon([&] { lader.laden({m}); }), ModellFehler::Fall::netz);
    // How much was written before the break depends on the connection, so the size is read from
    // the file and not taken to be 700000.
    const auto teilGroesse = fs::file_size(t.teil(m));
    EXPECT_GT(teilGroesse, 0u);
    EXPECT_LT(teilGroesse, daten.size());
    // After a network error the same loader can be used again, unlike after a cancellation.
    lader.laden({m});
    EXPECT_EQ(Testordner::lies(t.pfad(m)), daten);
    const auto anfragen = t.modellAnfragen();
    ASSERT_FALSE(anfragen.empty());
    EXPECT_EQ(Testdienst::kopf(anfragen.back(), "Range"), "bytes=" + std::to_string(teilGroesse) + "-");
}

TEST(ModellLader, ZweihundertOhneBereichUndFalscherBereich) {
    Laden t;
    const std::string daten = inhalt(5000, 'z');
    const auto m = t.anbieten("z.bin", daten);
    // The server ignores the range and sends everything: the part file starts again from 0.
    t.teilSchreiben(m, std::string(1200, '?'));
    t.dienst.einstellen({{"bereicheIgnorieren", true}});
    std::vector<std::int64_t> stand;
    ModellLader(t.dienst.basis(), std::nullopt).laden({m}, [&](std::int64_t n, std::int64_t) {
        stand.push_back(n);
    });
    EXPECT_EQ(Testordner::lies(t.pfad(m)), daten);
    ASSERT_FALSE(stand.empty());
    // If the discarded 1200 bytes still counted, the reports could rise to 6200.
    EXPECT_LE(stand.front(), 5000);
    t.dienst.einstellen({{"bereicheIgnorieren", false}});

    // A 206 whose range does not start at the part file's end: start over instead of gluing.
    const auto n = t.anbieten("n.bin", daten);
    // Unlike above, this part file is right, so the loader has good reason to ask for the rest
    // from 1000.
    t.teilSchreiben(n, daten.substr(0, 1000));
    // One faked answer: the status fits the request, but the range begins at 0 and not at 1000.
    // Appending its ten bytes would spoil the file.
    t.dienst.fehler({{"pfad", "/api/v1/modelle/n.bin"},
                     {"status", 206},
                     {"koerper", "zehn Bytes"},
                     {"kopf", {{"Content-Range", "bytes 0-9/5000"}}},
                     {"anzahl", 1}});
    ModellLader(t.dienst.basis(), std::nullopt).laden({n});
    EXPECT_EQ(Testordner::lies(t.pfad(n)), daten);
    const auto anfragen = t.modellAnfragen();
    ASSERT_GE(anfragen.size(), 2u);
    // Both requests come from the one call to laden: the refused range is followed at once by a
    // request for the whole file.
    EXPECT_EQ(Testdienst::kopf(anfragen[anfragen.size() - 2], "Range"), "bytes=1000-");
    EXPECT_EQ(Testdienst::kopf(anfragen.back(), "Range"), std::nullopt);
}

TEST(ModellLader, ServerfehlerBehaltenDieTeildatei) {
    Laden t;
    auto m = t.anbieten("k.bin", inhalt(100, 'k'));
    m.bytes = 200;  // the part file holds more than the server has: 416
    // The loader asks from byte 150, but the service has only 100, so the range cannot be met. The
    // entry's 200 bytes keep the part file from looking complete.
    t.teilSchreiben(m, inhalt(150, 'k'));
    ModellLader lader(t.dienst.basis(), "token-u1");
    std::string text;
    EXPECT_EQ(fallVon([&] { lader.laden({m}); }, &text), ModellFehler::Fall::http);
    EXPECT_EQ(text, "Modell k.bin: Server 416");
    // The 150 bytes stay for a later run; an error answer must not be written into the part file.
    EXPECT_EQ(fs::file_size(t.teil(m)), 150u);

    const Modell fehlt{"fehlt.bin", 10, sha("zehn Bytes"), std::nullopt, ""};
    EXPECT_EQ(fallVon([&] { lader.laden({fehlt}); }, &text), ModellFehler::Fall::http);
    EXPECT_EQ(text, "Modell fehlt.bin: Server 404");
    // A 404 leaves a part file too, so its presence alone does not say how much of a model has
    // arrived.
    EXPECT_TRUE(fs::exists(t.teil(fehlt)));
}

TEST(ModellLader, OhneGueltigePruefsummeKeineAnfrage) {
    Laden t;
    const auto gut = t.anbieten("gut.bin", inhalt(1000, 'g'));
    // Empty, upper case, one digit short, and no hex at all.
    for (const std::string& summe :
         {std::string(), std::string(64, 'A'), std::string(63, 'a'), std::string("kaputt")}) {
        SCOPED_TRACE(summe);
        auto ohne = t.anbieten("ohne.bin", inhalt(2000, 'o'));
        ohne.sha256 = summe;
        std::string text;
        // Refused as a whole, also the valid model before it: nothing of the run is fetched.
        EXPECT_EQ(fallVon(
                      [&] {
                          ModellLader(t.dienst.basis(), "token-u1").laden({gut, ohne});
                      },
                      &text),
                  ModellFehler::Fall::ohnePruefsumme);
        EXPECT_EQ(text, "Modell ohne.bin: keine gültige Prüfsumme im Katalog, wird nicht geladen");
        // The digests of the whole list are checked before the first request, otherwise gut.bin
        // would have been asked for.
        EXPECT_TRUE(t.modellAnfragen().empty());
        EXPECT_FALSE(fs::exists(t.teil(ohne)));
        EXPECT_FALSE(fs::exists(t.pfad(gut)));
    }
}

TEST(ModellLader, AbbrechenUndFortsetzen) {
    Laden t;
    const std::string daten = inhalt(4'000'000, 'c');
    const auto m = t.anbieten("c.bin", daten);
    ModellLader lader(t.dienst.basis(), std::nullopt);
    // The loader is cancelled from inside its own progress report, while data is still arriving.
    // The 4 MB are there so that the first report comes well before the end, which the size checks
    // below rely on.
    EXPECT_EQ(fallVon([&] { lader.laden({m}, [&](std::int64_t, std::int64_t) { lader.abbrechen(); }); }),
              ModellFehler::Fall::abgebrochen);
    // Cancelling keeps what has arrived; the new loader below continues from it.
    const auto teilGroesse = fs::file_size(t.teil(m));
    EXPECT_GT(teilGroesse, 0u);
    EXPECT_LT(teilGroesse, daten.size());
    // A cancelled loader stays cancelled; the next run takes a new one and resumes.
    EXPECT_EQ(fallVon([&] { lader.laden({m}); }), ModellFehler::Fall::abgebrochen);
    ModellLader(t.dienst.basis(), std::nullopt).laden({m});
    EXPECT_EQ(Testordner::lies(t.pfad(m)), daten);
}

TEST(ModellLader, PruefsummeUndFertigeTeildatei) {
    Laden t;
    const std::string daten = inhalt(3000, 'p');
    auto m = t.anbieten("p.bin", daten);
    // A complete part file is verified without any request and moved into place.
    t.teilSchreiben(m, daten);
    ModellLader(t.dienst.basis(), std::nullopt).laden({m});
    EXPECT_EQ(Testordner::lies(t.pfad(m)), daten);
    EXPECT_TRUE(t.modellAnfragen().empty());

    // A wrong digest deletes the part file and leaves the file in place alone.
    t.teilSchreiben(m, daten);
    // These 3 bytes are not the 3000 of the entry, so the model counts as missing and the loader
    // goes on to the part file instead of returning at once.
    std::ofstream(t.pfad(m), std::ios::binary) << "alt";
    // A well-formed digest of other content: it passes the check before the run and fails only
    // when compared with the file.
    m.sha256 = sha("anders");
    std::string text;
    EXPECT_EQ(fallVon([&] { ModellLader(t.dienst.basis(), std::nullopt).laden({m}); }, &text),
              ModellFehler::Fall::pruefsumme);
    EXPECT_EQ(text, "Modell p.bin: Prüfsumme stimmt nicht, Datei verworfen");
    EXPECT_FALSE(fs::exists(t.teil(m)));
    EXPECT_EQ(Testordner::lies(t.pfad(m)), "alt");
}

TEST(ModellLader, SchreibfehlerBeendetDasLaden) {
    Laden t;
    const auto m = t.anbieten("s.bin", inhalt(100000, 's'));
    fs::create_directories(t.ordner / "modelle");
    // On Linux each write to /dev/full fails as if the disk were full. Through the link the part
    // file opens normally and the error comes only when the loader writes.
    fs::create_symlink("/dev/full", t.teil(m));
    // A disk error is not a ModellFehler, so callers of laden have to expect both types.
    EXPECT_THROW(ModellLader(t.dienst.basis(), std::nullopt).laden({m}), DateiFehler);
    EXPECT_FALSE(fs::exists(t.pfad(m)));
}

TEST(ModellLader, TokenUndUmleitungen) {
    // The token may go to any host over https, but over http only to this machine. The host is
    // compared as a whole: 127.0.0.1.example merely begins like the loopback address. Another
    // scheme is refused even for 127.0.0.1.
    for (const auto& [adresse, erlaubt] :
         std::vector<std::pair<std::string, bool>>{{"https://dienst.example/api/v1/modelle/a.bin", true},
                                                   {"http://127.0.0.1:8080/api/v1/modelle/a.bin", true},
                                                   {"http://localhost:8080/x", true},
                                                   {"http://[::1]:8080/x", true},
                                                   {"http://dienst.example/api/v1/modelle/a.bin", false},
                                                   {"http://127.0.0.1.example/x", false},
                                                   {"ftp://127.0.0.1/x", false},
                                                   {"kein url", false}}) {
        EXPECT_EQ(ModellLader::tokenErlaubt(adresse), erlaubt) << adresse;
    }

    Laden t;
    const std::string daten = inhalt(1000, 'q');
    // The speaker model comes from its own address: never with the service's token.
    Modell eigen{"q.bin", 1000, sha(daten), t.dienst.basis() + "api/v1/modelle/q.bin", ""};
    t.dienst.modell("q.bin", daten);
    // The source is on the loopback address, where tokenErlaubt would agree. The missing header
    // below therefore comes from the entry having its own source, not from the address.
    ModellLader(t.dienst.basis(), "token-u1").laden({eigen});
    ASSERT_FALSE(t.modellAnfragen().empty());
    EXPECT_EQ(Testdienst::kopf(t.modellAnfragen().back(), "Authorization"), std::nullopt);

    // A redirect to plain http is not followed.
    const auto r = t.anbieten("r.bin", daten);
    // The target holds the same bytes as r.bin, so following the redirect would succeed and leave
    // the finished file; its absence below proves that it was not followed.
    t.dienst.fehler({{"pfad", "/api/v1/modelle/r.bin"},
                     {"status", 302},
                     {"kopf", {{"Location", t.dienst.basis() + "api/v1/modelle/q.bin"}}},
                     {"anzahl", 1}});
    // The loopback exception for the token does not extend to redirects. The refusal is reported
    // as a network error, not as an HTTP status.
    EXPECT_EQ(fallVon([&] { ModellLader(t.dienst.basis(), "token-u1").laden({r}); }),
              ModellFehler::Fall::netz);
    EXPECT_FALSE(fs::exists(t.pfad(r)));
}

TEST(ModellLader, OrdnerUndDateienGehoerenUnterJederUmaskeNurDemBenutzer) {
    Laden t;
    ::setenv("QUENDIRA_MODELLE", (t.ordner / "neu/modelle").c_str(), 1);
    const auto m = t.anbieten("m.bin", inhalt(5000, 'm'));
    test::OffeneUmaske offen;
    ModellLader(t.dienst.basis(), std::nullopt).laden({m});
    // Both missing levels are made by the loader and must be closed to others, not just the last
    // one. The paths are written out because pfad still points to the folder Laden set.
    EXPECT_EQ(test::modus(t.ordner / "neu"), 0700u);
    EXPECT_EQ(test::modus(t.ordner / "neu/modelle"), 0700u);
    // The mode has to survive the move from the part file to the final name.
    EXPECT_EQ(test::modus(t.ordner / "neu/modelle/m.bin"), 0600u);
}
