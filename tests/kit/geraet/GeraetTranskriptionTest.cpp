// The transcription of a recording with the fake whisper-cli, the real quendira-stimmen and its
// generated model, on chunks made by the capture's own encoder.
#include "gemeinsam/Geraethilfe.h"
#include "gemeinsam/Mitschrift.h"
#include "kit/geraet/GeraetTranskription.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "gemeinsam/Testordner.h"
#include "kit/Protokoll.h"
#include "kit/erfassung/AacKodierer.h"
#include "kit/erfassung/M4a.h"

using namespace quendira;
using test::Testordner;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// 30 s chunks of a 48 kHz track, AAC in our m4a, as the recorder stores them.
std::vector<Daten> stuecke(const std::vector<float>& proben) {
    std::vector<Daten> ergebnis;
    constexpr std::size_t proStueck = 30 * 48000;
    for (std::size_t ab = 0; ab < proben.size(); ab += proStueck) {
        // The minimum with the remaining samples makes the last chunk shorter: 16 s are 768000
        // samples, less than the 1440000 of a full chunk, and give a single one. Empty input gives
        // no chunk.
        const auto ende = ab + std::min(proStueck, proben.size() - ab);
        ergebnis.push_back(test::m4aStueck(
            std::vector<float>(proben.begin() + std::ptrdiff_t(ab), proben.begin() + std::ptrdiff_t(ende))));
    }
    return ergebnis;
}

// The surroundings of one test: a temporary folder, the paths the transcription works with, and
// records of what was logged and reported. The constructor points the fake whisper-cli and the
// helper lookup at their places through the process environment, so it has to run before the
// transcription starts, and a second instance would redirect the first one's variables.
struct Aufbau {
    Testordner ordner;
    GeraetTranskription::Umgebung umgebung;
    test::Mitschrift protokoll;
    std::mutex sperre;
    std::vector<std::string> meldungen;

    Aufbau() {
        umgebung.whisper = {fs::path(QUENDIRA_FAKES) / "whisper-cli", "/modelle/ggml-large-v3.bin",
                            "/modelle/ggml-silero-v5.1.2.bin", 2};
        umgebung.sprecherModell = fs::path(QUENDIRA_TESTMODELLE) / "sprecher.onnx";
        umgebung.wurzel = ordner / "daten";
        ::setenv("FAKE_WHISPER_LOG", (ordner / "log").c_str(), 1);
        ::setenv("FAKE_WHISPER_JSON", ordner.schreibe("json", test::whisperJson()).c_str(), 1);
        ::setenv("QUENDIRA_HELFER", QUENDIRA_HELFER_BAU, 1);
    }
    // Turns each report into a line such as "ton system 0", with "-" where there is no track. The
    // function holds this, so the Aufbau has to outlive the run; the lock keeps the list intact
    // should reports come from several threads.
    GeraetTranskription::Melder melder() {
        return [this](GeraetStufe stufe, const std::optional<std::string>& spur, double anteil) {
            std::ostringstream s;
            s << text(stufe) << " " << spur.value_or("-") << " " << anteil;
            std::lock_guard l(sperre);
            meldungen.push_back(s.str());
        };
    }
    // Counts the runs of the fake by the option -ojf in its log. The ++i steps past a hit, since
    // find would otherwise return the same position for ever. A test that starts no recognition
    // expects 0.
    int whisperLaeufe() const {
        const std::string log = Testordner::lies(ordner / "log");
        int n = 0;
        for (std::size_t i = 0; (i = log.find("-ojf", i)) != std::string::npos; ++i) ++n;
        return n;
    }
    bool protokolliert(const std::string& zeile) { return protokoll.hatZeile(zeile); }
};

// An in-memory cache that counts what it is asked.
struct Speicher {
    // Keyed by track, so a track has one entry, and storing under a new key replaces the old
    // result.
    std::map<std::string, std::pair<std::string, std::vector<Abschnitt>>> inhalt;
    // Both functions hold this and work on the same map, so the Speicher has to outlive the runs
    // that use them.
    GeraetZwischen zwischen() {
        return {[this](const std::string& spur,
                       const std::string& kennung) -> std::optional<std::vector<Abschnitt>> {
                    auto wo = inhalt.find(spur);
                    // An entry with another key counts as a miss, just like no entry, so a result
                    // for different input is not handed out.
                    if (wo == inhalt.end() || wo->second.first != kennung) return std::nullopt;
                    return wo->second.second;
                },
                [this](const std::string& spur, const std::string& kennung, const std::vector<Abschnitt>& a) {
                    inhalt[spur] = {kennung, a};
                }};
    }
};

}  // namespace

