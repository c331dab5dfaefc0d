/*
 * Pins down how a recording is turned into JSON and back, and the small rules derived from its
 * fields. Two sample records feed the tests, one with mandatory fields only and one with the
 * optional ones filled in; most checks write a record, read it again and compare text or fields.
 * The reading tests start from valid text and change one place at a time, so a refusal can be
 * traced to that change. The exact text matters, because records on disk are read back by later
 * runs.
 */
#include "kit/Aufnahme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace quendira;
using namespace std::chrono;

namespace {

// Milliseconds after the epoch, so that tests can give a start with a fraction of a second.
Zeitpunkt zeit(std::int64_t ms) {
    return Zeitpunkt(milliseconds(ms));
}

Aufnahme frisch() {
    // 2026-03-04T08:15:02.345Z
    return Aufnahme("0f8c3a52-7d1e-4c2b-9a6f-3e5d7c9b1a20", "Besprechung", zeit(1772612102345),
                    {"system", "mic"});
}

// Values with slashes, an umlaut and a symbol are chosen to send the writer through its escaping
// as well. Both false flags are set explicitly, which differs from leaving them unset.
Aufnahme voll() {
    Aufnahme a = frisch();
    a.serverId = "srv-1";
    a.stuecke = {{"system", 12}, {"mic", 11}};
    a.hashes = {{"mic/3", std::string(64, 'a')}, {"system/10", std::string(64, 'b')}};
    a.bestaetigt = {"system/0", "mic/0"};
    a.luecken = {Luecke{"mic", 1500, 250, "Gerät gewechselt"}};
    a.dauerMs = 360000;
    a.lokalFertig = true;
    a.fertigGemeldet = true;
    a.serverStatus = "ready";
    a.fehler = "Server: kaputt";
    a.gerettet = std::vector<std::string>{"system/12"};
    a.terminId = "t/1";
    a.weg = "geraet";
    a.tonAnServer = false;
    GeraetStand g;
    g.versuche = 2;
    g.fehler = "weg";
    g.anServer = "server";
    g.zeiten = std::map<std::string, double>{{"whisper", 12.5}, {"sprecher", 3.0}};
    a.geraet = g;
    a.konto = "https://x|u1";
    a.fortsetzung = Fortsetzung{600000, {{"system", 20}, {"mic", 20}}};
    a.notizen = std::vector<Stichpunkt>{{"n1", 1000, "Äpfel ☕"}};
    a.notizenGesendet = false;
    a.geloescht = true;
    return a;
}

}  // namespace

// The whole text is compared: keys in alphabetical order, two spaces of indentation, empty lists
// and objects on one line. Optional fields that are unset do not appear, the tracks keep their
// given order, and the 345 ms of the start are cut off.
TEST(Aufnahme, FrischeAufnahmeSchreibtGenauDieElfPflichtfelder) {
    EXPECT_EQ(AufnahmeJson::schreiben(frisch()),
              "{\n"
              "  \"beginn\": \"2026-03-04T08:15:02Z\",\n"
              "  \"bestaetigt\": [],\n"
              "  \"einwilligung\": true,\n"
              "  \"fertigGemeldet\": false,\n"
              "  \"hashes\": {},\n"
              "  \"id\": \"0f8c3a52-7d1e-4c2b-9a6f-3e5d7c9b1a20\",\n"
              "  \"lokalFertig\": false,\n"
              "  \"luecken\": [],\n"
              "  \"spuren\": [\n"
              "    \"system\",\n"
              "    \"mic\"\n"
              "  ],\n"
              "  \"stuecke\": {},\n"
              "  \"titel\": \"Besprechung\"\n"
              "}");
}

TEST(Aufnahme, VolleAufnahmeKommtUnveraendertZurueck) {
    const std::string text = AufnahmeJson::schreiben(voll());
    // Slashes are written escaped, as "\/", which JSON allows but does not demand. Code that
    // searches the raw text has to expect this form.
    EXPECT_NE(text.find("\"mic\\/3\""), std::string::npos);
    EXPECT_NE(text.find("\"t\\/1\""), std::string::npos);
    // No value in the sample contains this word, so a hit would mean that an unset field was
    // written as null instead of being left out.
    EXPECT_EQ(text.find("null"), std::string::npos);
    const Aufnahme a = AufnahmeJson::lesen(text);
    // Writing the record again and comparing the text covers all written fields at once; the
    // checks below look at single values.
    EXPECT_EQ(AufnahmeJson::schreiben(a), text);
    EXPECT_EQ(a.hashes.at("mic/3"), std::string(64, 'a'));
    EXPECT_EQ(a.beginn, zeit(1772612102000));  // the fraction of the start is not kept
    EXPECT_EQ(a.geraet, voll().geraet);
    EXPECT_EQ(a.notizen, voll().notizen);
    EXPECT_EQ(a.luecken, voll().luecken);
    EXPECT_EQ(a.fortsetzung->abStueck, voll().fortsetzung->abStueck);
    EXPECT_EQ(a.terminId, "t/1");
}

