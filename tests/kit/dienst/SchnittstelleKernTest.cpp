#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "gemeinsam/Testdienst.h"
#include "kit/dienst/Dienstdatum.h"
#include "kit/dienst/Schnittstelle.h"

namespace quendira {
namespace {

using test::Testdienst;
using Json = nlohmann::json;

// A port on which nobody listens: bound, then closed again.
int geschlossenerPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse);
    socklen_t laenge = sizeof adresse;
    getsockname(s, reinterpret_cast<sockaddr*>(&adresse), &laenge);
    close(s);
    return ntohs(adresse.sin_port);
}

template <typename F>
SchnittstellenFehler fehlerVon(F&& f) {
    try {
        f();
    } catch (const SchnittstellenFehler& fehler) {
        return fehler;
    }
    ADD_FAILURE() << "kein SchnittstellenFehler";
    return SchnittstellenFehler::netz("-");
}

TEST(SchnittstellenFehler, TexteUndVoruebergehend) {
    struct Fall {
        SchnittstellenFehler fehler;
        std::string text;
        bool voruebergehend;
    } faelle[] = {
        {SchnittstellenFehler::netz("weg"), "Netz: weg", true},
        {SchnittstellenFehler::http(408, "x"), "Server 408: x", true},
        {SchnittstellenFehler::http(429, ""), "Server 429: ", true},
        {SchnittstellenFehler::http(500, "a"), "Server 500: a", true},
        {SchnittstellenFehler::http(599, "a"), "Server 599: a", true},
        {SchnittstellenFehler::http(0, "a"), "Server 0: a", false},
        {SchnittstellenFehler::http(400, "a"), "Server 400: a", false},
        {SchnittstellenFehler::http(404, "a"), "Server 404: a", false},
        {SchnittstellenFehler::http(409, "a"), "Server 409: a", false},
        {SchnittstellenFehler::http(499, "a"), "Server 499: a", false},
        {SchnittstellenFehler::nichtAngemeldet(), "nicht angemeldet", false},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(fall.fehler.description(), fall.text);
        EXPECT_STREQ(fall.fehler.what(), fall.text.c_str());
        EXPECT_EQ(fall.fehler.voruebergehend(), fall.voruebergehend) << fall.text;
    }
}

TEST(Schnittstelle, MeldungAusDemKoerper) {
    std::string lang(300, 'a');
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
        {lang, std::string(200, 'a')},
        {geschnitten, ""},
        {"", ""},
        {"\xff\xfe", ""},
    };
    for (const auto& fall : faelle) EXPECT_EQ(Schnittstelle::meldung(fall.koerper), fall.meldung) << fall.koerper;
}

TEST(Dienstdatum, SchreibenUndLesen) {
    using namespace std::chrono;
    auto zeit = sys_days{2026y / 3 / 4} + 9h + 5min + 7s + 250ms;
    EXPECT_EQ(Dienstdatum::schreiben(zeit), "2026-03-04T09:05:07.250Z");
    EXPECT_EQ(Dienstdatum::lesen("2026-03-04T09:05:07.250Z"), zeit);
    EXPECT_EQ(Dienstdatum::lesen("2026-03-04T09:05:07Z"), zeit - 250ms);
    EXPECT_EQ(Dienstdatum::lesen("2026-03-04T10:05:07.25+01:00"), zeit);
    EXPECT_EQ(Dienstdatum::lesen("2026-03-04T09:05:07.123456789Z"), sys_days{2026y / 3 / 4} + 9h + 5min + 7s + 123456789ns);
    for (const char* falsch : {"2026-03-04T09:05:07", "2026-03-04 09:05:07Z", "2026-02-30T09:05:07Z",
                               "2026-03-04T24:00:00Z", "2026-03-04T09:05:07.Z", "99999-03-04T09:05:07Z",
                               "9999-03-04T09:05:07Z", "2026-03-04T09:05:07Zx", "", "morgen"})
        EXPECT_FALSE(Dienstdatum::lesen(falsch)) << falsch;
}

TEST(Schnittstelle, OhneTokenGehtNichtsHinaus) {
    Testdienst dienst;
    Schnittstelle api(dienst.basis(), std::nullopt);
    EXPECT_EQ(fehlerVon([&] { api.ich(); }).art(), SchnittstellenFehler::Art::nichtAngemeldet);
    EXPECT_EQ(fehlerVon([&] { api.einmalToken(); }).art(), SchnittstellenFehler::Art::nichtAngemeldet);
    EXPECT_EQ(fehlerVon([&] { api.termine(); }).art(), SchnittstellenFehler::Art::nichtAngemeldet);
    EXPECT_EQ(fehlerVon([&] { api.aufnahmen(5); }).art(), SchnittstellenFehler::Art::nichtAngemeldet);
    EXPECT_EQ(fehlerVon([&] { api.wortliste("srv-1"); }).art(), SchnittstellenFehler::Art::nichtAngemeldet);
    EXPECT_TRUE(dienst.anfragen().empty());
}

