/*
 * Drives the HTTP client Schnittstelle against a local Testdienst that records incoming requests
 * and can be told to misbehave. The usual path is to start a service, build a client on its
 * basis(), arm a fault with fehler(), make a call, and then check the thrown SchnittstellenFehler
 * and the list from anfragen(). A fault with "anzahl" 1 is spent on one request, so it has to be
 * armed right before the call it is meant for. Where a request must stay inside the client, the
 * proof is an empty request list as well as the exception. Error texts, message extraction and
 * date parsing are checked directly, without a service.
 */
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "UebertragungHilfe.h"
#include "gemeinsam/Testdienst.h"
#include "kit/Aufnahme.h"
#include "kit/dienst/Dienstdatum.h"
#include "kit/dienst/Schnittstelle.h"

namespace quendira {
namespace {

using namespace ::testing;

using test::Testdienst;
using test::ToterPort;
using Json = nlohmann::json;

// Pins the wording and the verdict on whether a repeat can help. Network errors and malformed
// successes count as temporary. HTTP errors are judged by status: 408, 429 and the 5xx values here
// are temporary, while 0 and the other 4xx values are final. 499 and 599 guard the edges of the
// 5xx range. An empty detail drops the colon or the brackets too.
TEST(SchnittstellenFehler, TexteUndVoruebergehend) {
    struct Fall {
        SchnittstellenFehler fehler;
        std::string text;
        bool voruebergehend;
    } faelle[] = {
        {SchnittstellenFehler::netz("weg"), "Netz: weg", true},
        {SchnittstellenFehler::netz("Verbindung fehlgeschlagen", "Connection refused"),
         "Netz: Verbindung fehlgeschlagen (Connection refused)", true},
        {SchnittstellenFehler::http(408, "x"), "Server 408: x", true},
        {SchnittstellenFehler::http(429, ""), "Server 429", true},
        {SchnittstellenFehler::http(503, ""), "Server 503", true},
        {SchnittstellenFehler::http(500, "a"), "Server 500: a", true},
        {SchnittstellenFehler::http(599, "a"), "Server 599: a", true},
        {SchnittstellenFehler::http(0, "a"), "Server 0: a", false},
        {SchnittstellenFehler::http(400, "a"), "Server 400: a", false},
        {SchnittstellenFehler::http(404, "a"), "Server 404: a", false},
        {SchnittstellenFehler::http(409, "a"), "Server 409: a", false},
        {SchnittstellenFehler::http(499, "a"), "Server 499: a", false},
        {SchnittstellenFehler::nichtAngemeldet(), "nicht angemeldet", false},
        // A success that is none: a front end answered, and it may answer properly next time.
        {SchnittstellenFehler::falscheAntwort(200, "Antwort ist kein JSON-Objekt"),
         "Server antwortet fehlerhaft (200): Antwort ist kein JSON-Objekt", true},
        {SchnittstellenFehler::falscheAntwort(202, ""), "Server antwortet fehlerhaft (202)", true},
    };
    for (const auto& fall : faelle) {
        // description() and what() have to agree, so a handler that logs what() shows the same
        // text as one that knows the error type.
        EXPECT_EQ(fall.fehler.description(), fall.text);
        EXPECT_STREQ(fall.fehler.what(), fall.text.c_str());
        // The text is appended because a bare true/false mismatch would not tell which row failed.
        EXPECT_EQ(fall.fehler.voruebergehend(), fall.voruebergehend) << fall.text;
    }
}

// "fehler" is preferred to "message", and a string wins even when it is empty:
// {"fehler":"","message":"m"} gives "". Values of another type are passed over, so a number in
// "fehler" leads on to "error_description". A body that is no JSON object is taken as the message
// itself, up to 200 bytes.
TEST(Schnittstelle, MeldungAusDemKoerper) {
    std::string lang(300, 'a');
    // 199 one-byte letters and one two-byte letter make 201 bytes, so the cut at 200 leaves half a
    // character. The expected result is an empty message rather than invalid UTF-8, the same as
    // for the bytes ff fe below.
    std::string geschnitten = std::string(199, 'b') + "\xc3\xa4";  // "ä" across byte 200
    struct Fall {
        std::string koerper;
        std::string meldung;
    } faelle[] = {
        {R"({"fehler":"kaputt","message":"m"})", "kaputt"},
        {R"({"fehler":3,"error_description":"beschreibung"})", "beschreibung"},
        {R"({"fehler":"","message":"m"})", ""},
        {R"({"fehler":null,"error_description":{},"message":"m"})", "m"},
        {R"([1,2])", "[1,2]"},
        {"{}", ""},  // an object without a message is no message, not its own braces
        {R"({"code":"x","fehler":7})", ""},
        {lang, std::string(200, 'a')},
        {geschnitten, ""},
        {"", ""},
        {"\xff\xfe", ""},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(Schnittstelle::meldung(fall.koerper), fall.meldung) << fall.koerper;
    }
}

// Writing gives UTC with three decimals and a Z. Reading is wider: it takes a missing fraction,
// other fraction lengths and a numeric offset, and yields an empty result for text it cannot read.
TEST(Dienstdatum, SchreibenUndLesen) {
    using namespace std::chrono;
    // The 250 ms part is there so that a lost or misread fraction shows up in the comparisons.
    auto zeit = sys_days{2026y / 3 / 4} + 9h + 5min + 7s + 250ms;
    EXPECT_EQ(Dienstdatum::schreiben(zeit), "2026-03-04T09:05:07.250Z");
    EXPECT_EQ(Dienstdatum::lesen("2026-03-04T09:05:07.250Z"), zeit);
    // Without a fraction the milliseconds are zero, hence 250 ms earlier than zeit.
    EXPECT_EQ(Dienstdatum::lesen("2026-03-04T09:05:07Z"), zeit - 250ms);
    // 10:05:07 at +01:00 is 09:05:07 UTC, and ".25" has to be read as a decimal fraction, 250 ms
    // and not 25 ms.
    EXPECT_EQ(Dienstdatum::lesen("2026-03-04T10:05:07.25+01:00"), zeit);
    // Nine digits are kept to the nanosecond; reading through milliseconds would lose the last
    // 456789 ns.
    EXPECT_EQ(Dienstdatum::lesen("2026-03-04T09:05:07.123456789Z"),
              sys_days{2026y / 3 / 4} + 9h + 5min + 7s + 123456789ns);
    // These break one rule at a time: no zone, a space for the T, 30 February, hour 24, a dot
    // without digits, a five-digit year, text after the Z. The year 9999 is well formed but out of
    // range for a signed 64-bit count of nanoseconds, which ends in 2262.
    for (const char* falsch : {"2026-03-04T09:05:07", "2026-03-04 09:05:07Z", "2026-02-30T09:05:07Z",
                               "2026-03-04T24:00:00Z", "2026-03-04T09:05:07.Z", "99999-03-04T09:05:07Z",
                               "9999-03-04T09:05:07Z", "2026-03-04T09:05:07Zx", "", "morgen"})
        EXPECT_FALSE(Dienstdatum::lesen(falsch)) << falsch;
}

// Without a token these calls fail inside the client, with the same kind of error that a 401 from
// the service gives.
TEST(Schnittstelle, OhneTokenGehtNichtsHinaus) {
    Testdienst dienst;
    Schnittstelle api(dienst.basis(), std::nullopt);
    EXPECT_THAT([&] { api.ich(); },
                Throws<SchnittstellenFehler>(
                    Property(&SchnittstellenFehler::art, SchnittstellenFehler::Art::nichtAngemeldet)));
    EXPECT_THAT([&] { api.einmalToken(); },
                Throws<SchnittstellenFehler>(
                    Property(&SchnittstellenFehler::art, SchnittstellenFehler::Art::nichtAngemeldet)));
    EXPECT_THAT([&] { api.termine(); },
                Throws<SchnittstellenFehler>(
                    Property(&SchnittstellenFehler::art, SchnittstellenFehler::Art::nichtAngemeldet)));
    EXPECT_THAT([&] { api.aufnahmen(5); },
                Throws<SchnittstellenFehler>(
                    Property(&SchnittstellenFehler::art, SchnittstellenFehler::Art::nichtAngemeldet)));
    EXPECT_THAT([&] { api.wortliste("srv-1"); },
                Throws<SchnittstellenFehler>(
                    Property(&SchnittstellenFehler::art, SchnittstellenFehler::Art::nichtAngemeldet)));
    // The exceptions alone could also stem from a 401. The empty list shows that the check came
    // before sending.
    EXPECT_TRUE(dienst.anfragen().empty());
}

// A 401 to a call made with a token becomes nichtAngemeldet whatever the body says; the text
// "abgelaufen" is dropped. Callers can therefore compare with one value instead of looking at
// messages.
TEST(Schnittstelle, Status401IstNichtAngemeldetAuchMitFehlertext) {
    Testdienst dienst;
    dienst.fehler({{"pfad", "/api/v1/ich"}, {"status", 401}, {"koerper", R"({"fehler":"abgelaufen"})"}});
    Schnittstelle api(dienst.basis(), "token-u1");
    EXPECT_THAT([&] { api.ich(); },
                Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::nichtAngemeldet())));
    // The rule above names the path of ich, so this refusal of an unknown token is the service's
    // own.
    Schnittstelle fremd(dienst.basis(), "unbekannt");
    EXPECT_THAT([&] { fremd.termine(); },
                Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::nichtAngemeldet())));
}

