// The upload calls as the service sees them: bodies, paths, limits, and how answers read.

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gemeinsam/Testdienst.h"
#include "kit/Aufnahme.h"
#include "kit/Sha256.h"
#include "kit/Tresor.h"
#include "kit/dienst/Schnittstelle.h"
#include "kit/geraet/GeraetErgebnis.h"

namespace quendira {
namespace {

using namespace ::testing;

using nlohmann::json;
using test::Testdienst;

// A private service per test, with one recording already made in it. The order of the members is
// part of the setup: the client needs the service's address, and the recording is created through
// the client. That creation is also the first request the service logs.
struct Dienst {
    Testdienst dienst;
    Schnittstelle api{dienst.basis(), "token-u1"};
    std::string sid =
        api.anlegen("T", std::chrono::system_clock::now(), {"system", "mic"}, std::nullopt, std::nullopt);

    json letzte() const { return dienst.anfragen().back(); }
    // The next answer of every call whose path matches.
    void antwort(const std::string& pfad, int status, const json& koerper) const {
        // A JSON string as body goes out as its bare text, anything else as serialized JSON. That
        // is how the tests below send HTML, an empty body or the word null.
        dienst.fehler({{"pfad", pfad}, {"status", status}, {"koerper", koerper}, {"anzahl", 1}});
    }
};

TEST(SchnittstelleHochladenTest, AnlegenMitUndOhneTerminUndWeg) {
    Dienst d;
    // The request looked at here was made while the fixture was being built.
    json k = d.letzte()["json"];
    // Counting the fields shows that a missing appointment and route are left out altogether, not
    // sent as null.
    EXPECT_EQ(k.size(), 5u);
    EXPECT_EQ(k["source"], "mac");
    EXPECT_EQ(k["consentConfirmed"], true);
    EXPECT_EQ(k["tracks"], json({"system", "mic"}));
    EXPECT_EQ(k["startedAt"].get<std::string>().size(), 24u);  // 2026-12-19T04:46:42.123Z

    d.api.anlegen("T", std::chrono::system_clock::now(), {"mic"}, "termin-1", "geraet");
    k = d.letzte()["json"];
    EXPECT_EQ(k["calendarEventId"], "termin-1");
    EXPECT_EQ(k["transcriptionRoute"], "geraet");

    // The id is a number where a string is needed. The error carries the 201 of the answer,
    // although that status by itself means success.
    d.antwort("^/api/v1/aufnahmen$", 201, {{"id", 7}});
    EXPECT_THAT([&] { d.api.anlegen("T", {}, {"mic"}, {}, {}); },
                Throws<SchnittstellenFehler>(Property(&SchnittstellenFehler::code, 201)));
}

// An id that could not name the recording in a path is refused like a missing one, and the
// error names it; the answer's own status keeps it from being tried again.
TEST(SchnittstelleHochladenTest, AnlegenPrueftDieKennung) {
    Dienst d;
    // Each value breaks the rule in its own way: a slash, a climb to the parent, nothing at all,
    // the two dot names, one character over the limit of 128, a percent escape, a letter outside
    // ASCII. Dots are fine inside a longer id, as the accepted "Az09._~-" below shows.
    for (const std::string& id :
         {std::string("a/b"), std::string("../x"), std::string(""), std::string("."), std::string(".."),
          std::string(129, 'k'), std::string("a%2Fb"), std::string("ä")}) {
        d.antwort("^/api/v1/aufnahmen$", 200, {{"id", id}});
        EXPECT_THAT([&] { d.api.anlegen("T", {}, {"mic"}, {}, {}); },
                    Throws<SchnittstellenFehler>(
                        AllOf(Eq(SchnittstellenFehler::http(200, Schnittstelle::serverIdUngueltig(id))),
                              Property(&SchnittstellenFehler::voruebergehend, false))))
            << id;
    }
    for (const std::string& id : {std::string("x"), std::string(128, 'k'), std::string("Az09._~-")}) {
        d.antwort("^/api/v1/aufnahmen$", 201, {{"id", id}});
        EXPECT_EQ(d.api.anlegen("T", {}, {"mic"}, {}, {}), id);
    }
}

TEST(SchnittstelleHochladenTest, StueckSendenUndSeineAntworten) {
    Dienst d;
    const Daten daten = alsDaten("m4a-Bytes");
    const std::string sha = Sha256::hexVon(daten);
    // No answer is prepared yet, so the service itself takes the chunk, and its stored bytes can
    // be compared further down.
    EXPECT_EQ(d.api.stueckSenden(d.sid, {"mic", 7}, daten, sha).art, StueckAntwort::Art::ok);
    const json a = d.letzte();
    EXPECT_EQ(a["ziel"], "/api/v1/aufnahmen/" + d.sid + "/stuecke/mic/7");
    EXPECT_EQ(Testdienst::kopf(a, "Content-Type"), "audio/mp4");
    EXPECT_EQ(Testdienst::kopf(a, "X-Sha256"), sha);
    EXPECT_EQ(d.dienst.stueck(d.sid, "mic/7"), "m4a-Bytes");

    // A 409 comes back as a value with the service's message, not as an exception, so the caller
    // can treat a differing chunk as a case of its own.
    d.antwort("/stuecke/", 409, {{"fehler", "anders"}});
    EXPECT_EQ(d.api.stueckSenden(d.sid, {"mic", 7}, daten, sha),
              (StueckAntwort{StueckAntwort::Art::konflikt, "anders"}));
    // Among the 403 answers only this code becomes a result. Another code, or a body that is no
    // JSON, leads to an exception that still carries the 403.
    d.antwort("/stuecke/", 403, {{"code", "nurGeraetKeinTon"}});
    EXPECT_EQ(d.api.stueckSenden(d.sid, {"mic", 8}, daten, sha).art, StueckAntwort::Art::nurGeraet);
    d.antwort("/stuecke/", 403, {{"code", "anderes"}, {"fehler", "nein"}});
    EXPECT_THAT(
        [&] {
            d.api.stueckSenden(d.sid, {"mic", 8}, daten, sha);
        },
        Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::http(403, "nein"))));
    d.antwort("/stuecke/", 403, "kein JSON");
    EXPECT_THAT(
        [&] {
            d.api.stueckSenden(d.sid, {"mic", 8}, daten, sha);
        },
        Throws<SchnittstellenFehler>(Property(&SchnittstellenFehler::code, 403)));
    // Received only when the service says so in a JSON object, the empty one included.
    d.antwort("/stuecke/", 200, json::object());
    EXPECT_EQ(d.api.stueckSenden(d.sid, {"mic", 8}, daten, sha).art, StueckAntwort::Art::ok);
    // HTML, an empty body, an array and null all arrive with status 200, yet none confirms the
    // chunk. The error counts as temporary, so the chunk may be sent again; a refused id in the
    // answer to creating a recording is permanent, though its status is 200 too.
    for (const json& koerper : {json("<html>ok</html>"), json(""), json::array(), json("null")}) {
        d.antwort("/stuecke/", 200, koerper);
        EXPECT_THAT(
            [&] {
                d.api.stueckSenden(d.sid, {"mic", 8}, daten, sha);
            },
            Throws<SchnittstellenFehler>(
                AllOf(Eq(SchnittstellenFehler::falscheAntwort(200, "Antwort ist kein JSON-Objekt")),
                      Property(&SchnittstellenFehler::voruebergehend, true))))
            << koerper;
    }
    d.antwort("/stuecke/", 404, json::object());
    EXPECT_THAT(
        [&] {
            d.api.stueckSenden(d.sid, {"mic", 8}, daten, sha);
        },
        Throws<SchnittstellenFehler>(Property(&SchnittstellenFehler::code, 404)));
}

