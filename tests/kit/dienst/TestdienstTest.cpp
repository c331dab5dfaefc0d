/*
 * Checks the behaviour of Testdienst by sending it requests and comparing its answers and its
 * stored state. The fixture holds one service per test, and its helpers funnel through senden,
 * which returns an HTTP failure as a status instead of throwing, so refusals can be compared as
 * numbers. Calls such as fehler, einstellen and aufnahme set up or inspect the service beside
 * those requests. A recording has to be created first, since chunks, finish and transcript are
 * addressed by its id.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "gemeinsam/Testdienst.h"
#include "kit/dienst/Schnittstelle.h"

// The local test service itself: what later tests rely on.
namespace quendira {
namespace {

using test::Testdienst;
using Json = nlohmann::json;
using Anfrage = Schnittstelle::Anfrage;

// Returns the digest as lower-case hex, 64 characters for the 32 bytes, which is the form the
// X-Sha256 header carries.
std::string sha256(const std::string& daten) {
    static constexpr char hex[] = "0123456789abcdef";
    unsigned char wert[32];
    unsigned int laenge = 0;
    // Hashes in one call and stores the digest length, 32 for SHA-256, in laenge, which then
    // bounds the loop.
    EVP_Digest(daten.data(), daten.size(), wert, &laenge, EVP_sha256(), nullptr);
    std::string text;
    for (unsigned i = 0; i < laenge; ++i) {
        // High half first: a byte of 0xaf gives "a" and then "f".
        text.push_back(hex[wert[i] >> 4]);
        text.push_back(hex[wert[i] & 15]);
    }
    return text;
}

class TestdienstVerhalten : public ::testing::Test {
protected:
    // Builds a client for this one request, so the user can change from call to call. HTTP errors
    // come back in the status; a connection that breaks still throws.
    Schnittstelle::Antwort senden(const std::string& methode, std::vector<std::string> pfad,
                                  std::optional<Json> json = {}, std::optional<std::string> roh = {},
                                  std::map<std::string, std::string> kopf = {},
                                  const std::string& token = "token-u1") const {
        Anfrage a;
        a.methode = methode;
        a.pfad = std::move(pfad);
        a.json = std::move(json);
        a.roh = std::move(roh);
        a.kopf = std::move(kopf);
        return Schnittstelle(dienst.basis(), token).anfrage(a);
    }
    std::string anlegen(const std::string& token = "token-u1", std::optional<std::string> weg = {}) const {
        Json k = {{"title", "T"},
                  {"source", "mac"},
                  {"startedAt", "2026-01-01T10:00:00.000Z"},
                  {"consentConfirmed", true},
                  {"tracks", {"system", "mic"}}};
        // Without a route the field is left out altogether rather than sent as null.
        if (weg) k["transcriptionRoute"] = *weg;
        auto antwort = senden("POST", {"api", "v1", "aufnahmen"}, k, {}, {}, token);
        EXPECT_EQ(antwort.status, 201) << antwort.koerper;
        // Yields an empty id if the answer has none; the status check above has then usually named
        // the cause.
        return Json::parse(antwort.koerper).value("id", "");
    }
    // Sends the matching checksum unless one is given, which lets a test pretend that the data was
    // damaged on the way. Returns the status alone.
    int stueck(const std::string& id, const std::string& spur, int seq, const std::string& daten,
               std::optional<std::string> hash = {}, const std::string& token = "token-u1") const {
        return senden("PUT", Schnittstelle::aufnahmePfad(id, {"stuecke", spur, std::to_string(seq)}), {},
                      daten, {{"Content-Type", "audio/mp4"}, {"X-Sha256", hash.value_or(sha256(daten))}},
                      token)
            .status;
    }

    // GoogleTest creates a new fixture object for each test, so recordings, rules and settings do
    // not leak between tests.
    Testdienst dienst;
};

// Repeating a chunk with the same content is accepted, so a sender unsure of the outcome can send
// it again. Different content under the same number is a conflict, and the stored chunk stays as
// it was.
TEST_F(TestdienstVerhalten, StueckePruefsummeKonfliktUndFertig) {
    std::string id = anlegen();
    EXPECT_EQ(stueck(id, "mic", 0, "eins"), 200);
    EXPECT_EQ(stueck(id, "mic", 0, "eins"), 200);  // the same again: fine
    EXPECT_EQ(stueck(id, "mic", 0, "anders"), 409);
    // Well formed as a checksum but not that of "zwei". The chunk is refused and not kept, as the
    // check for mic/1 below confirms.
    EXPECT_EQ(stueck(id, "mic", 1, "zwei", std::string(64, '0')), 400);
    // The recording was created with the tracks system and mic, so another track name is refused.
    EXPECT_EQ(stueck(id, "video", 1, "zwei"), 400);
    // Leaves a gap at number 1 on purpose; the finish call has to report it.
    EXPECT_EQ(stueck(id, "mic", 2, "drei"), 200);

    auto ergebnis = dienst.aufnahme(id);
    // Two accepted uploads of chunk 0; the conflicting third one is not counted.
    EXPECT_EQ(ergebnis["stuecke"]["mic/0"]["empfangen"], 2);
    EXPECT_EQ(ergebnis["stuecke"]["mic/0"]["sha256"], sha256("eins"));
    EXPECT_FALSE(ergebnis["stuecke"].contains("mic/1"));
    EXPECT_EQ(dienst.stueck(id, "mic/2"), "drei");

    // The numbers are counts, not last indices: mic 3 expects chunks 0, 1 and 2, of which 1 is
    // missing, and system 1 expects chunk 0. The refusal lists just these, so a sender knows what
    // to supply.
    auto fertig = senden("POST", Schnittstelle::aufnahmePfad(id, {"fertig"}),
                         Json{{"durationMs", 90000}, {"chunks", {{"mic", 3}, {"system", 1}}}});
    EXPECT_EQ(fertig.status, 400);
    EXPECT_EQ(Json::parse(fertig.koerper)["fehlend"], Json({{"mic", {1}}, {"system", {0}}}));
    EXPECT_EQ(stueck(id, "mic", 1, "zwei"), 200);
    EXPECT_EQ(stueck(id, "system", 0, "sys"), 200);
    // The same finish call succeeds once the gaps are filled, so the earlier refusal did not close
    // the recording.
    fertig = senden("POST", Schnittstelle::aufnahmePfad(id, {"fertig"}),
                    Json{{"durationMs", 90000}, {"chunks", {{"mic", 3}, {"system", 1}}}});
    EXPECT_EQ(fertig.status, 202);
    EXPECT_EQ(dienst.aufnahme(id)["status"], "queued");
}

// The tenant of u2 transcribes on the device: audio is refused with 403 and a server route with
// 400. Finishing without chunks leads to "transcribing", where the service waits for the
// transcript, instead of "queued".
TEST_F(TestdienstVerhalten, NurGeraetFirmaNimmtKeinenTonUndVerarbeitungSchreitetFort) {
    std::string id = anlegen("token-u2", "geraet");
    EXPECT_EQ(stueck(id, "mic", 0, "x", {}, "token-u2"), 403);
    EXPECT_EQ(senden("POST", {"api", "v1", "aufnahmen"},
                     Json{{"title", "T"},
                          {"startedAt", "2026-01-01T10:00:00.000Z"},
                          {"consentConfirmed", true},
                          {"tracks", {"mic"}},
                          {"transcriptionRoute", "schnell"}},
                     {}, {}, "token-u2")
                  .status,
              400);
    auto fertig = senden("POST", Schnittstelle::aufnahmePfad(id, {"fertig"}),
                         Json{{"durationMs", 1}, {"chunks", Json::object()}}, {}, {}, "token-u2");
    EXPECT_EQ(fertig.status, 202);
    EXPECT_EQ(dienst.aufnahme(id)["status"], "transcribing");
    auto pfad = Schnittstelle::aufnahmePfad(id, {"transkript"});
    Json transkript = {{"durationMs", 1}, {"abschnitte", Json::array()}, {"geraet", Json::object()}};
    EXPECT_EQ(senden("POST", pfad, {}, transkript.dump(), {{"Content-Type", "application/json"}}, "token-u2")
                  .status,
              202);
    // The transcript can be delivered once; a second delivery is a conflict even with identical
    // content.
    EXPECT_EQ(senden("POST", pfad, {}, transkript.dump(), {{"Content-Type", "application/json"}}, "token-u2")
                  .status,
              409);

    // From here on reading the recording moves its processing forward, so the order and number of
    // the GET calls matter. "ready" is the end and stays.
    dienst.einstellen({{"fortschritt", true}});
    std::vector<std::string> gesehen;
    for (int i = 0; i < 3; ++i)
        gesehen.push_back(Json::parse(
            senden("GET", Schnittstelle::aufnahmePfad(id), {}, {}, {}, "token-u2").koerper)["status"]);
    EXPECT_EQ(gesehen, (std::vector<std::string>{"summarizing", "ready", "ready"}));

    dienst.steuern("aufnahmen/" + id + "/loeschen");
    EXPECT_EQ(senden("GET", Schnittstelle::aufnahmePfad(id), {}, {}, {}, "token-u2").status, 404);
    EXPECT_EQ(senden("GET", Schnittstelle::aufnahmePfad(id)).status, 404);  // nor for another user
}

TEST_F(TestdienstVerhalten, ModelleMitBereichenUndFortsetzung) {
    std::string modell(100000, '\0');
    // The bytes repeat every 256 positions. 30000 is 48 past such a repeat, so a remainder that
    // wrongly began at the start of the file would differ from the first byte on.
    for (std::size_t i = 0; i < modell.size(); ++i) modell[i] = static_cast<char>(i * 7);
    dienst.modell("ggml-klein.bin", modell);
    auto pfad = std::vector<std::string>{"api", "v1", "modelle", "ggml-klein.bin"};

    auto ganz = senden("GET", pfad, {}, {}, {}, "");
    EXPECT_EQ(ganz.status, 200);
    EXPECT_EQ(ganz.koerper, modell);

    // Breaks the transfer after 30000 bytes, the same offset from which the range request below
    // resumes.
    dienst.fehler({{"pfad", "/modelle/"}, {"abbrechenNachBytes", 30000}, {"anzahl", 1}});
    EXPECT_THROW(senden("GET", pfad), SchnittstellenFehler);

    // An open-ended range returns the remaining 70000 bytes, with 206 to tell a part from the
    // whole.
    auto rest = senden("GET", pfad, {}, {}, {{"Range", "bytes=30000-"}});
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.koerper, modell.substr(30000));
    // The last byte has offset 99999, so a range from 100000 holds nothing and is answered with
    // 416.
    EXPECT_EQ(senden("GET", pfad, {}, {}, {{"Range", "bytes=100000-"}}).status, 416);
    // Imitates a server that does not know ranges: it answers 200, and a client must not append
    // that body to what it already has.
    dienst.einstellen({{"bereicheIgnorieren", true}});
    EXPECT_EQ(senden("GET", pfad, {}, {}, {{"Range", "bytes=5-"}}).status, 200);
    EXPECT_EQ(senden("GET", {"api", "v1", "modelle", "fehlt.bin"}).status, 404);
}

TEST_F(TestdienstVerhalten, FehlerregelnZaehlenUndUeberspringen) {
    // The first match is let through and the next two fail; then the rule is spent, which gives
    // 200, 503, 503, 200.
    dienst.fehler({{"pfad", "/api/v1/ich$"}, {"status", 503}, {"ueberspringen", 1}, {"anzahl", 2}});
    std::vector<int> status;
    for (int i = 0; i < 4; ++i) status.push_back(senden("GET", {"api", "v1", "ich"}).status);
    EXPECT_EQ(status, (std::vector<int>{200, 503, 503, 200}));
    dienst.fehlerLoeschen();
    // The path matches but the method does not, so the GET passes untouched.
    dienst.fehler({{"pfad", "/api/v1/ich$"}, {"methode", "POST"}, {"status", 500}});
    EXPECT_EQ(senden("GET", {"api", "v1", "ich"}).status, 200);
}

TEST_F(TestdienstVerhalten, PortalUebergabeEinmalUndNurMitPfad) {
    auto einmal = [&] {
        return Json::parse(senden("GET", {"api", "auth", "one-time-token", "generate"}).koerper)["token"]
            .get<std::string>();
    };
    auto uebergabe = [&](const std::string& t, const std::string& ziel) {
        Anfrage a;
        a.pfad = {"api", "v1", "web-uebergabe"};
        // The one-time token travels in the query instead of a header. Without this setting the
        // client, which holds no token, would refuse to send.
        a.mitToken = false;
        // The whole address with its query is passed as the base. The closing "#" makes whatever
        // the client appends part of the fragment, which is not sent, so the query stays intact.
        Schnittstelle api(dienst.basis() + "api/v1/web-uebergabe?t=" + t +
                              "&ziel=" + Schnittstelle::prozentKodiert(ziel) + "#",
                          std::nullopt);
        a.pfad = {};
        return api.anfrage(a);
    };
    std::string t = einmal();
    auto erste = uebergabe(t, "/aufnahmen/srv-1");
    EXPECT_EQ(erste.status, 200);
    EXPECT_NE(erste.koerper.find("data-portal-pfad=\"/aufnahmen/srv-1\""), std::string::npos);
    // The token was used up by the first call, so even a harmless target is refused.
    EXPECT_EQ(uebergabe(t, "/").status, 403);
    // A target starting with two slashes names another host, not a path, and is replaced by "/".
    // The call itself still succeeds with a fresh token.
    EXPECT_NE(uebergabe(einmal(), "//example.com/").koerper.find("data-portal-pfad=\"/\""),
              std::string::npos);
    auto liste = dienst.zustand()["uebergaben"];
    // Refused handovers are recorded too, so the reuse of the token is the second of three
    // entries.
    ASSERT_EQ(liste.size(), 3u);
    EXPECT_EQ(liste[0]["ziel"], "/aufnahmen/srv-1");
    EXPECT_EQ(liste[0]["nutzer"], "u1");
    EXPECT_FALSE(liste[1]["gueltig"]);
}

// A port another service holds is refused: with the listener's default options the second one
// started without a word and the kernel split the connections between the two. A port that an
// ended service left (its connections in TIME_WAIT) can be taken again at once.
TEST(Testdienst, EinBelegterPortWirdAbgelehnt) {
    Testdienst erster;
    const std::string port = std::to_string(erster.port());
    // The failure has to show in the constructor, so that a test stops at once instead of talking
    // to a foreign service.
    EXPECT_THROW(Testdienst({"--port", port}), std::runtime_error);
    // Has to come before the restart below, as the port is held until the first service has ended.
    erster.beenden();
    Testdienst wieder({"--port", port});
    EXPECT_EQ(wieder.port(), std::stoi(port));
    EXPECT_TRUE(wieder.zustand().is_object());
}

}  // namespace
}  // namespace quendira
