/*
 * Checks the data types read from the service's JSON without a running service: which
 * transcription routes are allowed, when an appointment asks not to be recorded, and how strictly
 * the account answer is read. The strict test starts from one good document and damages a fresh
 * copy per case, so each exception comes from a single change. The last test writes values out and
 * reads them back.
 */
#include <gtest/gtest.h>

#include "kit/JsonLesen.h"
#include "kit/JsonStreng.h"
#include "kit/dienst/Ich.h"
#include "kit/dienst/Termin.h"

namespace quendira {
namespace {

using Json = nlohmann::json;

Ich::Wege wege(std::vector<std::string> erlaubt) {
    Ich::Wege w;
    // The default is "standard" in every case, which shows that the server route comes from the
    // list alone: an empty list yields none.
    w.transkription = {std::move(erlaubt), "standard"};
    return w;
}

TEST(Dienstsaetze, WegeGeraetUndServerweg) {
    struct Fall {
        std::vector<std::string> erlaubt;
        bool geraet;
        std::optional<std::string> server;
    } faelle[] = {
        {{"geraet"}, true, std::nullopt},
        {{}, false, std::nullopt},
        {{"geraet", "schnell", "gruendlich"}, true, "schnell"},
        {{"Geraet"}, false, "Geraet"},
        {{"geraet", "geraet"}, true, std::nullopt},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(wege(fall.erlaubt).geraetErlaubt(), fall.geraet);
        // The first entry that is not exactly "geraet" wins, so "schnell" is taken before
        // "gruendlich", and "Geraet" with a capital counts as a server route.
        EXPECT_EQ(wege(fall.erlaubt).serverWeg(), fall.server);
    }
}

TEST(Dienstsaetze, TerminNichtAufnehmen) {
    Termin t;
    EXPECT_FALSE(t.nichtAufnehmen());
    t.aufnahme = "Nein";
    EXPECT_FALSE(t.nichtAufnehmen());
    // Only the exact lower-case word blocks recording; a missing value or "Nein" does not.
    t.aufnahme = "nein";
    EXPECT_TRUE(t.nichtAufnehmen());
}

TEST(Dienstsaetze, IchStrengGelesen) {
    Json gut = Json::parse(R"({
        "user": {"id": "u1", "name": "Anna", "email": null, "neu": 1},
        "tenant": {"id": "m1", "name": "Firma",
                   "wege": {"transkription": {"erlaubt": ["geraet", "standard"], "standard": "standard"},
                            "nutzerWaehlt": true, "nurGeraet": false, "hinweis": null,
                            "hinweisGeraet": {"de": "Nur hier", "en": "Only here"}},
                   "live": {"transkript": true, "fragen": false}}})");
    Ich ich = Ich::ausJson(gut);
    EXPECT_EQ(ich.user.name, "Anna");
    EXPECT_FALSE(ich.user.email);
    ASSERT_TRUE(ich.tenant.wege);
    EXPECT_FALSE(ich.tenant.wege->hinweis);
    EXPECT_EQ(ich.tenant.wege->hinweisGeraet->at("en"), "Only here");
    EXPECT_EQ(ich.tenant.live, Ich::Live(true, false));

    Json ohneLive = gut;
    ohneLive["tenant"].erase("live");
    EXPECT_FALSE(Ich::ausJson(ohneLive).tenant.live);

    const char* kaputt[] = {"/tenant/live/fragen", "/user/id", "/tenant", "/tenant/wege/nurGeraet",
                            "/tenant/wege/transkription/standard"};
    for (const char* zeiger : kaputt) {
        Json j = gut;
        Json::json_pointer p(zeiger);
        // For "/tenant" the parent is the empty pointer, meaning the whole document, so top-level
        // keys are erased the same way as nested ones.
        j[p.parent_pointer()].erase(p.back());
        EXPECT_THROW(Ich::ausJson(j), JsonStreng::LeseFehler) << zeiger;
    }
    struct Typfehler {
        const char* zeiger;
        Json wert;
    } typen[] = {{"/user/name", 5},
                 {"/tenant/live/transkript", 1},
                 {"/tenant/wege/transkription/erlaubt", Json{"a", 1}},
                 {"/tenant/wege/hinweis", Json{{"de", 1}}},
                 {"/tenant/wege", "standard"},
                 {"/user/id", nullptr}};
    for (const auto& fall : typen) {
        Json j = gut;
        j[Json::json_pointer(fall.zeiger)] = fall.wert;
        EXPECT_THROW(Ich::ausJson(j), JsonStreng::LeseFehler) << fall.zeiger;
    }
}

TEST(Dienstsaetze, WegeUndLiveGeschriebenUndZurueckGelesen) {
    Ich::Wege w = wege({"geraet", "standard"});
    w.nutzerWaehlt = true;
    w.hinweis = std::map<std::string, std::string>{{"de", "Hinweis"}};
    Json geschrieben = alsJson(w);
    // An unset hint is left out of the JSON instead of being written as null.
    EXPECT_FALSE(geschrieben.contains("hinweisGeraet"));
    EXPECT_EQ(Ich::wegeAusJson(geschrieben), w);
    Ich::Live l(false, true);
    EXPECT_EQ(Ich::liveAusJson(alsJson(l)), l);
}

}  // namespace
}  // namespace quendira