// A refused connection has to be a temporary network error, so that a caller may try again later.
// The port object outlives both calls and so keeps the address dead for the whole test.
TEST(Schnittstelle, GeschlossenerPortIstNetz) {
    // Bound but not listening, so no other test's server can be handed the same port meanwhile.
    const ToterPort port;
    Schnittstelle api(port.basis(), "token-u1");
    EXPECT_THAT([&] { api.ich(); }, Throws<SchnittstellenFehler>(AllOf(
                                        Property(&SchnittstellenFehler::art, SchnittstellenFehler::Art::netz),
                                        Property(&SchnittstellenFehler::voruebergehend, true),
                                        Property(&SchnittstellenFehler::description, StartsWith("Netz: ")))));
    // The German reason alone is what a window may show; curl's words only go to the log.
    EXPECT_THAT(
        [&] { api.ich(); },
        Throws<SchnittstellenFehler>(AllOf(
            Property(&SchnittstellenFehler::text, std::string("Verbindung fehlgeschlagen")),
            Property(&SchnittstellenFehler::detail, Not(IsEmpty())),
            Property(&SchnittstellenFehler::description, StartsWith("Netz: Verbindung fehlgeschlagen (")))));
}

TEST(Schnittstelle, BasisMitUndOhneSchraegstrichGibtDieselbeAdresse) {
    Testdienst dienst;
    // Relies on basis() ending in a slash; cutting the last byte gives the other spelling.
    std::string ohne = dienst.basis().substr(0, dienst.basis().size() - 1);
    Schnittstelle(ohne, "token-u1").ich();
    Schnittstelle(dienst.basis(), "token-u1").ich();
    auto anfragen = dienst.anfragen();
    // ASSERT rather than EXPECT, since the lines below index the list and a shorter one must end
    // the test here.
    ASSERT_EQ(anfragen.size(), 2u);
    EXPECT_EQ(anfragen[0]["ziel"], "/api/v1/ich");
    EXPECT_EQ(anfragen[1]["ziel"], "/api/v1/ich");
    EXPECT_EQ(Testdienst::kopf(anfragen[0], "Authorization"), "Bearer token-u1");
}