TEST(Schnittstelle, Status401IstNichtAngemeldetAuchMitFehlertext) {
    Testdienst dienst;
    dienst.fehler({{"pfad", "/api/v1/ich"}, {"status", 401}, {"koerper", R"({"fehler":"abgelaufen"})"}});
    Schnittstelle api(dienst.basis(), "token-u1");
    EXPECT_EQ(fehlerVon([&] { api.ich(); }), SchnittstellenFehler::nichtAngemeldet());
    Schnittstelle fremd(dienst.basis(), "unbekannt");
    EXPECT_EQ(fehlerVon([&] { fremd.termine(); }), SchnittstellenFehler::nichtAngemeldet());
}

TEST(Schnittstelle, GeschlossenerPortIstNetz) {
    Schnittstelle api("http://127.0.0.1:" + std::to_string(geschlossenerPort()), "token-u1");
    auto fehler = fehlerVon([&] { api.ich(); });
    EXPECT_EQ(fehler.art(), SchnittstellenFehler::Art::netz);
    EXPECT_TRUE(fehler.voruebergehend());
    EXPECT_EQ(fehler.description().rfind("Netz: ", 0), 0u);
}

TEST(Schnittstelle, BasisMitUndOhneSchraegstrichGibtDieselbeAdresse) {
    Testdienst dienst;
    std::string ohne = dienst.basis().substr(0, dienst.basis().size() - 1);
    Schnittstelle(ohne, "token-u1").ich();
    Schnittstelle(dienst.basis(), "token-u1").ich();
    auto anfragen = dienst.anfragen();
    ASSERT_EQ(anfragen.size(), 2u);
    EXPECT_EQ(anfragen[0]["ziel"], "/api/v1/ich");
    EXPECT_EQ(anfragen[1]["ziel"], "/api/v1/ich");
    EXPECT_EQ(anfragen[0]["kopf"]["Authorization"], "Bearer token-u1");
}

TEST(Schnittstelle, UnsichereAdressenWerdenVorDemSendenAbgelehnt) {
    for (const char* basis : {"http://example.com/", "http://10.0.0.1:8080/", "ftp://127.0.0.1/", "kaputt",
                              "http://127.0.0.1.example.com/"}) {
        Schnittstelle api(basis, "geheim");
        auto fehler = fehlerVon([&] { api.ich(); });
        EXPECT_EQ(fehler.art(), SchnittstellenFehler::Art::http) << basis;
        EXPECT_EQ(fehler.code(), 0) << basis;
        EXPECT_FALSE(fehler.voruebergehend()) << basis;
        EXPECT_NE(fehler.text().find("nur https"), std::string::npos) << fehler.text();
        // The device-code calls carry no token but a device code: same rule.
        EXPECT_EQ(fehlerVon([&] { api.tokenAbfragen("code"); }).code(), 0) << basis;
    }
}

TEST(Schnittstelle, WerteImPfadBleibenEinSegment) {
    Testdienst dienst;
    Schnittstelle api(dienst.basis(), "token-u1");
    for (const char* id : {"", ".", ".."}) {
        auto fehler = fehlerVon([&] { api.wortliste(id); });
        EXPECT_EQ(fehler.code(), 0) << id;
        EXPECT_FALSE(fehler.voruebergehend());
    }
    EXPECT_TRUE(dienst.anfragen().empty());

    for (const char* id : {"../../ich", "a/b", "x?y=1", "z#f", "%2e%2e", "ä b"}) {
        auto fehler = fehlerVon([&] { api.wortliste(id); });
        EXPECT_EQ(fehler.code(), 404) << id;  // an unknown recording, never another path
    }
    auto anfragen = dienst.anfragen();
    ASSERT_EQ(anfragen.size(), 6u);
    EXPECT_EQ(anfragen[0]["ziel"], "/api/v1/aufnahmen/..%2F..%2Fich/wortliste");
    EXPECT_EQ(anfragen[1]["pfad"], Json({"api", "v1", "aufnahmen", "a/b", "wortliste"}));
    EXPECT_EQ(anfragen[2]["ziel"], "/api/v1/aufnahmen/x%3Fy%3D1/wortliste");
    EXPECT_EQ(anfragen[3]["ziel"], "/api/v1/aufnahmen/z%23f/wortliste");
    EXPECT_EQ(anfragen[4]["pfad"][3], "%2e%2e");
    EXPECT_EQ(anfragen[5]["pfad"][3], "ä b");
}

