/*
 * Checks the account side of the client: fetching a device code, polling for a token, reading who
 * is signed in and obtaining a one-time token. The first test walks the whole sign-in in its
 * required order: code, a pending poll, confirmation on the service, token, and a first call made
 * with that token. The table tests replace the service's answer for one request at a time and
 * check how status and body together select a result or an error. An unreadable answer to ich
 * surfaces as JsonStreng::LeseFehler, while the other failures here are SchnittstellenFehler.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gemeinsam/Testdienst.h"
#include "kit/JsonLesen.h"
#include "kit/JsonStreng.h"
#include "kit/dienst/Schnittstelle.h"

namespace quendira {
namespace {

using namespace ::testing;

using test::Testdienst;
using Json = nlohmann::json;
using Art = TokenAntwort::Art;

TEST(SchnittstelleAnmeldung, GeraetecodeUndAbfrageOhneBearerKopf) {
    Testdienst dienst;
    // Both numbers differ from the client's fallbacks of 600 and 5 seconds, so matching values
    // must have come from the answer.
    dienst.einstellen({{"geraetAblauf", 900}, {"geraetAbstand", 2}});
    Schnittstelle api(dienst.basis(), "token-u1");  // a token is held, but never sent here
    auto vorher = std::chrono::system_clock::now();
    Geraetecode code = api.geraetecodeHolen();
    EXPECT_FALSE(code.deviceCode.empty());
    EXPECT_EQ(code.bestaetigungsadresse, dienst.basis() + "geraet");
    // The user code is percent-encoded, so characters with a meaning in a query cannot alter the
    // address.
    EXPECT_EQ(code.bestaetigungMitCode,
              dienst.basis() + "geraet?user_code=" + Schnittstelle::prozentKodiert(code.userCode));
    EXPECT_EQ(code.abstand, 2);
    // The expiry is counted from the local clock during the call. It therefore lies between the
    // time before plus 900 s and the time after plus 900 s.
    EXPECT_GE(code.gueltigBis, vorher + std::chrono::seconds(900));
    EXPECT_LE(code.gueltigBis, std::chrono::system_clock::now() + std::chrono::seconds(900));

    // The same device code is polled twice; the confirmation between the polls is what turns
    // waiting into a token.
    EXPECT_EQ(api.tokenAbfragen(code.deviceCode).art, Art::warten);
    dienst.bestaetigen("u2");
    TokenAntwort antwort = api.tokenAbfragen(code.deviceCode);
    ASSERT_EQ(antwort.art, Art::token);
    // The token is proved by using it. It belongs to u2, who confirmed, and not to u1, whose token
    // the polling client holds.
    EXPECT_EQ(Schnittstelle(dienst.basis(), antwort.token).ich().user.id, "u2");

    auto anfragen = dienst.anfragen();
    // The first three requests are the code and the two polls. The ich call above adds another,
    // hence "at least".
    ASSERT_GE(anfragen.size(), 3u);
    EXPECT_EQ(anfragen[0]["json"], Json({{"client_id", "quendira-mac"}}));
    EXPECT_EQ(anfragen[1]["json"], Json({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                         {"device_code", code.deviceCode},
                                         {"client_id", "quendira-mac"}}));
    for (int i : {0, 1, 2}) {
        EXPECT_EQ(Testdienst::kopf(anfragen[i], "Authorization"), std::nullopt) << i;
        EXPECT_EQ(Testdienst::kopf(anfragen[i], "Content-Type"), "application/json");
    }
}

// A missing or non-numeric lifetime becomes 600 s and a missing interval 5 s. Intervals of 0 and
// 0.2 are raised to 1, so polling cannot run without a pause, while a lifetime of -5 is kept and
// means already expired. Success is exactly 200: the 201 row has a complete body and still fails.
TEST(SchnittstelleAnmeldung, GeraetecodeAntworten) {
    struct Fall {
        int status;
        std::string koerper;
        std::optional<double> abstand;  // else an error with this status
        std::optional<double> lebensdauer;
        std::string fehlerText;
    } faelle[] = {
        {200, R"({"device_code":"d","user_code":"U"})", 5, 600, ""},
        {200, R"({"device_code":"d","user_code":"U","expires_in":"lang","interval":0})", 1, 600, ""},
        {200, R"({"device_code":"d","user_code":"U","expires_in":-5,"interval":0.2})", 1, -5, ""},
        {200, R"({"device_code":"d","user_code":"U","expires_in":30.5,"interval":7.5})", 7.5, 30.5, ""},
        {200, R"({"device_code":"d","user_code":"U","interval":1e300,"expires_in":1e300})", 1e300, 1e300, ""},
        {200, R"({"device_code":"d","user_code":7})", {}, {}, "Antwort ohne Gerätecode"},
        {200, "kein json", {}, {}, "Antwort ohne Gerätecode"},
        {201, R"({"device_code":"d","user_code":"U"})", {}, {}, ""},
        {401, R"({"fehler":"wer?"})", {}, {}, "wer?"},
    };
    Testdienst dienst;
    Schnittstelle api(dienst.basis(), std::nullopt);
    for (const auto& fall : faelle) {
        dienst.fehler(
            {{"pfad", "/device/code$"}, {"status", fall.status}, {"koerper", fall.koerper}, {"anzahl", 1}});
        // A set interval marks a success row, and such rows also set the lifetime that is
        // dereferenced below.
        if (fall.abstand) {
            auto code = api.geraetecodeHolen();
            EXPECT_EQ(code.abstand, *fall.abstand) << fall.koerper;
            // Compared as a plain number of seconds, since 1e300 is far beyond what a clock's time
            // point can hold.
            EXPECT_EQ(code.gueltigSekunden, *fall.lebensdauer) << fall.koerper;
        } else {
            // A 401 stays an HTTP error with its own text, as this call involves no token that
            // could be rejected. An empty fehlerText leaves the message unchecked.
            EXPECT_THAT([&] { api.geraetecodeHolen(); },
                        Throws<SchnittstellenFehler>(AllOf(
                            Property(&SchnittstellenFehler::art, SchnittstellenFehler::Art::http),
                            Property(&SchnittstellenFehler::code, fall.status),
                            Property(&SchnittstellenFehler::text,
                                     fall.fehlerText.empty() ? _ : Matcher<std::string>(fall.fehlerText)))))
                << fall.koerper;
        }
    }
}

// A known "error" code decides the result whatever the status: authorization_pending means waiting
// with 400 and with 401 alike, and slow_down counts even with 200. Codes are matched exactly, so
// "Slow_Down" is an error. A token is accepted with 200 but not with 400, and it has to be a
// string.
TEST(SchnittstelleAnmeldung, TokenAbfrageAntworten) {
    struct Fall {
        int status;
        std::string koerper;
        std::optional<TokenAntwort> antwort;  // else http with the status
    } faelle[] = {
        {200, R"({"access_token":"abc"})", TokenAntwort{Art::token, "abc"}},
        {400, R"({"error":"authorization_pending"})", TokenAntwort{Art::warten, {}}},
        {200, R"({"error":"slow_down"})", TokenAntwort{Art::langsamer, {}}},
        {400, R"({"error":"expired_token"})", TokenAntwort{Art::abgelaufen, {}}},
        {403, R"({"error":"access_denied"})", TokenAntwort{Art::abgelehnt, {}}},
        {401, R"({"error":"authorization_pending"})", TokenAntwort{Art::warten, {}}},
        {400, R"({"access_token":"abc"})", std::nullopt},
        {400, R"({"error":"Slow_Down"})", std::nullopt},
        {400, R"({"error":"invalid_grant"})", std::nullopt},
        {400, R"({"error":5})", std::nullopt},
        {200, R"({"access_token":5})", std::nullopt},
        {401, R"({})", std::nullopt},
    };
    Testdienst dienst;
    Schnittstelle api(dienst.basis(), std::nullopt);
    for (const auto& fall : faelle) {
        dienst.fehler(
            {{"pfad", "/device/token$"}, {"status", fall.status}, {"koerper", fall.koerper}, {"anzahl", 1}});
        if (fall.antwort) {
            // Compares kind and token together, so a waiting answer that carried a token would
            // fail as well.
            EXPECT_EQ(api.tokenAbfragen("d"), *fall.antwort) << fall.koerper;
        } else {
            EXPECT_THAT([&] { api.tokenAbfragen("d"); },
                        Throws<SchnittstellenFehler>(
                            AllOf(Property(&SchnittstellenFehler::art, SchnittstellenFehler::Art::http),
                                  Property(&SchnittstellenFehler::code, fall.status))))
                << fall.koerper;
        }
    }
}

TEST(SchnittstelleAnmeldung, IchMitWegenUndLive) {
    Testdienst dienst;
    Ich ich = Schnittstelle(dienst.basis(), "token-u1").ich();
    EXPECT_EQ(ich.user.id, "u1");
    EXPECT_EQ(ich.user.name, "Anna Beispiel");
    EXPECT_EQ(ich.tenant.id, "m1");
    // wege is optional; the test has to stop here if it is absent, because the next lines
    // dereference it.
    ASSERT_TRUE(ich.tenant.wege);
    EXPECT_TRUE(ich.tenant.wege->geraetErlaubt());
    EXPECT_EQ(ich.tenant.wege->serverWeg(), "standard");
    EXPECT_EQ(ich.tenant.live, Ich::Live(true, true));

    Ich zwei = Schnittstelle(dienst.basis(), "token-u2").ich();
    EXPECT_TRUE(zwei.tenant.wege->nurGeraet);
    // An account limited to the device has no server route at all, so the result is empty rather
    // than "standard".
    EXPECT_FALSE(zwei.tenant.wege->serverWeg());
}

TEST(SchnittstelleAnmeldung, IchAntwortenDieNichtLesbarSind) {
    Testdienst dienst;
    Schnittstelle api(dienst.basis(), "token-u1");
    // A missing tenant, a numeric id, an array, text that is no JSON, and a "live" object that is
    // incomplete. The last one shows that a half-filled optional part is an error and is not
    // treated as absent.
    for (const char* koerper :
         {R"({"user":{"id":"u"}})", R"({"user":{"id":1},"tenant":{"id":"m"}})", "[]", "kaputt",
          R"({"user":{"id":"u"},"tenant":{"id":"m","live":{"transkript":true}}})"}) {
        dienst.fehler({{"pfad", "/api/v1/ich$"}, {"status", 200}, {"koerper", koerper}, {"anzahl", 1}});
        EXPECT_THROW(api.ich(), JsonStreng::LeseFehler) << koerper;
    }
    // With a failing status the body is searched for a message instead of being read as an
    // account.
    dienst.fehler(
        {{"pfad", "/api/v1/ich$"}, {"status", 500}, {"koerper", R"({"message":"kaputt"})"}, {"anzahl", 1}});
    EXPECT_THAT([&] { api.ich(); },
                Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::http(500, "kaputt"))));
}

TEST(SchnittstelleAnmeldung, EinmalToken) {
    Testdienst dienst;
    Schnittstelle api(dienst.basis(), "token-u1");
    // rfind with start position 0 can match at the beginning alone, so a result of 0 means "starts
    // with".
    EXPECT_EQ(api.einmalToken().rfind("ott-", 0), 0u);
    // A token of the wrong type fails despite the 200, and the error takes its text from "fehler"
    // in the same body.
    dienst.fehler({{"pfad", "one-time-token"},
                   {"status", 200},
                   {"koerper", R"({"token":5,"fehler":"zahl"})"},
                   {"anzahl", 1}});
    EXPECT_THAT([&] { api.einmalToken(); },
                Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::http(200, "zahl"))));
    // The body is not JSON, so its plain text becomes the message.
    dienst.fehler({{"pfad", "one-time-token"}, {"status", 403}, {"koerper", "nein"}, {"anzahl", 1}});
    EXPECT_THAT([&] { api.einmalToken(); },
                Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::http(403, "nein"))));
    EXPECT_THAT([&] { Schnittstelle(dienst.basis(), std::nullopt).einmalToken(); },
                Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::nichtAngemeldet())));
}

}  // namespace
}  // namespace quendira