// A redirect of a call that carries a body: only 307 and 308 repeat the request at the new
// address. 303 turns it into a GET, 301 and 302 may; followed, the body stayed behind and the
// GET's answer counted as the call's, so a chunk was confirmed that the service never got.
TEST(SchnittstelleHochladenTest, WeiterleitungEinesAufrufsMitKoerper) {
    // One row per call with a body. Method and path pick the request to be redirected; the two
    // functions make the call and then look into the service's state, because the return value
    // alone could not show whether the body arrived.
    struct Aufruf {
        const char* was;
        std::string methode;
        std::string pfad;
        // Makes the call; checks afterwards what the service holds of it, with `angekommen`
        // whether it must hold it.
        std::function<void(const Dienst&, const std::string& sid)> senden;
        std::function<void(const Dienst&, const std::string& sid, bool angekommen)> pruefen;
    };
    const Daten daten = alsDaten("m4a-Bytes");
    // Running total over the five statuses, which share one service. It goes 0, 0, 0, 1, 2, as
    // only 307 and 308 add a recording. The checking function below changes it by reference.
    std::size_t erwartetUmgeleitet = 0;
    GeraetErgebnis ergebnis;
    ergebnis.dauerMs = 1000;
    ergebnis.modell = "m";
    const Aufruf aufrufe[] = {
        {"anlegen", "POST", "^/api/v1/aufnahmen$",
         [](const Dienst& d, const std::string&) {
             d.api.anlegen("Umgeleitet", std::chrono::system_clock::now(), {"mic"}, std::nullopt,
                           std::nullopt);
         },
         [&](const Dienst& d, const std::string&, bool angekommen) {
             // Those made through a redirect carry a title of their own.
             erwartetUmgeleitet += angekommen;
             // The new recording has an id that the check is not given, so it goes through all of
             // them and counts titles.
             const json aufnahmen = d.dienst.zustand()["aufnahmen"];
             std::size_t umgeleitet = 0;
             for (const auto& [id, a] : aufnahmen.items()) umgeleitet += a["anlage"]["title"] == "Umgeleitet";
             EXPECT_EQ(umgeleitet, erwartetUmgeleitet);
         }},
        {"stueckSenden", "PUT", "/stuecke/mic/0$",
         [&](const Dienst& d, const std::string& sid) {
             EXPECT_EQ(d.api.stueckSenden(sid, {"mic", 0}, daten, Sha256::hexVon(daten)).art,
                       StueckAntwort::Art::ok);
         },
         [](const Dienst& d, const std::string& sid, bool angekommen) {
             EXPECT_EQ(d.dienst.aufnahme(sid)["stuecke"].contains("mic/0"), angekommen);
         }},
        {"notizenSenden", "PUT", "/notizen$",
         [](const Dienst& d, const std::string& sid) {
             EXPECT_TRUE(d.api.notizenSenden(sid, {{"n1", 1000, "Hallo"}}));
         },
         [](const Dienst& d, const std::string& sid, bool angekommen) {
             EXPECT_EQ(!d.dienst.aufnahme(sid)["notizen"].is_null(), angekommen);
         }},
        {"fertig", "POST", "/fertig$",
         [](const Dienst& d, const std::string& sid) {
             EXPECT_EQ(d.api.fertig(sid, 1000, {{"mic", 0}}, {}, std::nullopt).art,
                       FertigAntwort::Art::angenommen);
         },
         [](const Dienst& d, const std::string& sid, bool angekommen) {
             EXPECT_EQ(d.dienst.aufnahme(sid)["fertig"].size(), angekommen ? 1u : 0u);
         }},
        {"transkriptSenden", "POST", "/transkript$",
         [&](const Dienst& d, const std::string& sid) { d.api.transkriptSenden(sid, ergebnis); },
         [](const Dienst& d, const std::string& sid, bool angekommen) {
             EXPECT_EQ(!d.dienst.aufnahme(sid)["transkript"].is_null(), angekommen);
         }},
    };
    Dienst d;
    for (const auto& aufruf : aufrufe) {
        for (int status : {301, 302, 303, 307, 308}) {
            SCOPED_TRACE(std::string(aufruf.was) + " " + std::to_string(status));
            // A fresh recording for each status, so nothing left by an earlier round can pass for
            // an arrival. It has to be made before the redirect is prepared: in the "anlegen" rows
            // this very call would otherwise use it up.
            const std::string sid =
                d.api.anlegen("T", std::chrono::system_clock::now(), {"mic"}, std::nullopt, std::nullopt);
            // The placeholder is filled with the path that was asked for, which lets the second
            // request reach the same recording. Several of the patterns match the new address too;
            // limiting the redirect to one use keeps it from looping.
            d.dienst.fehler({{"pfad", aufruf.pfad},
                             {"methode", aufruf.methode},
                             {"status", status},
                             {"weiter", d.dienst.basis() + "umgeleitet{ziel}"},
                             {"anzahl", 1}});
            // Taken after the setup call, so the difference below covers the tested call alone.
            const std::size_t vorher = d.dienst.anfragen().size();
            const bool folgen = status == 307 || status == 308;
            if (folgen) {
                aufruf.senden(d, sid);
                const json zweite = d.letzte();
                EXPECT_EQ(zweite["methode"], aufruf.methode);
                EXPECT_EQ(zweite["ziel"].get<std::string>().rfind("/umgeleitet/", 0), 0u);
                // The token has to go along to the new address, which here lies on the same
                // service.
                EXPECT_EQ(Testdienst::kopf(zweite, "Authorization"), "Bearer token-u1");
            } else {
                // Not marked as temporary: repeating the call would meet the same redirect. The
                // text names the method and the target, so a wrongly configured address can be
                // recognized.
                EXPECT_THAT([&] { aufruf.senden(d, sid); },
                            Throws<SchnittstellenFehler>(AllOf(
                                Property(&SchnittstellenFehler::code, status),
                                Property(&SchnittstellenFehler::voruebergehend, false),
                                Property(&SchnittstellenFehler::text,
                                         HasSubstr("Weiterleitung nicht gefolgt, sie gibt den Inhalt von " +
                                                   aufruf.methode + " nicht weiter: " + d.dienst.basis() +
                                                   "umgeleitet/")))));
            }
            // Two requests when the redirect is followed, one when it is not, which also rules out
            // a silent retry.
            EXPECT_EQ(d.dienst.anfragen().size(), vorher + (folgen ? 2u : 1u));
            aufruf.pruefen(d, sid, folgen);
        }
    }
}

