/*
 * Runs the client's read calls and the live question against a local test service and checks both
 * what is sent and how answers are understood. A test either puts real data into the service or
 * prepares a single raw answer for a path, then makes the call. Strictness differs by call: a bad
 * appointment fails the whole answer, while recordings, resume data and word lists drop or default
 * what they cannot read. HTTP failures surface as exceptions in each of them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gemeinsam/Testdienst.h"
#include "kit/Aufnahme.h"
#include "kit/JsonLesen.h"
#include "kit/JsonStreng.h"
#include "kit/dienst/Dienstdatum.h"
#include "kit/dienst/Schnittstelle.h"
#include "kit/geraet/LiveStand.h"

namespace quendira {
namespace {

using namespace ::testing;

using test::Testdienst;
using Json = nlohmann::json;

class SchnittstelleAufnahmen : public ::testing::Test {
protected:
    void antworte(const std::string& pfad, int status, const std::string& koerper) const {
        // The path is a pattern, hence the "$" at the end of the callers' strings. The answer
        // serves one request only, so it has to be prepared again before each call that needs it.
        dienst.fehler({{"pfad", pfad}, {"status", status}, {"koerper", koerper}, {"anzahl", 1}});
    }
    Testdienst dienst;
    // Built from the service's address, so it must stay declared after the service: members are
    // initialized in order of declaration.
    Schnittstelle api{dienst.basis(), "token-u1"};
};

TEST_F(SchnittstelleAufnahmen, TermineStrengGelesen) {
    Json termin = {{"id", "t1"},
                   {"title", "Runde"},
                   {"start", "2026-03-04T09:00:00.5Z"},
                   {"end", "2026-03-04T10:00:00Z"},
                   {"allDay", false},
                   {"attendees", {{{"name", "A"}, {"email", nullptr}}}},
                   {"unbekannt", 1}};
    dienst.steuern("termine", {{"nutzer", "u1"}, {"status", "verbunden"}, {"termine", {termin}}});
    TerminAntwort antwort = api.termine();
    EXPECT_EQ(antwort.status, "verbunden");
    ASSERT_EQ(antwort.termine.size(), 1u);
    const Termin& t = antwort.termine[0];
    // A fraction of one digit means tenths, so ".5" equals ".500".
    EXPECT_EQ(t.start, *Dienstdatum::lesen("2026-03-04T09:00:00.500Z"));
    ASSERT_TRUE(t.attendees);
    EXPECT_EQ(t.attendees->at(0), (TerminTeilnehmer{"A", std::nullopt}));
    EXPECT_FALSE(t.aufnahme);
    EXPECT_FALSE(t.widerspruch);
    EXPECT_FALSE(t.nichtAufnehmen());

    struct Fall {
        Json aenderung;
        std::string text;  // part of the error text
    } faelle[] = {
        {{{"start", "2026-03-04T09:00:00"}}, "Datum 2026-03-04T09:00:00"},
        {{{"start", "morgen"}}, "Datum morgen"},
        {{{"start", 5}}, "start"},
        {{{"allDay", nullptr}}, "allDay"},
        {{{"attendees", {{{"email", "x@y"}}}}}, "name"},
        {{{"widerspruch", "ja"}}, "widerspruch"},
    };
    for (const auto& fall : faelle) {
        Json kaputt = termin;
        // Replaces whole top-level keys, so the changed attendee list stands in for the old one
        // instead of merging with it.
        kaputt.update(fall.aenderung);
        // The intact appointment comes first and still does not get through: one unreadable entry
        // rejects the complete answer.
        dienst.steuern("termine", {{"nutzer", "u1"}, {"termine", {termin, kaputt}}});
        try {
            api.termine();
            ADD_FAILURE() << fall.aenderung;
        } catch (const JsonStreng::LeseFehler& fehler) {
            EXPECT_NE(std::string(fehler.what()).find(fall.text), std::string::npos) << fehler.what();
        }
    }
    // In order: no status, no list, an array instead of an object, no JSON at all. None of them
    // reads as an empty calendar.
    for (const char* koerper : {R"({"termine":[]})", R"({"status":"x"})", "[]", "kaputt"}) {
        antworte("/api/v1/termine$", 200, koerper);
        EXPECT_THROW(api.termine(), JsonStreng::LeseFehler) << koerper;
    }
    antworte("/api/v1/termine$", 503, R"({"fehler":"später"})");
    EXPECT_THAT([&] { api.termine(); },
                Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::http(503, "später"))));
}

TEST_F(SchnittstelleAufnahmen, ListeMitGrenzeUndVerworfenenEintraegen) {
    Json liste = {{"aufnahmen",
                   {{{"id", "a"},
                     {"startedAt", "2026-01-01T10:00:00.000Z"},
                     {"title", "Eins"},
                     {"status", "ready"},
                     {"source", "mac"},
                     {"ownerId", "u1"}},
                    {{"id", "b"}, {"title", "ohne Beginn"}},
                    {{"id", "c"}, {"startedAt", "2026-01-01T11:00:00Z"}},
                    {{"id", "d"}, {"startedAt", "kein Datum"}},
                    {{"id", "e"}, {"startedAt", "2026-01-01T12:00:00Z"}}}}};
    antworte("/api/v1/aufnahmen$", 200, liste.dump());
    // The limit counts entries before the unusable ones are dropped. The first three are a, b and
    // c; b has no start time and falls out, leaving two. Dropping first would have let e in as a
    // third.
    auto aufnahmen = api.aufnahmen(3);
    ASSERT_EQ(aufnahmen.size(), 2u);
    EXPECT_EQ(aufnahmen[0], (ServerAufnahme{"a", "Eins", "ready", *Dienstdatum::lesen("2026-01-01T10:00:00Z"),
                                            "mac", "u1"}));
    EXPECT_EQ(aufnahmen[1].id, "c");
    EXPECT_EQ(aufnahmen[1].titel, "");
    EXPECT_FALSE(aufnahmen[1].quelle);

    // An id that could not name the recording in a path drops its entry, as a missing one does.
    Json kennungen = Json::array();
    for (const char* id : {"x/y", "", "..", "ok", "a b", "../ich"})
        kennungen.push_back({{"id", id}, {"startedAt", "2026-01-01T10:00:00Z"}});
    antworte("/api/v1/aufnahmen$", 200, Json{{"aufnahmen", kennungen}}.dump());
    aufnahmen = api.aufnahmen(10);
    ASSERT_EQ(aufnahmen.size(), 1u);
    EXPECT_EQ(aufnahmen[0].id, "ok");

    // Unlike a missing field, an entry that is no object costs the whole list: the "3" takes the
    // valid entry before it along. Unreadable bodies give an empty list and no exception, whereas
    // the 404 below throws.
    for (const char* koerper : {"{}", R"({"aufnahmen":[{"id":"a","startedAt":"2026-01-01T10:00:00Z"},3]})",
                                "kaputt", R"({"aufnahmen":{"id":"a"}})"}) {
        antworte("/api/v1/aufnahmen$", 200, koerper);
        EXPECT_TRUE(api.aufnahmen(10).empty()) << koerper;
    }
    antworte("/api/v1/aufnahmen$", 404, "");
    EXPECT_THAT([&] { api.aufnahmen(10); },
                Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::http(404, ""))));
}

TEST_F(SchnittstelleAufnahmen, ListeVomDienstNeuesteZuerst) {
    dienst.steuern("aufnahmen/neu", {{"title", "Alt"}, {"startedAt", "2026-01-01T10:00:00.000Z"}});
    dienst.steuern("aufnahmen/neu", {{"title", "Neu"}, {"startedAt", "2026-01-02T10:00:00.000Z"}});
    // Belongs to another user, so it must not show up in the list fetched with the token of u1.
    dienst.steuern("aufnahmen/neu", {{"title", "Fremd"}, {"nutzer", "u2"}});
    auto aufnahmen = api.aufnahmen(20);
    ASSERT_EQ(aufnahmen.size(), 2u);
    EXPECT_EQ(aufnahmen[0].titel, "Neu");
    EXPECT_EQ(aufnahmen[1].besitzer, "u1");
}

TEST_F(SchnittstelleAufnahmen, FortsetzenAntworten) {
    antworte("/fortsetzen$", 200, "{}");
    // An empty object is a complete answer: the duration falls back to 0 and both collections to
    // empty.
    auto leer = api.fortsetzen("srv-1");
    EXPECT_EQ(leer.dauerMs, 0);
    EXPECT_TRUE(leer.naechstesStueck.empty());
    EXPECT_TRUE(leer.luecken.empty());
    auto anfragen = dienst.anfragen();
    EXPECT_EQ(anfragen.back()["ziel"], "/api/v1/aufnahmen/srv-1/fortsetzen");
    EXPECT_EQ(anfragen.back()["json"], Json::object());
    EXPECT_EQ(Testdienst::kopf(anfragen.back(), "Content-Type"), "application/json");

    antworte(
        "/fortsetzen$", 200,
        R"({"durationMs":61000.9,"naechstesStueck":{"mic":3,"system":4.0,"x":"5","neg":-1,"halb":2.5,"riesig":1e30,
                "gross":99999999999999999999,"wahr":true},
                "luecken":[{"spur":"mic","beiMs":10,"dauerMs":20},{"spur":"mic","beiMs":1,"dauerMs":2,"grund":"Pause"},
                           {"spur":"mic","dauerMs":5}]})");
    auto voll = api.fortsetzen("srv-1");
    // The fraction is cut off, not rounded: 61000.9 gives 61000.
    EXPECT_EQ(voll.dauerMs, 61000);
    // Whole, non-negative numbers that fit 64 bits are kept, and 4.0 counts as whole. The string,
    // -1, 2.5, the two huge values and the boolean are dropped one by one without harming their
    // neighbours.
    EXPECT_EQ(voll.naechstesStueck, (std::map<std::string, std::int64_t>{{"mic", 3}, {"system", 4}}));
    // The third gap has no start and is dropped alone; a missing reason reads as empty text.
    EXPECT_EQ(voll.luecken, (std::vector<Luecke>{{"mic", 10, 20, ""}, {"mic", 1, 2, "Pause"}}));

    antworte("/fortsetzen$", 200,
             R"({"durationMs":1e300,"luecken":[{"spur":"mic","beiMs":1,"dauerMs":2},7]})");
    auto geklemmt = api.fortsetzen("srv-1");
    // A duration beyond 64 bits is clamped to the largest value, since converting it directly
    // would be undefined behaviour.
    EXPECT_EQ(geklemmt.dauerMs, std::numeric_limits<std::int64_t>::max());
    // The bare 7 is no object and empties the whole gap list, the good first entry included.
    EXPECT_TRUE(geklemmt.luecken.empty());

    antworte("/fortsetzen$", 409, R"({"code":"inBearbeitung","fehler":"läuft"})");
    // When an answer has both, the machine-readable code is preferred over the message; the
    // message is used only in the second case, where no code is present.
    EXPECT_THAT([&] { api.fortsetzen("srv-1"); },
                Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::http(409, "inBearbeitung"))));
    antworte("/fortsetzen$", 409, R"({"fehler":"läuft"})");
    EXPECT_THAT([&] { api.fortsetzen("srv-1"); },
                Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::http(409, "läuft"))));
}

TEST_F(SchnittstelleAufnahmen, Wortliste) {
    antworte("/wortliste$", 200, R"({"eintraege":["Quendira","Lorvanth"],"sprache":"en"})");
    auto liste = api.wortliste("srv-1");
    EXPECT_EQ(liste.eintraege, (std::vector<std::string>{"Quendira", "Lorvanth"}));
    EXPECT_EQ(liste.sprache, "en");
    antworte("/wortliste$", 200, R"({"eintraege":["a",1]})");
    auto gemischt = api.wortliste("srv-1");
    // One entry that is not a string discards all words, and a missing language reads as "de".
    EXPECT_TRUE(gemischt.eintraege.empty());
    EXPECT_EQ(gemischt.sprache, "de");
    antworte("/wortliste$", 500, "");
    EXPECT_THAT([&] { api.wortliste("srv-1"); },
                Throws<SchnittstellenFehler>(Property(&SchnittstellenFehler::voruebergehend, true)));
}

}  // namespace
}  // namespace quendira

namespace quendira {
namespace {

TEST_F(SchnittstelleAufnahmen, LiveFrageSchicktDieLetztenZeilen) {
    std::vector<LiveZeile> zeilen;
    for (int i = 1; i <= 3500; ++i)
        zeilen.push_back({"z-" + std::to_string(i), i % 2 ? Spur::mic : Spur::system, 100 * i, 100 * i + 50,
                          "Zeile " + std::to_string(i)});
    zeilen.back().text = std::string(2100, 'x');
    std::string frage = std::string(999, 'f') + "\xc3\xa4" + "rest";  // "ä" is character 1000
    antworte("/live-frage$", 200, R"({"antwort":"Das war's."})");
    // The 250 is an offset in milliseconds added to the start of each line.
    EXPECT_EQ(api.liveFrage("srv-1", frage, zeilen, 250), "Das war's.");

    auto gesendet = dienst.anfragen().back()["json"];
    // The limit of 1000 counts characters, not bytes: the two-byte "ä" is the last one kept, and
    // "rest" is cut off.
    EXPECT_EQ(gesendet["frage"], std::string(999, 'f') + "\xc3\xa4");
    ASSERT_EQ(gesendet["zeilen"].size(), 3000u);
    // Of 3500 lines the last 3000 go out, so the first one sent is number 501. It is odd and thus
    // from the microphone, sent as "ich", and starts at 250 + 50100 = 50350 ms. Number 502 comes
    // from the system track and is sent as "andere".
    EXPECT_EQ(gesendet["zeilen"][0],
              Json({{"wer", "ich"}, {"beiMs", 250 + 100 * 501}, {"text", "Zeile 501"}}));
    EXPECT_EQ(gesendet["zeilen"][1]["wer"], "andere");
    // Each line's text is cut as well, here from 2100 to 2000 characters.
    EXPECT_EQ(gesendet["zeilen"][2999]["text"], std::string(2000, 'x'));

    antworte("/live-frage$", 200, R"({"antwort":5,"fehler":"leer"})");
    // Status 200 does not save an answer whose text is no string: the call throws, with the 200
    // and the service's message.
    EXPECT_THAT([&] { api.liveFrage("srv-1", "?", {}, 0); },
                Throws<SchnittstellenFehler>(Eq(SchnittstellenFehler::http(200, "leer"))));
}

}  // namespace
}  // namespace quendira
