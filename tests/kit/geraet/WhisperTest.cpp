/*
 * Runs the whisper-cli wrapper against a fake program and checks the argument lists it builds, the
 * results it reads back and the errors it raises. FakeWhisper carries the shared state: a test
 * sets FAKE_WHISPER_ variables, the child process inherits them, and laeufe() afterwards parses
 * the log the fake wrote. The environment belongs to the whole process, so settings must be in
 * place before the call they are meant for. fehlerText() turns an expected LaufFehler into its
 * text, case and exit code, and arbeitLeer() checks that no work folder stays behind.
 */
#include "kit/geraet/Whisper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "gemeinsam/Mitschrift.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Warten.h"

using namespace quendira;
using test::Testordner;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

const fs::path fake = fs::path(QUENDIRA_FAKES) / "whisper-cli";

// One run of the fake: its files in a folder of the test, its settings in the environment, gone
// again with the object, so that cases running one after another in one process do not meet.
struct FakeWhisper {
    Testordner ordner;
    // The values come back in the expected argument lists: the two model paths follow -m and -vm,
    // and 4 follows -t.
    WhisperEinstellung einstellung{fake, "/modelle/ggml-large-v3.bin", "/modelle/ggml-silero-v5.1.2.bin", 4};

    FakeWhisper() { ::setenv("FAKE_WHISPER_LOG", (ordner / "log").c_str(), 1); }
    ~FakeWhisper() {
        // A FAKE_WHISPER_ variable that is set by a test but absent from this list would leak into
        // the next test of the process, so a new setting has to be added here too.
        for (const char* name : {"FAKE_WHISPER_LOG", "FAKE_WHISPER_JSON", "FAKE_WHISPER_STDERR",
                                 "FAKE_WHISPER_CODE", "FAKE_WHISPER_HAENGEN", "FAKE_WHISPER_TOKENS"}) {
            ::unsetenv(name);
        }
    }
    // The destructor of a copy would unset the process-wide variables while the first object still
    // relies on them.
    FakeWhisper(const FakeWhisper&) = delete;
    FakeWhisper& operator=(const FakeWhisper&) = delete;
    void json(std::string_view inhalt) {
        ::setenv("FAKE_WHISPER_JSON", ordner.schreibe("json", inhalt).c_str(), 1);
    }
    void fehlerausgabe(std::string_view inhalt) {
        ::setenv("FAKE_WHISPER_STDERR", ordner.schreibe("stderr", inhalt).c_str(), 1);
    }
    // The arguments of each run, as the fake logged them.
    std::vector<std::vector<std::string>> laeufe() const {
        // The fake closes a run with the line "--", which opens a new list here, so one list too
        // many exists at the end. The lines a, b, --, c, -- give {a, b}, {c} and {}, and
        // pop_back() leaves two runs. An empty log gives an empty result, and a run without its
        // closing "--" is dropped.
        std::vector<std::vector<std::string>> alle(1);
        std::istringstream log(Testordner::lies(ordner / "log"));
        for (std::string zeile; std::getline(log, zeile);) {
            if (zeile == "--") {
                alle.emplace_back();
            } else {
                alle.back().push_back(zeile);
            }
        }
        alle.pop_back();
        return alle;
    }
    bool arbeitLeer() const {
        // A folder that was not created counts as empty too, so a failure before the first write
        // passes the same check as a run that cleaned up.
        const fs::path arbeit = ordner / "daten" / "arbeit";
        return !fs::exists(arbeit) || fs::is_empty(arbeit);
    }
    std::vector<Abschnitt> transkribieren(Lauf& lauf, const std::string& prompt = "",
                                          std::optional<int> tokens = std::nullopt,
                                          const std::string& sprache = "de",
                                          const Whisper::Fortschritt& fortschritt = {},
                                          bool protokollieren = false) {
        return Whisper::transkribieren(ton, prompt, tokens, sprache, einstellung, lauf, protokollieren,
                                       fortschritt, ordner / "daten");
    }
    // 1600 samples of 16 bits are 3200 bytes; with the 44-byte WAV header that makes the 3244 the
    // fake logs for standard input. Another length needs another expected "stdin=" entry.
    ErkennungsTon ton{GeraetTon::wav(std::vector<std::int16_t>(1600, 7)), -30};
};

// The text starts with a space, while the first test expects "Hallo." without it, so trimming is
// covered as well.
const std::string einSegment =
    R"({"transcription":[{"offsets":{"from":0,"to":1000},"text":" Hallo.","tokens":[{"text":" Hallo.","offsets":{"from":0,"to":900},"p":0.9}]}]})";

