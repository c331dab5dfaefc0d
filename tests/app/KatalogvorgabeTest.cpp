/*
 * Checks how a catalogue setting is laid over the built-in models: a valid entry replaces its own
 * model, and an invalid one changes nothing and leaves one line in the log. Results are compared
 * with `standardKatalog`, so the test holds when the built-in values change.
 */
#include <gtest/gtest.h>

#include "app/Katalogvorgabe.h"

using namespace quendira;
using Json = nlohmann::json;

namespace {

// The shortest valid checksum text: 64 lowercase hex digits. The refused entries below vary it
// with capitals and with 63 digits.
const std::string summe(64, 'a');

}  // namespace

TEST(Katalogvorgabe, GueltigeEintraegeErsetzenDieEingebautenUndSonstNichts) {
    std::vector<std::string> protokoll;
    auto merken = [&](const std::string& z) { protokoll.push_back(z); };
    const auto eingebaut = Modelle::standardKatalog();

    EXPECT_EQ(katalogAusVorgabe(Json(), merken).live, eingebaut.live);
    EXPECT_TRUE(protokoll.empty()) << "no setting is no fault";

    const auto k =
        katalogAusVorgabe(Json{{"live", {{"datei", "klein.bin"}, {"bytes", 1234}, {"sha256", summe}}},
                               {"campp",
                                {{"datei", "spk.onnx"},
                                 {"bytes", 9},
                                 {"sha256", summe},
                                 {"quelle", "https://x.example/spk.onnx"}}}},
                          merken);
    // The setting has no field for `zweck`, so it comes from the built-in model; `quelle` stays
    // unset because the entry names none.
    EXPECT_EQ(k.live, (Modell{"klein.bin", 1234, summe, std::nullopt, eingebaut.live.zweck}));
    EXPECT_EQ(k.campp.quelle, "https://x.example/spk.onnx");
    EXPECT_EQ(k.whisper, eingebaut.whisper);
    EXPECT_EQ(k.vad, eingebaut.vad);
    EXPECT_TRUE(protokoll.empty());

    // Each of these entries is refused as a whole and leaves the built-in model in place.
    const std::vector<Json> falsch = {
        {{"datei", "../ausserhalb.bin"}, {"bytes", 1}, {"sha256", summe}},
        {{"datei", "."}, {"bytes", 1}, {"sha256", summe}},
        {{"datei", ""}, {"bytes", 1}, {"sha256", summe}},
        {{"datei", "a.bin"}, {"bytes", -1}, {"sha256", summe}},
        {{"datei", "a.bin"}, {"bytes", 1.5}, {"sha256", summe}},
        {{"datei", "a.bin"}, {"bytes", 1}, {"sha256", std::string(64, 'A')}},
        {{"datei", "a.bin"}, {"bytes", 1}, {"sha256", std::string(63, 'a')}},
        {{"datei", "a.bin"}, {"bytes", 1}},
        {{"datei", "a.bin"}, {"bytes", 1}, {"sha256", ""}},
        {{"datei", "a.bin"}, {"bytes", 0}, {"sha256", summe}},
        {{"datei", "a.bin"}, {"bytes", 1}, {"sha256", summe}, {"quelle", "http://fremd.example/a.bin"}},
        {{"datei", "a.bin"}, {"bytes", 1}, {"sha256", summe}, {"quelle", 5}},
        "a.bin",
    };
    // Each bad entry stands alone under "vad". Comparing the whole log shows that an entry gives
    // exactly one line.
    for (const auto& eintrag : falsch) {
        protokoll.clear();
        EXPECT_EQ(katalogAusVorgabe(Json{{"vad", eintrag}}, merken).vad, eingebaut.vad) << eintrag.dump();
        EXPECT_EQ(protokoll, std::vector<std::string>{
                                 "Modelle: Eintrag vad in modellKatalog ungültig, eingebauter Wert gilt"});
    }
    protokoll.clear();
    // A setting that is no object at all is refused as one: built-in values and a single log line,
    // not one per model.
    EXPECT_EQ(katalogAusVorgabe(Json::array({1}), merken).live, eingebaut.live);
    EXPECT_EQ(protokoll.size(), 1u);
}