TEST(Aufnahme, GeraetStandSchreibtNurSeinePflichtfelder) {
    EXPECT_EQ(AufnahmeJson::schreiben(GeraetStand{}),
              "{\n  \"abgebrochen\": false,\n  \"anServerGemeldet\": false,\n  \"fertig\": false,\n"
              "  \"hochgeladen\": false,\n  \"versuche\": 0\n}");
}

TEST(Aufnahme, UngueltigesUtf8WirdErsetztStattZuScheitern) {
    Aufnahme a = frisch();
    // Two bytes that are not valid UTF-8. Each becomes one replacement character, EF BF BD. The
    // literal is split because "e" is a hex digit and would otherwise become part of the escape
    // before it.
    a.titel =
        "Gr\xfc\xdf"
        "e";
    const Aufnahme zurueck = AufnahmeJson::lesen(AufnahmeJson::schreiben(a));
    EXPECT_EQ(zurueck.titel,
              "Gr\xef\xbf\xbd\xef\xbf\xbd"
              "e");
}

TEST(Aufnahme, NichtEndlicheZeitenWerdenAusgelassen) {
    Aufnahme a = frisch();
    a.geraet = GeraetStand{};
    // JSON has no form for NaN. Only that entry is dropped; the rest of the map and the record
    // stay readable.
    a.geraet->zeiten = std::map<std::string, double>{{"gut", 1.5}, {"schlecht", std::nan("")}};
    const Aufnahme zurueck = AufnahmeJson::lesen(AufnahmeJson::schreiben(a));
    EXPECT_EQ(zurueck.geraet->zeiten, (std::map<std::string, double>{{"gut", 1.5}}));
}

TEST(Aufnahme, StrengesLesen) {
    const std::string gut = AufnahmeJson::schreiben(frisch());
    // Checks that the text to be replaced is there, since a case would prove nothing if the change
    // did not take place.
    auto ersetze = [&](const std::string& alt, const std::string& neu) {
        std::string t = gut;
        const auto pos = t.find(alt);
        EXPECT_NE(pos, std::string::npos) << alt;
        return t.replace(pos, alt.size(), neu);
    };
    struct Fall {
        std::string name;
        std::string text;
        bool lesbar;
    };
    // A mandatory field must be present and not null, in nested objects too. An optional one may
    // be null but not of the wrong type, and unknown keys are ignored. 9223372036854775808 is one
    // more than a signed 64-bit integer holds and must be refused, not wrapped.
    const std::vector<Fall> faelle = {
        {"ohne bestaetigt", ersetze("\"bestaetigt\": [],", ""), false},
        {"bestaetigt null", ersetze("\"bestaetigt\": []", "\"bestaetigt\": null"), false},
        {"fremder Schlüssel", ersetze("\"hashes\": {},", "\"hashes\": {}, \"neu\": [1, {}],"), true},
        {"weg null", ersetze("\"hashes\": {},", "\"hashes\": {}, \"weg\": null,"), true},
        {"weg falscher Typ", ersetze("\"hashes\": {},", "\"hashes\": {}, \"weg\": 3,"), false},
        {"lokalFertig als Zahl", ersetze("\"lokalFertig\": false", "\"lokalFertig\": 0"), false},
        {"stuecke mit Bruch", ersetze("\"stuecke\": {}", "\"stuecke\": {\"mic\": 1.5}"), false},
        {"stuecke zu groß", ersetze("\"stuecke\": {}", "\"stuecke\": {\"mic\": 9223372036854775808}"), false},
        {"luecke ohne grund",
         ersetze("\"luecken\": []", "\"luecken\": [{\"spur\": \"mic\", \"beiMs\": 1, \"dauerMs\": 2}]"),
         false},
        {"luecke vollständig",
         ersetze("\"luecken\": []",
                 "\"luecken\": [{\"spur\": \"mic\", \"beiMs\": 1, \"dauerMs\": 2, \"grund\": \"x\"}]"),
         true},
        {"geraet ohne versuche",
         ersetze("\"hashes\": {},",
                 "\"hashes\": {}, \"geraet\": {\"fertig\": false, \"hochgeladen\": false, \"abgebrochen\": "
                 "false, "
                 "\"anServerGemeldet\": false},"),
         false},
        {"notiz ohne text",
         ersetze("\"hashes\": {},", "\"hashes\": {}, \"notizen\": [{\"id\": \"a\", \"beiMs\": 1}],"), false},
        {"datum ohne Zone", ersetze("08:15:02Z", "08:15:02"), false},
        {"datum mit Bruch", ersetze("08:15:02Z", "08:15:02.5Z"), true},
        // The clock holds 1678 to 2261; a date beyond would come back as another one.
        {"datum 4052", ersetze("2026-03-04T08:15:02Z", "4052-12-19T10:17:53Z"), false},
        {"datum 2262", ersetze("2026-03-04T08:15:02Z", "2262-01-01T00:00:00Z"), false},
        {"datum Ende 2261", ersetze("2026-03-04T08:15:02Z", "2261-12-31T23:59:59.999Z"), true},
        {"datum Anfang 1678", ersetze("2026-03-04T08:15:02Z", "1678-01-01T00:00:00Z"), true},
        {"datum 1677", ersetze("2026-03-04T08:15:02Z", "1677-12-31T23:59:59Z"), false},
        {"datum Jahr 0", ersetze("2026-03-04T08:15:02Z", "0000-01-01T00:00:00Z"), false},
        {"kein Objekt", "[1, 2]", false},
        {"kein JSON", "{\"id\": ", false},
    };
    for (const auto& fall : faelle) {
        if (fall.lesbar) {
            EXPECT_NO_THROW(AufnahmeJson::lesen(fall.text)) << fall.name;
        } else {
            EXPECT_THROW(AufnahmeJson::lesen(fall.text), AufnahmeLesefehler) << fall.name;
        }
    }
    // Index 3 is the case "weg null", so new cases must not be inserted before it. Null reads like
    // an absent field.
    EXPECT_FALSE(AufnahmeJson::lesen(faelle[3].text).weg.has_value());
    // The last dates that can be held come back as they were written.
    for (const char* datum : {"2261-12-31T23:59:59Z", "1678-01-01T00:00:00Z"}) {
        // Both limits are read directly first, then sent through a whole record. A date that
        // overflowed the clock would come back as different text.
        const auto zeit = AufnahmeJson::datumLesen(datum);
        ASSERT_TRUE(zeit) << datum;
        const std::string text =
            AufnahmeJson::schreiben(AufnahmeJson::lesen(ersetze("2026-03-04T08:15:02Z", datum)));
        EXPECT_NE(text.find(datum), std::string::npos) << datum;
    }
}