// fall and code are written only when a LaufFehler arrives; otherwise they keep what the caller
// put in. Other exception types pass through, so they need a check of their own.
std::string fehlerText(const std::function<void()>& tat, LaufFehler::Fall* fall = nullptr,
                       int* code = nullptr) {
    try {
        tat();
    } catch (const LaufFehler& f) {
        if (fall) *fall = f.fall();
        if (code) *code = f.code();
        return f.what();
    }
    ADD_FAILURE() << "kein LaufFehler";
    return {};
}

}  // namespace

TEST(Whisper, ArgumentlisteOhnePromptUndMitGezaehltemPrompt) {
    FakeWhisper w;
    w.json(einSegment);
    Lauf lauf;
    const auto abschnitte = w.transkribieren(lauf);
    ASSERT_EQ(abschnitte.size(), 1u);
    EXPECT_EQ(abschnitte[0].text, "Hallo.");
    w.transkribieren(lauf, "Quendira, Budget.", 57);

    const auto laeufe = w.laeufe();
    ASSERT_EQ(laeufe.size(), 2u);  // no counting run: the count was given
    const auto& ohne = laeufe[0];
    // Twelve leading arguments, the output path, then -pp, -f and -, and the stdin entry added by
    // the fake: 12 + 1 + 3 + 1 = 17. The path is checked apart: it ends in "aus" and lies in a
    // folder directly below arbeit, whose name the test leaves open.
    ASSERT_EQ(ohne.size(), 17u);
    EXPECT_THAT(std::vector<std::string>(ohne.begin(), ohne.begin() + 12),
                ElementsAre("-m", "/modelle/ggml-large-v3.bin", "-l", "de", "-t", "4", "-sns", "--vad", "-vm",
                            "/modelle/ggml-silero-v5.1.2.bin", "-ojf", "-of"));
    EXPECT_EQ(fs::path(ohne[12]).filename(), "aus");
    EXPECT_EQ(fs::path(ohne[12]).parent_path().parent_path(), w.ordner / "daten" / "arbeit");
    EXPECT_THAT(std::vector<std::string>(ohne.begin() + 13, ohne.end()),
                ElementsAre("-pp", "-f", "-", "stdin=3244 RIFF"));
    const auto& mit = laeufe[1];
    ASSERT_EQ(mit.size(), 22u);
    // The five prompt arguments sit between the 16 common ones and the stdin entry, hence 22. -mc
    // is the token count plus one, so 57 gives 58.
    EXPECT_THAT(std::vector<std::string>(mit.begin() + 16, mit.end() - 1),
                ElementsAre("--prompt", "Quendira, Budget.", "--carry-initial-prompt", "-mc", "58"));
    EXPECT_TRUE(w.arbeitLeer());
}

TEST(Whisper, PromptOhneZahlWirdErstGemessen) {
    FakeWhisper w;
    w.json(einSegment);
    ::setenv("FAKE_WHISPER_TOKENS", "2:31", 1);
    Lauf lauf;
    w.transkribieren(lauf, "Quendira, Budget.");
    const auto laeufe = w.laeufe();
    ASSERT_EQ(laeufe.size(), 2u);
    // The counting run gets its own audio, 32000 bytes after the header instead of the 3200 of
    // w.ton, and neither --vad nor JSON output. The setting "2:31" makes the fake report 31 tokens
    // for a prompt of two entries.
    EXPECT_THAT(laeufe[0], ElementsAre("-m", "/modelle/ggml-large-v3.bin", "-l", "de", "-mc", "2",
                                       "--carry-initial-prompt", "--prompt", "Quendira, Budget.", "-nt", "-f",
                                       "-", "stdin=32044 RIFF"));
    // Index 20 is the value after -mc, here the measured 31 plus one.
    EXPECT_EQ(laeufe[1][20], "32");

    // A measurement that fails starts no recognition run and leaves no work folder.
    Lauf abgebrochen;
    // Cancelled before the call, so the counting run, which comes first, already ends as
    // abgebrochen and the log keeps its two earlier runs.
    abgebrochen.abbrechen();
    LaufFehler::Fall fall{};
    fehlerText([&] { w.transkribieren(abgebrochen, "Quendira."); }, &fall);
    EXPECT_EQ(fall, LaufFehler::Fall::abgebrochen);
    EXPECT_EQ(w.laeufe().size(), 2u);
    EXPECT_TRUE(w.arbeitLeer());
}