// Scheme and host both count: ftp is refused even on the loopback address, and plain http is
// refused for other hosts. "127.0.0.1.example.com" begins like the loopback address but names a
// different host, so comparing prefixes would send the token there unencrypted.
TEST(Schnittstelle, UnsichereAdressenWerdenVorDemSendenAbgelehnt) {
    for (const char* basis : {"http://example.com/", "http://10.0.0.1:8080/", "ftp://127.0.0.1/", "kaputt",
                              "http://127.0.0.1.example.com/"}) {
        // Construction accepts a bad address without complaint; the check runs when a call is
        // made. The error therefore arrives where callers already handle SchnittstellenFehler.
        Schnittstelle api(basis, "geheim");
        EXPECT_THAT([&] { api.ich(); },
                    Throws<SchnittstellenFehler>(
                        AllOf(Property(&SchnittstellenFehler::art, SchnittstellenFehler::Art::http),
                              Property(&SchnittstellenFehler::code, 0),
                              Property(&SchnittstellenFehler::voruebergehend, false),
                              Property(&SchnittstellenFehler::text, HasSubstr("nur https")))))
            << basis;
        // The device-code calls carry no token but a device code: same rule.
        EXPECT_THAT([&] { api.tokenAbfragen("code"); },
                    Throws<SchnittstellenFehler>(Property(&SchnittstellenFehler::code, 0)))
            << basis;
    }
}

