#include "kit/JsonStreng.h"

#include <sys/resource.h>

#include <functional>
#include <span>

#include <gtest/gtest.h>

#include "gemeinsam/Testdienst.h"
#include "kit/Aufnahme.h"
#include "kit/dienst/Schnittstelle.h"
#include "kit/geraet/Whisper.h"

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

// Nesting is refused before it is built: 64 levels of lists or objects read, one more fails with a
// German error, and the forgiving form gives a discarded value instead.
TEST(JsonStreng, TiefeIstAufVierundsechzigEbenenBegrenzt) {
    const auto listen = [](int tiefe) { return std::string(tiefe, '[') + std::string(tiefe, ']'); };
    const auto objekte = [](int tiefe) {
        std::string text;
        for (int i = 0; i < tiefe; ++i) text += R"({"a":)";
        return text + "1" + std::string(tiefe, '}');
    };
    for (const auto& bauen :
         {std::function<std::string(int)>(listen), std::function<std::string(int)>(objekte)}) {
        EXPECT_FALSE(js::parsen(bauen(64)).is_discarded());
        EXPECT_FALSE(js::parsenOderVerworfen(bauen(64)).is_discarded());
        try {
            js::parsen(bauen(65));
            ADD_FAILURE() << bauen(65);
        } catch (const js::LeseFehler& fehler) {
            EXPECT_STREQ(fehler.what(), "JSON tiefer verschachtelt als 64 Ebenen");
        }
        EXPECT_TRUE(js::parsenOderVerworfen(bauen(65)).is_discarded());
    }
    EXPECT_THROW(js::parsen("kaputt"), nlohmann::json::parse_error);
    const auto fehlerText = [](std::string_view text) {
        try {
            js::parsen(text, "Konto");
        } catch (const js::LeseFehler& fehler) {
            return std::string(fehler.what());
        }
        return std::string("kein Fehler");
    };
    EXPECT_EQ(fehlerText(listen(65)), "Konto: JSON tiefer verschachtelt als 64 Ebenen");
    EXPECT_EQ(fehlerText("kaputt"), "Konto: kein JSON");
    EXPECT_EQ(fehlerText(R"({"a":[1]})"), "kein Fehler");
}

// 15 MB of "[" from the service, from a record file and from whisper-cli: each is refused with its
// German error, and none of them costs more memory than a few copies of the text (unbounded, the
// parser grew to over a gigabyte).
TEST(JsonStreng, TiefeFlutKostetKeinenSpeicher) {
    const std::string flut(15 << 20, '[');
    const auto spitze = [] {
        rusage nutzung{};
        ::getrusage(RUSAGE_SELF, &nutzung);
        return nutzung.ru_maxrss;  // KiB
    };
    test::Testdienst dienst;
    dienst.fehler({{"pfad", "/api/v1/ich$"}, {"status", 200}, {"koerper", flut}, {"anzahl", 1}});
    const Schnittstelle api(dienst.basis(), "token-u1");
    const long vorher = spitze();

    try {
        api.ich();
        ADD_FAILURE() << "the service's answer was read";
    } catch (const js::LeseFehler& fehler) {
        EXPECT_STREQ(fehler.what(), "Konto: JSON tiefer verschachtelt als 64 Ebenen");
    }
    try {
        AufnahmeJson::lesen(flut);
        ADD_FAILURE() << "the record was read";
    } catch (const AufnahmeLesefehler& fehler) {
        EXPECT_STREQ(fehler.what(), "kein JSON (JSON tiefer verschachtelt als 64 Ebenen)");
    }
    EXPECT_THROW(
        Whisper::lesen(std::span(reinterpret_cast<const std::uint8_t*>(flut.data()), flut.size()), {}),
        js::LeseFehler);
    EXPECT_LT(spitze() - vorher, 200 * 1024) << "KiB more at the peak";
}

}  // namespace
}  // namespace quendira