TEST(Whisper, ProtokollzeileOhnePfade) {
    FakeWhisper w;
    w.json(einSegment);
    test::Mitschrift mitschrift;
    Lauf lauf;
    w.transkribieren(lauf, "Budget, A/B-Test.", 9, "de", {}, true);
    ASSERT_EQ(mitschrift.zeilen().size(), 1u);
    // The values of -m, -vm, -of and --prompt are left out, while those of -l, -t and -mc stay.
    // The 9 tokens passed in appear as -mc 10.
    EXPECT_EQ(mitschrift.zeilen()[0],
              "Gerät: whisper-cli -m -l de -t 4 -sns --vad -vm -ojf -of -pp -f - --prompt "
              "--carry-initial-prompt -mc 10");
    // Joined by spaces, 300 times "ab" would be 600 + 299 = 899 characters; the line is cut 400
    // after its prefix. size() counts bytes, so the umlaut weighs the same on both sides.
    EXPECT_EQ(Whisper::protokollZeile(std::vector<std::string>(300, "ab")).size(),
              std::string("Gerät: whisper-cli ").size() + 400);
}

TEST(Whisper, FortschrittUndVadAusDerFehlerausgabe) {
    FakeWhisper w;
    w.json(
        R"({"transcription":[{"offsets":{"from":10000,"to":12000},"text":" B","tokens":[{"text":" B","offsets":{"from":2300,"to":3000},"p":1}]}]})");
    w.fehlerausgabe(
        "whisper_print_progress_callback: progress =  45%\r"
        "progress = x%\n"
        "whisper_vad_segments_from_probs: VAD segment 0: start = 1.00, end = 3.00 (duration: 2.00)\n"
        "whisper_vad_segments_from_probs: VAD segment 1: start = 10.00, end = 12.00 (duration: 2.00)\n"
        "whisper_print_progress_callback: progress = 100%\n");
    std::vector<double> anteile;
    Lauf lauf;
    const auto a = w.transkribieren(lauf, "", std::nullopt, "de", [&](double x) { anteile.push_back(x); });
    // A carriage return ends a line just as a line feed does, so 45% arrives by itself as 0.45.
    // "x%" is no number and causes no call.
    EXPECT_THAT(anteile, ElementsAre(0.45, 1.0));
    ASSERT_EQ(a.size(), 1u);
    // Token times run on the audio with the pauses cut out and are mapped back through the VAD
    // segments. Both shift by 7800 ms: 2300 becomes 10100 and 3000 becomes 10800, so the second
    // segment's start at 10000 corresponds to 2200.
    EXPECT_EQ(a[0].woerter[0].startMs, 10100);
    EXPECT_EQ(a[0].woerter[0].endMs, 10800);

    // Segment 4 is dropped whole because 1.2.3 is no number, and reading goes on after it. Whole
    // numbers are accepted, and the last line counts without a line feed.
    EXPECT_EQ(Whisper::vadAbschnitte(
                  "VAD segment 3: start = 12.48, end = 15.02\nVAD segment 4: start = 1.2.3, end = 4\n"
                  "VAD segment 5: start = 16, end = 17.5"),
              (Whisper::VadAbschnitte{{12.48, 15.02}, {16, 17.5}}));
    EXPECT_TRUE(Whisper::vadAbschnitte("nichts").empty());
}

TEST(Whisper, Fehlerpfade) {
    FakeWhisper w;
    Lauf lauf;
    int code = -1;
    LaufFehler::Fall fall{};

    // Exit 0 without a result: the standard-error tail, or its "error:" lines when there are any.
    w.fehlerausgabe("whisper_init: fertig\n");
    EXPECT_EQ(fehlerText([&] { w.transkribieren(lauf); }, &fall, &code),
              "whisper-cli endete mit 0: whisper_init: fertig\n");
    // code started at -1, so the 0 comes from the exception.
    EXPECT_EQ(code, 0);
    w.fehlerausgabe("error: unknown argument: --neu\n\nusage: whisper-cli [options] file0\n" +
                    std::string(600, 'u') + "\n");
    EXPECT_EQ(fehlerText([&] { w.transkribieren(lauf); }),
              "whisper-cli endete mit 0: error: unknown argument: --neu");

    // A non-zero code: the last 500 characters of standard error.
    w.json(einSegment);
    ::setenv("FAKE_WHISPER_CODE", "3", 1);
    w.fehlerausgabe(std::string(600, 'x') + "Modell kaputt\n");
    const std::string text = fehlerText([&] { w.transkribieren(lauf); }, &fall, &code);
    // A usable JSON result is set by now, and the exit code still makes the run fail.
    EXPECT_EQ(code, 3);
    // "Modell kaputt" with its line feed has 14 characters, so 486 of the 600 x fit into the 500.
    EXPECT_EQ(text, "whisper-cli endete mit 3: " + std::string(486, 'x') + "Modell kaputt\n");
    ::unsetenv("FAKE_WHISPER_CODE");

    // JSON that is no object, and JSON that does not parse.
    w.json("[]");
    EXPECT_EQ(fehlerText([&] { w.transkribieren(lauf); }), "whisper-cli endete mit 0: JSON ohne Inhalt");
    w.json("{\"transcription\": [");
    // The parser's own exception reaches the caller here, not a LaufFehler, so callers have to
    // expect both types.
    EXPECT_THROW(w.transkribieren(lauf), nlohmann::json::parse_error);

    // The program missing.
    w.einstellung.programm = w.ordner / "gibt-es-nicht";
    fehlerText([&] { w.transkribieren(lauf); }, &fall);
    EXPECT_EQ(fall, LaufFehler::Fall::fehlt);
    EXPECT_TRUE(w.arbeitLeer());
}