// A recording's id goes into the path only when it can name nothing but that recording.
TEST(Schnittstelle, ServerKennungWirdVorDemSendenGeprueft) {
    Testdienst dienst;
    Schnittstelle api(dienst.basis(), "token-u1");
    const std::string lang(128, 'x');
    // Letters, digits and . _ ~ - need no percent encoding, so the id appears in the target byte
    // for byte. "..." is an ordinary name, unlike "." and "..", which URL handling resolves away.
    // 128 characters is the longest accepted id; the list further down tries 129.
    for (const std::string& id : {std::string("srv-1"), std::string("A.b_c~d-9"), std::string("..."), lang}) {
        EXPECT_THAT([&] { api.wortliste(id); },
                    Throws<SchnittstellenFehler>(Property(&SchnittstellenFehler::code, 404)))
            << id;  // unknown there, but asked
        // back() is the request just made, because the calls run one after the other.
        EXPECT_EQ(dienst.anfragen().back()["ziel"], "/api/v1/aufnahmen/" + id + "/wortliste");
    }

    // Empties the request list, so that the check after the loop counts the bad ids alone.
    dienst.steuern("zuruecksetzen");
    // Values that would change which resource the path names: an empty or dot segment, a slash
    // that adds segments, ? and # that end the path, and "%2e%2e", which is ".." once decoded.
    // Spaces, non-ASCII letters and the 129th character are refused as well.
    for (const std::string& id :
         {std::string(""), std::string("."), std::string(".."), std::string("a/b"), std::string("../../ich"),
          std::string("x?y=1"), std::string("z#f"), std::string("%2e%2e"), std::string("ä b"),
          std::string("a b"), lang + "x"}) {
        // Code 0 marks a refusal by the client itself, in contrast to the 404 above that came from
        // the service. It is not temporary, since the same id would fail again.
        EXPECT_THAT([&] { api.status(id); },
                    Throws<SchnittstellenFehler>(
                        AllOf(Property(&SchnittstellenFehler::art, SchnittstellenFehler::Art::http),
                              Property(&SchnittstellenFehler::code, 0),
                              Property(&SchnittstellenFehler::voruebergehend, false),
                              Property(&SchnittstellenFehler::text, Schnittstelle::serverIdUngueltig(id)))))
            << id;
        // A second method with the same ids shows that the check is not tied to status().
        EXPECT_THAT([&] { api.fortsetzen(id); },
                    Throws<SchnittstellenFehler>(Property(&SchnittstellenFehler::code, 0)))
            << id;
    }
    EXPECT_TRUE(dienst.anfragen().empty());

    // Named in the text as received, made printable and cut short.
    EXPECT_EQ(Schnittstelle::serverIdUngueltig("a/b"), "Kennung der Aufnahme ungültig: \"a/b\"");
    // The newline becomes "?", and the byte ff, which is not valid UTF-8, becomes the replacement
    // character U+FFFD, written here as ef bf bd. The text can then be logged or displayed on one
    // line.
    EXPECT_EQ(Schnittstelle::serverIdUngueltig("a\nb\xff"),
              "Kennung der Aufnahme ungültig: \"a?b\xef\xbf\xbd\"");
    // Of 300 letters 140 remain, and the ellipsis marks the cut.
    EXPECT_EQ(Schnittstelle::serverIdUngueltig(std::string(300, 'y')),
              "Kennung der Aufnahme ungültig: \"" + std::string(140, 'y') + "…\"");
}