TEST(SchnittstelleHochladenTest, NotizenMitGrenzen) {
    Dienst d;
    EXPECT_TRUE(d.api.notizenSenden(d.sid, {}));
    // An empty list is still sent, as an empty array.
    EXPECT_EQ(d.letzte()["json"], json({{"notizen", json::array()}}));

    std::vector<Stichpunkt> viele;
    // The first note gets the time -1, which must go out as 0.
    for (int i = 0; i < 600; ++i) viele.push_back({"n" + std::to_string(i), i - 1, "x"});
    viele[1].text = std::string(1990, 'a') + "äöüßéèêëïîôû";  // 2002 characters, 2 of them too many
    EXPECT_TRUE(d.api.notizenSenden(d.sid, viele));
    const json k = d.letzte()["json"]["notizen"];
    // The first 500 of the 600 notes are kept, n0 to n499. The live question does the opposite and
    // keeps the latest lines.
    EXPECT_EQ(k.size(), 500u);
    EXPECT_EQ(k[0]["beiMs"], 0);
    // Cut after 2000 characters: 1990 letters and ten of the twelve umlauts and accents, though
    // each of those takes two bytes.
    EXPECT_EQ(k[1]["text"], std::string(1990, 'a') + "äöüßéèêëïî");
    EXPECT_EQ(k[499]["id"], "n499");

    d.antwort("/notizen$", 404, json::object());
    // A 404 is reported as false, other failures such as the 500 below as an exception.
    EXPECT_FALSE(d.api.notizenSenden(d.sid, viele));
    d.antwort("/notizen$", 500, {{"fehler", "kaputt"}});
    EXPECT_THAT([&] { d.api.notizenSenden(d.sid, viele); },
                Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::http(500, "kaputt"))));
}

