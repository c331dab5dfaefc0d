/*
 * Checks the JSON form of a complete result, from the segments of both tracks to the timings and
 * loudness values. One sample feeds the tests, which write it and read it back, remove or damage
 * one entry at a time, and put non-finite numbers into it. One bad entry makes the whole result
 * unreadable, while a null speaker reads like an absent one. The processing stages are held to the
 * same strictness in their text form.
 */
#include "kit/geraet/GeraetErgebnis.h"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quendira {
namespace {

using nlohmann::json;

// The two segments cover both shapes: the first has a speaker and words, the second has neither,
// so the optional key and the empty list are both exercised.
GeraetErgebnis beispiel() {
    GeraetErgebnis e;
    e.abschnitte.push_back(
        {"system", 0, 1200, "Guten Tag.", "S1", {{"Guten", 0.9, 0, 500}, {"Tag.", 0.8, 600, 1200}}});
    e.abschnitte.push_back({"mic", 1300, 1800, "Hallo", std::nullopt, {}});
    e.dauerMs = 1800;
    e.zeiten = {{"ton", 0.25}, {"transkription", 3.5}, {"sprechertrennung", 1.0}, {"gesamt", 4.75}};
    e.modell = "ggml-large-v3.bin";
    e.promptEintraege = 3;
    e.lautheit = {{"system", -23.4}, {"mic", -30.1}};
    return e;
}

TEST(GeraetErgebnisTest, HinUndZurueck) {
    const GeraetErgebnis e = beispiel();
    json j = e;
    EXPECT_EQ(j.size(), 6u);
    EXPECT_EQ(j["abschnitte"][0]["sprecher"], "S1");
    EXPECT_FALSE(j["abschnitte"][1].contains("sprecher"));
    EXPECT_TRUE(j["abschnitte"][1]["woerter"].is_array());
    // Goes through printed text, so the numbers have to survive dump and parse as well. Exact
    // equality holds for values such as -23.4 because nlohmann prints enough digits to restore the
    // same double.
    EXPECT_EQ(json::parse(j.dump()).get<GeraetErgebnis>(), e);
}

TEST(GeraetErgebnisTest, FehlenderOderFalscherSchluesselMachtAllesUnlesbar) {
    const json gut = beispiel();
    for (const char* weg : {"abschnitte", "dauerMs", "zeiten", "modell", "promptEintraege", "lautheit"}) {
        json j = gut;
        j.erase(weg);
        EXPECT_THROW(j.get<GeraetErgebnis>(), json::exception) << weg;
    }
    for (const char* weg : {"spur", "startMs", "endMs", "text", "woerter"}) {
        json j = gut;
        j["abschnitte"][0].erase(weg);
        EXPECT_THROW(j.get<GeraetErgebnis>(), json::exception) << weg;
    }
    struct Fall {
        const char* wo;
        json wert;
    };
    // Two of these would slip through the library's plain conversions: 1.5 would be cut to 1, and
    // a plain int would take true as 1.
    const Fall faelle[] = {{"/dauerMs", 1.5},
                           {"/zeiten/ton", "1"},
                           {"/lautheit", json::array()},
                           {"/abschnitte/0/spur", 1},
                           {"/promptEintraege", true}};
    for (const auto& fall : faelle) {
        json j = gut;
        j[json::json_pointer(fall.wo)] = fall.wert;
        EXPECT_THROW(j.get<GeraetErgebnis>(), json::exception) << fall.wo;
    }
    json ohneSprecher = gut;
    ohneSprecher["abschnitte"][0]["sprecher"] = nullptr;
    EXPECT_FALSE(ohneSprecher.get<GeraetErgebnis>().abschnitte[0].sprecher.has_value());
}

TEST(GeraetErgebnisTest, NichtEndlicheZahlenScheiternBeimSchreiben) {
    GeraetErgebnis e = beispiel();
    e.zeiten["gesamt"] = std::nan("");
    EXPECT_THROW({ json j = e; }, json::exception);
    // A fresh sample for each case, so that the throw stems from the number set next and not from
    // the one before.
    e = beispiel();
    e.lautheit["mic"] = -INFINITY;
    EXPECT_THROW({ json j = e; }, json::exception);
    e = beispiel();
    e.abschnitte[0].woerter[0].p = INFINITY;
    EXPECT_THROW({ json j = e; }, json::exception);
}

TEST(GeraetErgebnisTest, StufeNurAusIhrenFuenfTexten) {
    for (auto s : {GeraetStufe::modelle, GeraetStufe::ton, GeraetStufe::transkription, GeraetStufe::sprecher,
                   GeraetStufe::hochladen}) {
        EXPECT_EQ(geraetStufeAus(text(s)), s);
        EXPECT_EQ(json(s).get<GeraetStufe>(), s);
    }
    EXPECT_EQ(text(GeraetStufe::hochladen), "hochladen");
    // The match is exact, including the case of the letters. An unknown text gives an empty
    // optional here, while the JSON conversion below throws.
    EXPECT_FALSE(geraetStufeAus("Hochladen").has_value());
    EXPECT_FALSE(geraetStufeAus("").has_value());
    EXPECT_THROW(json("Ton").get<GeraetStufe>(), json::exception);
}

}  // namespace
}  // namespace quendira