// Other values in a path (a track name) stay one segment, whatever they hold.
TEST(Schnittstelle, WerteImPfadBleibenEinSegment) {
    Testdienst dienst;
    Schnittstelle api(dienst.basis(), "token-u1");
    // A real recording is needed so that the track name alone decides the outcome. Its POST is
    // also the first entry in the request list.
    const std::string sid =
        api.anlegen("T", std::chrono::system_clock::now(), {"system"}, std::nullopt, std::nullopt);
    const std::uint8_t daten[] = {1, 2, 3};
    // Encoding cannot rescue these: an empty segment stays empty, and dot segments are resolved
    // even when percent-encoded. The client refuses them with code 0.
    for (const char* spur : {"", ".", ".."})
        EXPECT_THAT(
            [&] {
                api.stueckSenden(sid, {spur, 0}, daten, "x");
            },
            Throws<SchnittstellenFehler>(Property(&SchnittstellenFehler::code, 0)))
            << spur;
    // These can be encoded, so they are sent. The service sees a track it does not know and
    // answers 400, which tells this case from a refusal in the client.
    for (const char* spur : {"../../ich", "a/b", "x?y=1", "z#f"})
        EXPECT_THAT(
            [&] {
                api.stueckSenden(sid, {spur, 0}, daten, "x");
            },
            Throws<SchnittstellenFehler>(Property(&SchnittstellenFehler::code, 400)))
            << spur;
    auto anfragen = dienst.anfragen();
    // One request for creating the recording and four for the encodable names make five; the three
    // refused names left none.
    ASSERT_EQ(anfragen.size(), 5u);
    EXPECT_EQ(anfragen[1]["ziel"], "/api/v1/aufnahmen/" + sid + "/stuecke/..%2F..%2Fich/0");
    // "pfad" holds the decoded segments as the service understood them, while "ziel" is the raw
    // request target. Here "a/b" arrives as one element and not as two.
    EXPECT_EQ(anfragen[2]["pfad"], Json({"api", "v1", "aufnahmen", sid, "stuecke", "a/b", "0"}));
    EXPECT_EQ(anfragen[3]["ziel"], "/api/v1/aufnahmen/" + sid + "/stuecke/x%3Fy%3D1/0");
    EXPECT_EQ(anfragen[4]["ziel"], "/api/v1/aufnahmen/" + sid + "/stuecke/z%23f/0");
}

// A redirect is followed when the target is acceptable, but the token stays with the host it was
// meant for. The three parts cover the same host, another port, and plain http to a foreign host.
TEST(Schnittstelle, WeiterleitungNurSicherUndOhneTokenZuFremdenHosts) {
    Testdienst dienst;
    // A second service on the same machine; its different port is enough to make it a foreign
    // host.
    Testdienst anderer;
    Schnittstelle api(dienst.basis(), "token-u1");

    // Same host: followed with the token.
    dienst.fehler({{"pfad", "^/api/v1/ich$"},
                   {"status", 307},
                   {"anzahl", 1},
                   {"kopf", {{"Location", dienst.basis() + "api/v1/ich?neu=1"}}}});
    // The rule is spent on the first request, so the one that follows the redirect gets a genuine
    // answer. That is why two requests are expected for one call.
    EXPECT_EQ(api.ich().user.id, "u1");
    auto anfragen = dienst.anfragen();
    ASSERT_EQ(anfragen.size(), 2u);
    EXPECT_EQ(Testdienst::kopf(anfragen[1], "Authorization"), "Bearer token-u1");

    // Another host (another port): followed without the token, so that one refuses. Its 401
    // is no verdict on the token, which it never saw: the error names the redirect.
    dienst.fehler({{"pfad", "^/api/v1/termine$"},
                   {"status", 302},
                   {"anzahl", 1},
                   {"kopf", {{"Location", anderer.basis() + "api/v1/termine"}}}});
    EXPECT_THAT([&] { api.termine(); },
                Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::http(
                    401, "Weiterleitung zu 127.0.0.1:" + std::to_string(anderer.port()) +
                             ", dort ohne Token abgelehnt"))));
    auto dort = anderer.anfragen();
    ASSERT_EQ(dort.size(), 1u);
    // nullopt means that the header is absent, not that it was sent with an empty value.
    EXPECT_EQ(Testdienst::kopf(dort[0], "Authorization"), std::nullopt);

    // To plain http elsewhere: not followed.
    dienst.fehler({{"pfad", "^/api/v1/aufnahmen$"},
                   {"status", 301},
                   {"anzahl", 1},
                   {"kopf", {{"Location", "http://example.com/api/v1/aufnahmen"}}}});
    // The redirect status itself becomes the error. It is final, because asking again would not
    // make the target acceptable.
    EXPECT_THAT([&] { api.aufnahmen(3); },
                Throws<SchnittstellenFehler>(AllOf(Property(&SchnittstellenFehler::code, 301),
                                                   Property(&SchnittstellenFehler::voruebergehend, false))));
}