TEST(SchnittstelleHochladenTest, FertigMitLueckenUndFehlendenStuecken) {
    Dienst d;
    std::vector<Luecke> luecken;
    // Only the first gap has a negative start and length; both must be raised to 0 before sending.
    // The 1500 entries go past the limit of 1000.
    for (int i = 0; i < 1500; ++i) luecken.push_back({"mic", i == 0 ? -5 : i, i == 0 ? -1 : 10, "g"});
    luecken[1].grund = std::string(250, 'r');
    EXPECT_EQ(d.api.fertig(d.sid, 60000, {}, luecken, "standard").art, FertigAntwort::Art::angenommen);
    json k = d.letzte()["json"];
    EXPECT_EQ(k["luecken"].size(), 1000u);
    EXPECT_EQ(k["luecken"][0], json({{"spur", "mic"}, {"beiMs", 0}, {"dauerMs", 0}, {"grund", "g"}}));
    EXPECT_EQ(k["luecken"][1]["grund"], std::string(200, 'r'));
    EXPECT_EQ(k["transcriptionRoute"], "standard");
    // Without chunks the field is still sent as an empty object, while an empty gap list, in the
    // next request, leaves its field out.
    EXPECT_EQ(k["chunks"], json::object());

    d.api.fertig(d.sid, 0, {{"mic", 0}}, {}, std::nullopt);
    k = d.letzte()["json"];
    EXPECT_FALSE(k.contains("luecken"));
    EXPECT_FALSE(k.contains("transcriptionRoute"));
    // A 0 is a real value for a track and must not be dropped as if it were unset.
    EXPECT_EQ(k["chunks"], json({{"mic", 0}}));

    d.antwort("/fertig$", 400, {{"fehlend", {{"mic", {3, 4.0, "x"}}, {"system", "kaputt"}}}});
    const FertigAntwort f = d.api.fertig(d.sid, 0, {}, {}, std::nullopt);
    EXPECT_EQ(f.art, FertigAntwort::Art::fehlend);
    // A 400 that lists missing chunks is a result, not an error. In the list for "mic" 4.0 reads
    // as 4 and "x" is skipped; "system" has no list at all but keeps its key with nothing in it,
    // so the track is not lost.
    EXPECT_EQ(f.fehlend, (std::map<std::string, std::vector<std::int64_t>>{{"mic", {3, 4}}, {"system", {}}}));
    d.antwort("/fertig$", 400, {{"fehlend", json::object()}});
    EXPECT_TRUE(d.api.fertig(d.sid, 0, {}, {}, std::nullopt).fehlend.empty());
    // Without that list a 400 is an ordinary failure and throws.
    d.antwort("/fertig$", 400, {{"fehler", "Unsinn"}});
    EXPECT_THAT([&] { d.api.fertig(d.sid, 0, {}, {}, std::nullopt); },
                Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::http(400, "Unsinn"))));
}