TEST(Schnittstelle, WeiterleitungNurSicherUndOhneTokenZuFremdenHosts) {
    Testdienst dienst;
    Testdienst anderer;
    Schnittstelle api(dienst.basis(), "token-u1");

    // Same host: followed with the token.
    dienst.fehler({{"pfad", "^/api/v1/ich$"}, {"status", 307}, {"anzahl", 1},
                   {"kopf", {{"Location", dienst.basis() + "api/v1/ich?neu=1"}}}});
    EXPECT_EQ(api.ich().user.id, "u1");
    auto anfragen = dienst.anfragen();
    ASSERT_EQ(anfragen.size(), 2u);
    EXPECT_EQ(anfragen[1]["kopf"]["Authorization"], "Bearer token-u1");

    // Another host (another port): followed without the token, so that one refuses.
    dienst.fehler({{"pfad", "^/api/v1/termine$"}, {"status", 302}, {"anzahl", 1},
                   {"kopf", {{"Location", anderer.basis() + "api/v1/termine"}}}});
    EXPECT_EQ(fehlerVon([&] { api.termine(); }), SchnittstellenFehler::nichtAngemeldet());
    auto dort = anderer.anfragen();
    ASSERT_EQ(dort.size(), 1u);
    EXPECT_FALSE(dort[0].contains("kopf") && dort[0]["kopf"].contains("Authorization"));

    // To plain http elsewhere: not followed.
    dienst.fehler({{"pfad", "^/api/v1/aufnahmen$"}, {"status", 301}, {"anzahl", 1},
                   {"kopf", {{"Location", "http://example.com/api/v1/aufnahmen"}}}});
    auto fehler = fehlerVon([&] { api.aufnahmen(3); });
    EXPECT_EQ(fehler.code(), 301);
    EXPECT_FALSE(fehler.voruebergehend());
}

TEST(Schnittstelle, ZuGrosseAntwortEndetMitKlaremFehler) {
    Testdienst dienst;
    std::string riesig = R"({"aufnahmen":[)" + std::string(17 * 1024 * 1024, ' ') + "]}";
    dienst.fehler({{"pfad", "^/api/v1/aufnahmen$"}, {"status", 200}, {"koerper", riesig}});
    Schnittstelle api(dienst.basis(), "token-u1");
    auto fehler = fehlerVon([&] { api.aufnahmen(3); });
    EXPECT_EQ(fehler.art(), SchnittstellenFehler::Art::http);
    EXPECT_EQ(fehler.code(), 200);
    EXPECT_NE(fehler.text().find("zu groß"), std::string::npos);
}

TEST(Schnittstelle, LangsameUndAbgebrocheneAntwortenSindNetz) {
    Testdienst dienst;
    Schnittstelle api(dienst.basis(), "token-u1");
    api.zeiten.gesamt = std::chrono::milliseconds(300);
    dienst.fehler({{"pfad", "^/api/v1/ich$"}, {"verzoegerungMs", 2000}, {"anzahl", 1}});
    auto langsam = fehlerVon([&] { api.ich(); });
    EXPECT_EQ(langsam.art(), SchnittstellenFehler::Art::netz);

    dienst.fehler({{"pfad", "^/api/v1/termine$"}, {"abbrechen", true}, {"anzahl", 1}});
    auto abgebrochen = fehlerVon([&] { api.termine(); });
    EXPECT_EQ(abgebrochen.art(), SchnittstellenFehler::Art::netz);
    EXPECT_TRUE(abgebrochen.voruebergehend());
}

TEST(Schnittstelle, ZeilenumbruchImTokenSchmuggeltKeineKopfzeile) {
    Testdienst dienst;
    Schnittstelle api(dienst.basis(), "token-u1\r\nX-Boese: 1");
    EXPECT_EQ(fehlerVon([&] { api.ich(); }), SchnittstellenFehler::nichtAngemeldet());
    EXPECT_TRUE(dienst.anfragen().empty());
}

TEST(Schnittstelle, JsonKoerperDerNichtGeschriebenWerdenKannGehtNichtHinaus) {
    Testdienst dienst;
    Schnittstelle api(dienst.basis(), "token-u1");
    for (Json koerper : {Json{{"x", std::nan("")}}, Json{{"x", "\xff"}}}) {
        Schnittstelle::Anfrage anfrage;
        anfrage.methode = "POST";
        anfrage.pfad = {"api", "v1", "aufnahmen"};
        anfrage.json = koerper;
        EXPECT_THROW(api.anfrage(anfrage), std::invalid_argument);
    }
    EXPECT_TRUE(dienst.anfragen().empty());
}

}  // namespace
}  // namespace quendira
