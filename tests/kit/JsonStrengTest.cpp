#include "kit/JsonStreng.h"

#include <gtest/gtest.h>

namespace quendira {
namespace {

namespace js = JsonStreng;

struct Eintrag {
    std::int64_t beiMs;
    std::optional<std::string> grund;
};

Eintrag eintrag(const js::Stelle& o) {
    return {js::pflicht(o, "beiMs", js::ganzzahl), js::wahlweise(o, "grund", js::text)};
}

struct Satz {
    std::string id;
    std::vector<Eintrag> eintraege;
    std::optional<std::map<std::string, double>> zeiten;
};

Satz satz(const js::Stelle& o) {
    return {js::pflicht(o, "id", js::text), js::pflicht(o, "eintraege", js::liste(eintrag)),
            js::wahlweise(o, "zeiten", js::karte(js::zahl))};
}

// The error names the field by its whole path, so a broken record in a file or an answer can be
// found; fractions and out-of-range numbers are no integers.
TEST(JsonStreng, FehlerNenntDenPfadDesFeldes) {
    struct Fall {
        const char* json;
        const char* fehler;  // part of what(); null: reads
    };
    const Fall faelle[] = {
        {R"({"id":"a","eintraege":[{"beiMs":1},{"beiMs":2,"grund":null}]})", nullptr},
        {R"({"id":"a","eintraege":[],"zeiten":{"x":1.5}})", nullptr},
        {R"({"eintraege":[]})", "Schlüssel fehlt: id"},
        {R"({"id":null,"eintraege":[]})", "Schlüssel fehlt: id"},
        {R"({"id":"a","eintraege":[{"beiMs":1},{"beiMs":1.5}]})", "eintraege[1].beiMs"},
        {R"({"id":"a","eintraege":[{"beiMs":9223372036854775808}]})", "eintraege[0].beiMs"},
        {R"({"id":"a","eintraege":[{"beiMs":1,"grund":5}]})", "eintraege[0].grund"},
        {R"({"id":"a","eintraege":[7]})", "eintraege[0] (erwartet Objekt"},
        {R"({"id":"a","eintraege":{}})", "eintraege (erwartet Liste"},
        {R"({"id":"a","eintraege":[],"zeiten":{"x":"1"}})", "zeiten.x"},
        {R"([1])", "Wurzel"},
    };
    for (const auto& f : faelle) {
        const auto j = nlohmann::json::parse(f.json);
        if (!f.fehler) {
            EXPECT_NO_THROW(satz(j)) << f.json;
            continue;
        }
        try {
            satz(j);
            ADD_FAILURE() << f.json;
        } catch (const js::LeseFehler& e) {
            EXPECT_NE(std::string(e.what()).find(f.fehler), std::string::npos) << e.what();
        }
    }
    // Callers that read JSON catch the library's family, the reader's errors included.
    EXPECT_THROW(satz(nlohmann::json::object()), nlohmann::json::exception);
}

}  // namespace
}  // namespace quendira