TEST(SchnittstelleHochladenTest, TranskriptUndStatus) {
    Dienst d;
    GeraetErgebnis e;
    e.abschnitte = {{"mic", 0, 900, "Ja", std::nullopt, {{"Ja", 0.5, 0, 900}}}};
    e.dauerMs = 900;
    e.zeiten = {{"gesamt", 1.5}};
    e.modell = "ggml-large-v3.bin";
    e.lautheit = {{"mic", -20}};
    d.api.transkriptSenden(d.sid, e);
    const json a = d.letzte();
    EXPECT_EQ(Testdienst::kopf(a, "Content-Type"), "application/json");
    // The section's unset optional field does not appear in the JSON, and the words are nested
    // with their own times and probability.
    EXPECT_EQ(a["json"]["abschnitte"][0],
              json({{"spur", "mic"},
                    {"startMs", 0},
                    {"endMs", 900},
                    {"text", "Ja"},
                    {"woerter", {{{"text", "Ja"}, {"p", 0.5}, {"startMs", 0}, {"endMs", 900}}}}}));
    EXPECT_EQ(a["json"]["geraet"]["zeiten"], json({{"gesamt", 1.5}}));

    // A number JSON cannot carry fails before anything is sent.
    const std::size_t vorher = d.dienst.anfragen().size();
    // JSON has no form for NaN or infinity, and writing null instead would hide the bad value from
    // the service. The exception is the JSON library's, not the client's own type.
    e.zeiten["ton"] = NAN;
    EXPECT_THROW(d.api.transkriptSenden(d.sid, e), json::exception);
    // Removed again so that the next exception can only come from the infinite probability.
    e.zeiten.erase("ton");
    e.abschnitte[0].woerter[0].p = INFINITY;
    EXPECT_THROW(d.api.transkriptSenden(d.sid, e), json::exception);
    EXPECT_EQ(d.dienst.anfragen().size(), vorher);

    e.zeiten["ton"] = 0.5;
    e.abschnitte[0].woerter[0].p = 0.5;
    // Both statuses mean accepted, but only together with a JSON object. With another body the
    // error names the status that came, so 200 and 202 stay distinguishable.
    for (int status : {200, 202}) {
        d.antwort("/transkript$", status, json::object());
        EXPECT_NO_THROW(d.api.transkriptSenden(d.sid, e));
        for (const json& koerper : {json("<html>ok</html>"), json("")}) {
            d.antwort("/transkript$", status, koerper);
            EXPECT_THAT([&] { d.api.transkriptSenden(d.sid, e); },
                        Throws<SchnittstellenFehler>(
                            Eq(SchnittstellenFehler::falscheAntwort(status, "Antwort ist kein JSON-Objekt"))))
                << status << " " << koerper;
        }
    }

    // No prepared answer matches this path, so the value comes from the service's own state.
    EXPECT_EQ(d.api.status(d.sid), "summarizing");
    // The pattern ends after the id and therefore matches the recording itself, not paths below it
    // such as its chunks. An answer without a status throws, even with code 200.
    d.antwort("^/api/v1/aufnahmen/[^/]+$", 200, {{"anderes", 1}});
    EXPECT_THAT([&] { d.api.status(d.sid); },
                Throws<SchnittstellenFehler>(Property(&SchnittstellenFehler::code, 200)));
    // A client without a token reports that nobody is signed in, which is a different error from
    // any HTTP status.
    EXPECT_THAT([&] { Schnittstelle(d.dienst.basis(), std::nullopt).status(d.sid); },
                Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::nichtAngemeldet())));
}

}  // namespace
}  // namespace quendira