TEST(Aufnahme, AbgeleiteteEigenschaften) {
    Aufnahme a = frisch();
    // A recording without an account belongs to whoever asks, signed in or not. Once it has one,
    // only the same account matches.
    EXPECT_TRUE(a.gehoert(std::nullopt));
    EXPECT_TRUE(a.gehoert("k1"));
    a.konto = "k1";
    EXPECT_FALSE(a.gehoert(std::nullopt));
    EXPECT_TRUE(a.gehoert("k1"));
    EXPECT_FALSE(a.gehoert("k2"));

    EXPECT_FALSE(a.aufDemGeraet());
    a.weg = "server";
    EXPECT_FALSE(a.aufDemGeraet());
    a.weg = "geraet";
    EXPECT_TRUE(a.aufDemGeraet());
    a.geraet = GeraetStand{};
    EXPECT_TRUE(a.aufDemGeraet());
    // Handing over to the server ends the device's part although weg still says "geraet"; a
    // missing or fresh device state does not.
    a.geraet->anServer = "server";
    EXPECT_FALSE(a.aufDemGeraet());

    // Unset counts as yes: audio is held back only by an explicit false.
    EXPECT_TRUE(a.tonHoch());
    a.tonAnServer = false;
    EXPECT_FALSE(a.tonHoch());
    a.tonAnServer = true;
    EXPECT_TRUE(a.tonHoch());
}

TEST(Aufnahme, StueckIdOrdnungUndSchluessel) {
    // The number decides before the track, so the tracks advance side by side. Only for equal
    // numbers does the name count, with "mic" before "system".
    EXPECT_LT((StueckId{"system", 1}), (StueckId{"mic", 2}));
    EXPECT_LT((StueckId{"mic", 3}), (StueckId{"system", 3}));
    EXPECT_LT((StueckId{"system", 3}), (StueckId{"mic", 4}));
    EXPECT_EQ((StueckId{"system", 0}).schluessel(), "system/0");
    // The key has no leading zeros, unlike the five digits in the chunk's file name.
    EXPECT_EQ((StueckId{"mic", 12}).schluessel(), "mic/12");
    std::vector<StueckId> liste = {{"system", 2}, {"mic", 10}, {"mic", 2}, {"system", 0}};
    std::sort(liste.begin(), liste.end());
    EXPECT_EQ(liste, (std::vector<StueckId>{{"system", 0}, {"mic", 2}, {"system", 2}, {"mic", 10}}));
}