TEST(Whisper, AbbrechenBeendetHaengendenLauf) {
    FakeWhisper w;
    w.json(einSegment);
    ::setenv("FAKE_WHISPER_HAENGEN", "1", 1);
    Lauf lauf;
    // The future waits in its destructor for the thread, which hangs until abbrechen(). The wait
    // below therefore has to be an EXPECT: an ASSERT would leave the test before the cancel and
    // block on the way out.
    auto ergebnis = std::async(std::launch::async, [&] {
        LaufFehler::Fall fall{};
        fehlerText(
            [&] {
                Whisper::transkribieren(w.ton, "", std::nullopt, "de", w.einstellung, lauf, false, {},
                                        w.ordner / "daten");
            },
            &fall);
        return fall;
    });
    // The fake logs once it has read all of its input, so by then the runner holds the child.
    EXPECT_TRUE(test::bisWahr([&] { return fs::exists(w.ordner / "log"); }, std::chrono::seconds(60),
                              std::chrono::milliseconds(10)))
        << "the fake never read its input";
    lauf.abbrechen();
    EXPECT_EQ(ergebnis.get(), LaufFehler::Fall::abgebrochen);
    EXPECT_TRUE(w.arbeitLeer());
}

TEST(Whisper, UnbekannteSpracheWirdDeutsch) {
    FakeWhisper w;
    w.json(einSegment);
    test::Mitschrift mitschrift;
    Lauf lauf;
    for (const std::string sprache : {"auto", "en", "yue", "xx", "DE", ""})
        w.transkribieren(lauf, "", {}, sprache);
    std::vector<std::string> gegeben;
    // Index 3 is the value after -l. The loop variable hides the Lauf of the same name.
    for (const auto& lauf : w.laeufe()) gegeben.push_back(lauf[3]);
    EXPECT_THAT(gegeben, ElementsAre("auto", "en", "yue", "de", "de", "de"));
    // "xx", "DE" and "" fall back to de and log one line each; case matters. The three known codes
    // log nothing.
    EXPECT_EQ(mitschrift.zeilen().size(), 3u);
    EXPECT_THAT(mitschrift.zeilen()[0], HasSubstr("\"xx\""));
}

TEST(Whisper, PromptBauen) {
    FakeWhisper w;
    Lauf lauf;
    EXPECT_EQ(Whisper::promptBauen({}, w.einstellung, lauf), (std::pair<std::string, int>{"", 0}));
    EXPECT_TRUE(w.laeufe().empty());

    std::vector<std::string> vierzig;
    for (int i = 1; i <= 40; ++i) vierzig.push_back("W" + std::to_string(i));
    ::setenv("FAKE_WHISPER_TOKENS", "40:500,16:230,13:190", 1);
    const auto [text, tokens] = Whisper::promptBauen(vierzig, w.einstellung, lauf);
    // The fake reports 500 tokens for 40 entries, 230 for 16 and 190 for 13, which takes three
    // counting runs. The steps match a share of 200 tokens rounded down: 40 * 200 / 500 = 16, then
    // 16 * 200 / 230 = 13. Entries are dropped from the end, so the order of the list decides
    // which survive.
    EXPECT_EQ(text, "W1, W2, W3, W4, W5, W6, W7, W8, W9, W10, W11, W12, W13.");
    EXPECT_EQ(tokens, 190);
    EXPECT_EQ(w.laeufe().size(), 3u);

    ::setenv("FAKE_WHISPER_TOKENS", "1:300", 1);
    // A single entry stays even at 300 tokens, after one counting run, as there is nothing left to
    // drop.
    EXPECT_EQ(Whisper::promptBauen({"Ein sehr langer Eintrag"}, w.einstellung, lauf),
              (std::pair<std::string, int>{"Ein sehr langer Eintrag.", 300}));
    EXPECT_EQ(w.laeufe().size(), 4u);

    // No warning in the outputs gives 1, whatever the exit code.
    ::setenv("FAKE_WHISPER_TOKENS", "", 1);
    ::setenv("FAKE_WHISPER_CODE", "5", 1);
    EXPECT_EQ(Whisper::promptTokens("Kurz.", w.einstellung, lauf), 1);
}