TEST(GeraetTranskription, ZweiSpurenSystemGetrenntMikrofonIch) {
    Aufbau aufbau;
    Speicher speicher;
    Lauf lauf;
    const auto system = stuecke(test::zweiStimmen());
    // Silence is enough here: the fake answers with the JSON prepared for it whatever it hears, so
    // both tracks get the same four segments at the same times.
    const auto mic = stuecke(std::vector<float>(16 * 48000, 0.0f));
    const auto e = GeraetTranskription::verarbeiten(system, mic, {}, "de", lauf, speicher.zwischen(),
                                                    aufbau.melder(), aufbau.umgebung);
    ASSERT_EQ(e.abschnitte.size(), 8u);
    for (std::size_t i = 0; i < 8; i += 2) {
        // Equal times: system before mic.
        EXPECT_EQ(e.abschnitte[i].spur, "system");
        EXPECT_EQ(e.abschnitte[i + 1].spur, "mic");
        // Beside a system track the microphone counts as one person and is not separated, which is
        // why no "sprecher mic" line appears among the reports below.
        EXPECT_EQ(e.abschnitte[i + 1].sprecher, "ich");
        EXPECT_EQ(e.abschnitte[i].startMs, e.abschnitte[i + 1].startMs);
    }
    EXPECT_EQ(e.abschnitte[0].sprecher, "S1");
    EXPECT_EQ(e.abschnitte[2].sprecher, "S1");
    EXPECT_EQ(e.abschnitte[4].sprecher, "S2");
    EXPECT_EQ(e.abschnitte[6].sprecher, "S2");
    EXPECT_EQ(e.dauerMs, 16000);
    EXPECT_EQ(e.modell, "ggml-large-v3.bin");
    EXPECT_EQ(e.promptEintraege, 0);
    std::set<std::string> stufen;
    for (const auto& [k, v] : e.zeiten) stufen.insert(k);
    EXPECT_EQ(stufen, (std::set<std::string>{"gesamt", "sprechertrennung", "ton", "transkription"}));
    EXPECT_EQ(e.lautheit.size(), 2u);
    // Digital silence has no block above the gate, so the floor value is reported.
    EXPECT_EQ(e.lautheit.at("mic"), -70.0);
    EXPECT_EQ(aufbau.whisperLaeufe(), 2);
    // The order is part of the check: the system track passes through all its stages before the
    // microphone begins.
    EXPECT_EQ(aufbau.meldungen,
              (std::vector<std::string>{"ton system 0", "transkription system 0", "sprecher system 0",
                                        "sprecher system 1", "ton mic 0", "transkription mic 0"}));

    // The second run takes both tracks from the cache; the speakers are separated again.
    Lauf zweiter;
    // Runs with the same chunks and language, so both keys match. The empty reporter is allowed
    // and means that nobody listens.
    const auto wieder = GeraetTranskription::verarbeiten(system, mic, {}, "de", zweiter, speicher.zwischen(),
                                                         {}, aufbau.umgebung);
    EXPECT_EQ(aufbau.whisperLaeufe(), 2);
    EXPECT_TRUE(aufbau.protokolliert("Gerät: Spur system aus dem vorigen Lauf übernommen"));
    EXPECT_TRUE(aufbau.protokolliert("Gerät: Spur mic aus dem vorigen Lauf übernommen"));
    // The comparison includes the speakers, so separating again has to give the same labels. The
    // timing entry for recognition exists even though none ran.
    EXPECT_EQ(wieder.abschnitte, e.abschnitte);
    EXPECT_TRUE(wieder.zeiten.contains("transkription"));

    // Another language is another key: recognised anew, and the cache entry replaced.
    Lauf dritter;
    GeraetTranskription::verarbeiten(std::nullopt, mic, {}, "en", dritter, speicher.zwischen(), {},
                                     aufbau.umgebung);
    // Only the microphone track was passed, so one run is added to the two from the beginning.
    EXPECT_EQ(aufbau.whisperLaeufe(), 3);
}