TEST(Schnittstelle, ZuGrosseAntwortEndetMitKlaremFehler) {
    Testdienst dienst;
    // 17 MiB of spaces inside the brackets are still valid JSON for an empty list, so size is the
    // one reason left for this call to fail.
    std::string riesig = R"({"aufnahmen":[)" + std::string(17 * 1024 * 1024, ' ') + "]}";
    dienst.fehler({{"pfad", "^/api/v1/aufnahmen$"}, {"status", 200}, {"koerper", riesig}});
    Schnittstelle api(dienst.basis(), "token-u1");
    // The code stays 200, as the service did report success; the text has to explain why the call
    // failed all the same.
    EXPECT_THAT([&] { api.aufnahmen(3); },
                Throws<SchnittstellenFehler>(
                    AllOf(Property(&SchnittstellenFehler::art, SchnittstellenFehler::Art::http),
                          Property(&SchnittstellenFehler::code, 200),
                          Property(&SchnittstellenFehler::text, HasSubstr("zu groß")))));
}

TEST(Schnittstelle, LangsameUndAbgebrocheneAntwortenSindNetz) {
    Testdienst dienst;
    Schnittstelle api(dienst.basis(), "token-u1");
    // The limit for the whole call is far below the 2000 ms delay set next, so the client gives up
    // first and the test stays quick.
    api.zeiten.gesamt = std::chrono::milliseconds(300);
    dienst.fehler({{"pfad", "^/api/v1/ich$"}, {"verzoegerungMs", 2000}, {"anzahl", 1}});
    EXPECT_THAT([&] { api.ich(); }, Throws<SchnittstellenFehler>(Property(&SchnittstellenFehler::art,
                                                                          SchnittstellenFehler::Art::netz)));

    // A connection that breaks off gives the same kind of error as the timeout, so callers need
    // one path for both.
    dienst.fehler({{"pfad", "^/api/v1/termine$"}, {"abbrechen", true}, {"anzahl", 1}});
    EXPECT_THAT([&] { api.termine(); },
                Throws<SchnittstellenFehler>(
                    AllOf(Property(&SchnittstellenFehler::art, SchnittstellenFehler::Art::netz),
                          Property(&SchnittstellenFehler::voruebergehend, true))));
}

// The service reads a request and the connection dies before its answer. On a kept-alive
// connection libcurl would send it once more by itself, and the service would create the
// recording or take the finish twice; the caller must learn of the loss instead.
TEST(Schnittstelle, VerloreneAntwortWirdNichtVonSelbstWiederholt) {
    struct Fall {
        const char* was;
        std::string pfad;
        // Takes the recording's id for both rows, although anlegen ignores it, so that one loop
        // can drive either call.
        std::function<void(const Schnittstelle&, const std::string&)> aufruf;
    };
    const Fall faelle[] = {
        {"anlegen", "^/api/v1/aufnahmen$",
         [](const Schnittstelle& api, const std::string&) {
             api.anlegen("T", std::chrono::system_clock::now(), {"mic"}, std::nullopt, std::nullopt);
         }},
        {"fertig", "/fertig$",
         [](const Schnittstelle& api, const std::string& sid) {
             api.fertig(sid, 0, {{"mic", 0}}, {}, std::nullopt);
         }},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        // A new service for each row, so that no connection, rule or request count carries over
        // from the one before.
        Testdienst dienst;
        Schnittstelle api(dienst.basis(), "token-u1");
        const std::string sid =
            api.anlegen("T", std::chrono::system_clock::now(), {"mic"}, std::nullopt, std::nullopt);
        api.ich();  // leaves a kept-alive connection for the next call
        // Armed after the setup, because the first row uses the same POST path as the anlegen call
        // above. The rule is spent after one request, so a silent repeat would get a normal answer
        // and hide the loss.
        dienst.fehler({{"pfad", f.pfad}, {"methode", "POST"}, {"trennen", true}, {"anzahl", 1}});
        const auto vorher = dienst.anfragen().size();

        EXPECT_THAT([&] { f.aufruf(api, sid); },
                    Throws<SchnittstellenFehler>(
                        AllOf(Property(&SchnittstellenFehler::art, SchnittstellenFehler::Art::netz),
                              Property(&SchnittstellenFehler::voruebergehend, true))));
        // One more request than before: the service saw the call once. A repeat by the library
        // would make it vorher + 2.
        EXPECT_EQ(dienst.anfragen().size(), vorher + 1);
    }
}

