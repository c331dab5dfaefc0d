/*
 * Checks that a segment with its timed words survives the trip to JSON and back, and that reading
 * is strict. The round trips compare with operator==, once without and once with a speaker. The
 * strict cases start from one valid document and damage a single value or key at a time, so a
 * throw can only come from that damage. The last case shows that writing can refuse too, for
 * probabilities that JSON has no number for.
 */
#include "kit/geraet/Abschnitt.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quendira {
namespace {

using nlohmann::json;

TEST(AbschnittTest, HinUndZurueckMitUndOhneSprecher) {
    Abschnitt a{1000, 4000, "Hallo Welt.", {{"Hallo", 0.5, 1000, 2000}, {"Welt.", 0.25, 2100, 4000}}, {}};
    json j = a;
    EXPECT_FALSE(j.contains("sprecher"));
    EXPECT_EQ(j["woerter"][1]["text"], "Welt.");
    EXPECT_EQ(j.get<Abschnitt>(), a);

    a.sprecher = "S1";
    a.woerter.clear();
    j = a;
    EXPECT_EQ(j["sprecher"], "S1");
    EXPECT_TRUE(j["woerter"].is_array());
    EXPECT_TRUE(j["woerter"].empty());
    EXPECT_EQ(j.get<Abschnitt>(), a);
}

TEST(AbschnittTest, StrengesLesen) {
    const json gut = json::parse(R"({"startMs":0,"endMs":5,"text":"a",
        "woerter":[{"text":"a","p":1,"startMs":0,"endMs":5}]})");
    EXPECT_FALSE(gut.get<Abschnitt>().sprecher.has_value());

    struct Fall {
        const char* wo;
        json aenderung;
    };
    const Fall faelle[] = {
        {"/startMs", 1.5},  // a fraction is no millisecond count
        {"/text", 3},      {"/woerter", json::object()}, {"/woerter/0/p", "hoch"}, {"/woerter/0/endMs", 2.5},
        {"/sprecher", 7},
    };
    for (const auto& fall : faelle) {
        json j = gut;
        // The pointer overwrites an existing value, except for /sprecher: the valid document lacks
        // that key, and the assignment adds it.
        j[json::json_pointer(fall.wo)] = fall.aenderung;
        EXPECT_THROW(j.get<Abschnitt>(), json::exception) << fall.wo;
    }
    for (const char* weg : {"startMs", "endMs", "text", "woerter"}) {
        json j = gut;
        j.erase(weg);
        EXPECT_THROW(j.get<Abschnitt>(), json::exception) << weg;
    }
    for (const char* weg : {"text", "p", "startMs", "endMs"}) {
        json j = gut;
        j["woerter"][0].erase(weg);
        EXPECT_THROW(j.get<Abschnitt>(), json::exception) << weg;
    }
}

TEST(AbschnittTest, NichtEndlicheWahrscheinlichkeitLaesstSichNichtSchreiben) {
    for (double p : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        Wort w{"x", p, 0, 1};
        // nlohmann stores NaN and infinity without complaint and prints them as null, so the throw
        // has to come from the conversion of the word.
        EXPECT_THROW({ json j = w; }, json::exception);
    }
}

}  // namespace
}  // namespace quendira