TEST(GeraetTranskription, NurMikrofonWirdGetrennt) {
    Aufbau aufbau;
    Lauf lauf;
    // Without a system track the microphone may hold several voices, so it goes through the
    // separation and gets S1 and S2 instead of "ich".
    const auto e = GeraetTranskription::verarbeiten(std::nullopt, stuecke(test::zweiStimmen()), {}, "de",
                                                    lauf, GeraetZwischen::keiner(), {}, aufbau.umgebung);
    ASSERT_EQ(e.abschnitte.size(), 4u);
    EXPECT_EQ(e.abschnitte[0].spur, "mic");
    EXPECT_EQ(e.abschnitte[0].sprecher, "S1");
    EXPECT_EQ(e.abschnitte[3].sprecher, "S2");
    EXPECT_EQ(e.dauerMs, 16000);
    EXPECT_EQ(e.lautheit.size(), 1u);
}

TEST(GeraetTranskription, FehlerUndAbbruch) {
    Aufbau aufbau;
    {
        Lauf lauf;
        try {
            GeraetTranskription::verarbeiten(std::nullopt, std::nullopt, {}, "de", lauf,
                                             GeraetZwischen::keiner(), {}, aufbau.umgebung);
            FAIL();
        } catch (const LaufFehler& f) {
            // No program ran, so the code in the message is 0 and the text carries the reason.
            EXPECT_EQ(std::string(f.what()), "Gerät endete mit 0: keine Tonspur");
        }
    }
    {
        Lauf lauf;
        // Cancelled before the work starts, so the call has to fail without launching whisper-cli,
        // as the count of 0 shows.
        lauf.abbrechen();
        EXPECT_THROW(
            GeraetTranskription::verarbeiten(std::nullopt, stuecke(std::vector<float>(48000)), {}, "de", lauf,
                                             GeraetZwischen::keiner(), {}, aufbau.umgebung),
            LaufFehler);
        EXPECT_EQ(aufbau.whisperLaeufe(), 0);
    }
    // A speaker model that does not load fails the track after its recognition is cached.
    {
        Speicher speicher;
        Lauf lauf;
        // Changes the Aufbau that the blocks above share, so this case has to stay last.
        aufbau.umgebung.sprecherModell = "/nirgends.onnx";
        try {
            GeraetTranskription::verarbeiten(std::nullopt, stuecke(test::zweiStimmen()), {}, "de", lauf,
                                             speicher.zwischen(), {}, aufbau.umgebung);
            FAIL();
        } catch (const LaufFehler& f) {
            EXPECT_THAT(f.what(), HasSubstr("quendira-stimmen endete mit 3"));
        }
        // The recognition is stored before the separation begins, so a later run with the same key
        // can reuse it although this one failed.
        EXPECT_TRUE(speicher.inhalt.contains("mic"));
    }
}

TEST(GeraetTranskription, Kennung) {
    const Daten wav = GeraetTon::wav(std::vector<std::int16_t>(100, 3));
    const auto k = GeraetTranskription::kennung(wav, "Quendira.", "de");
    // The key is 256 bits written as 64 lowercase hex digits.
    EXPECT_EQ(k.size(), 64u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(k, GeraetTranskription::kennung(wav, "Quendira.", "de"));
    EXPECT_NE(k, GeraetTranskription::kennung(wav, "Quendira.", "en"));
    // The prompts differ only in the final full stop, which is enough for a new key.
    EXPECT_NE(k, GeraetTranskription::kennung(wav, "Quendira", "de"));
    // The zero bytes keep prompt and language apart.
    EXPECT_NE(GeraetTranskription::kennung(wav, "ab", "c"), GeraetTranskription::kennung(wav, "a", "bc"));
    // Same length but another sample value, so the sound itself goes into the key and not just its
    // size.
    EXPECT_NE(k, GeraetTranskription::kennung(GeraetTon::wav(std::vector<std::int16_t>(100, 4)), "Quendira.",
                                              "de"));
}