// What answers is no HTTP service (another protocol on the port, a broken status line): status
// 0 with what it sent, not a network failure that would be tried again for ever.
TEST(Schnittstelle, AntwortOhneHttpIstStatusNull) {
    struct Fall {
        std::string roh;
        // The start of the expected text. It is the received bytes themselves, the message inside
        // them if they are a JSON object, or a fixed phrase when the answer began like HTTP but
        // could not be parsed.
        std::string text;
    } faelle[] = {
        {"SSH-2.0-OpenSSH_9.2\r\n", "SSH-2.0-OpenSSH_9.2\r\n"},
        {"{\"fehler\":\"kein HTTP\"}", "kein HTTP"},
        {"HTTP/1.1 abc\r\n\r\n", "keine HTTP-Antwort"},
        {"HTTP/1.1 200 OK\r\nContent-Length: viel\r\n\r\n{}", "keine HTTP-Antwort"},
    };
    Testdienst dienst;
    Schnittstelle api(dienst.basis(), "token-u1");
    for (const auto& f : faelle) {
        // One client serves all rows, so a broken answer must not spoil the calls after it.
        dienst.fehler({{"pfad", "^/api/v1/ich$"}, {"roh", f.roh}, {"anzahl", 1}});
        EXPECT_THAT([&] { api.ich(); },
                    Throws<SchnittstellenFehler>(
                        AllOf(Property(&SchnittstellenFehler::art, SchnittstellenFehler::Art::http),
                              Property(&SchnittstellenFehler::code, 0),
                              Property(&SchnittstellenFehler::voruebergehend, false),
                              Property(&SchnittstellenFehler::text, StartsWith(f.text)))))
            << f.roh;
    }
    EXPECT_EQ(api.ich().user.id, "u1");  // and the next call goes through
}

TEST(Schnittstelle, ZeilenumbruchImTokenSchmuggeltKeineKopfzeile) {
    Testdienst dienst;
    // Written out as it stands, the line break would end the Authorization header and start a
    // second one. Such a token is treated like a missing one.
    Schnittstelle api(dienst.basis(), "token-u1\r\nX-Boese: 1");
    EXPECT_THAT([&] { api.ich(); },
                Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::nichtAngemeldet())));
    EXPECT_TRUE(dienst.anfragen().empty());
}

TEST(Schnittstelle, JsonKoerperDerNichtGeschriebenWerdenKannGehtNichtHinaus) {
    Testdienst dienst;
    Schnittstelle api(dienst.basis(), "token-u1");
    // The JSON library would write NaN as null without a word, and the service would receive a
    // different value. The byte ff is not valid UTF-8 and makes the library throw an exception of
    // its own.
    for (Json koerper : {Json{{"x", std::nan("")}}, Json{{"x", "\xff"}}}) {
        Schnittstelle::Anfrage anfrage;
        anfrage.methode = "POST";
        anfrage.pfad = {"api", "v1", "aufnahmen"};
        anfrage.json = koerper;
        // The request is at fault here, not the network or the service, so the error is an
        // invalid_argument and does not reach handlers for SchnittstellenFehler.
        EXPECT_THROW(api.anfrage(anfrage), std::invalid_argument);
    }
    EXPECT_TRUE(dienst.anfragen().empty());
}

}  // namespace
}  // namespace quendira
