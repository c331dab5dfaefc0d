// The real whisper-cli on small generated models: both argument lists are accepted, the JSON comes
// through the named pipe, the voice-activity times are mapped back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "gemeinsam/Testordner.h"
#include "kit/geraet/Rohr.h"
#include "kit/geraet/Whisper.h"

using namespace quendira;
using test::Testordner;
namespace fs = std::filesystem;

namespace {

const fs::path modelle = QUENDIRA_TESTMODELLE;

WhisperEinstellung einstellung(const std::string& modell = "whisper-hallo.bin") {
    return {fs::path(QUENDIRA_HELFER_BAU) / "whisper-cli", modelle / modell, modelle / "vad.bin", 2};
}

// Tone, silence, tone: the voice-activity model hears two pieces of speech.
ErkennungsTon tonStilleTon() {
    std::vector<std::int16_t> p;
    auto ton = [&](double sekunden, double pegel) {
        for (int i = 0; i < int(sekunden * 16000); ++i)
            p.push_back(std::int16_t(pegel * 32767 * std::sin(2 * std::numbers::pi * 440 * i / 16000.0)));
    };
    ton(1.0, 0.3);
    ton(2.0, 0.0);
    ton(1.5, 0.3);
    ErkennungsTon e;
    e.wav = GeraetTon::wav(p);
    return e;
}

}  // namespace

TEST(WhisperEcht, ErkenntUndBildetZeitenAb) {
    Testordner ordner;
    Lauf lauf;
    std::vector<double> anteile;
    const auto a = Whisper::transkribieren(
        tonStilleTon(), "", std::nullopt, "de", einstellung(), lauf, false,
        [&](double x) { anteile.push_back(x); }, ordner.pfad());
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].text, "Hallo Welt.");
    ASSERT_EQ(a[0].woerter.size(), 2u);
    EXPECT_EQ(a[0].woerter[0].text, "Hallo");
    EXPECT_EQ(a[0].woerter[1].text, "Welt.");
    // The second word ends in the second piece of speech, after the silence.
    EXPECT_GT(a[0].woerter[1].endMs, 2900);
    EXPECT_LE(a[0].woerter[1].endMs, a[0].endMs);
    EXPECT_GE(a[0].woerter[0].startMs, a[0].startMs);
    ASSERT_FALSE(anteile.empty());
    EXPECT_EQ(anteile.back(), 1.0);
    EXPECT_TRUE(fs::is_empty(ordner / "arbeit"));
}

TEST(WhisperEcht, PromptGemessenUndAngenommen) {
    Testordner ordner;
    Lauf lauf;
    const auto [prompt, tokens] =
        Whisper::promptBauen({"Quendira", "Budget", "Quartal"}, einstellung(), lauf);
    EXPECT_EQ(prompt, "Quendira, Budget, Quartal.");
    EXPECT_GT(tokens, 2);
    const auto a = Whisper::transkribieren(tonStilleTon(), prompt, tokens, "auto", einstellung(), lauf, false,
                                           {}, ordner.pfad());
    ASSERT_EQ(a.size(), 1u);
}

TEST(WhisperEcht, BeideArgumentlistenMitFehlendemModell) {
    // An argument whisper-cli did not know would end it with 0 and its usage text; a missing
    // model ends it with 3, so 3 shows that every argument was taken.
    Testordner ordner;
    const auto e = einstellung("fehlt.bin");
    Lauf lauf;
    Rohr rohr(ordner.pfad());
    const auto lauf1 = lauf.starten(e.programm, Whisper::argumente(e, "de", rohr.basis(), "Budget.", 3),
                                    tonStilleTon().wav, &rohr);
    EXPECT_EQ(lauf1.code, 3);
    EXPECT_FALSE(lauf1.rohr);
    const auto lauf2 = lauf.starten(e.programm, Whisper::zaehlArgumente(e, "Budget."), tonStilleTon().wav);
    EXPECT_EQ(lauf2.code, 3);
    try {
        Whisper::transkribieren(tonStilleTon(), "", std::nullopt, "de", e, lauf, false, {}, ordner.pfad());
        ADD_FAILURE();
    } catch (const LaufFehler& f) {
        EXPECT_EQ(f.code(), 3);
    }
}

TEST(WhisperEcht, RoheSteuerzeichenUndUnbekannteSprache) {
    Testordner ordner;
    Lauf lauf;
    // The model emits a raw tab in its JSON strings; the unknown language becomes "de", which
    // whisper-cli takes (with "xx" it would end with 0 and its usage text).
    const auto a = Whisper::transkribieren(tonStilleTon(), "", std::nullopt, "xx",
                                           einstellung("whisper-roh.bin"), lauf, false, {}, ordner.pfad());
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].text, "Tab\there ändern.");
    ASSERT_FALSE(a[0].woerter.empty());
    EXPECT_EQ(a[0].woerter.front().text, "Tab\there");
    EXPECT_EQ(a[0].woerter.back().text, "ändern.");
}

// With one thread asked for, nothing in whisper-cli may run on more: a voice-activity model on
// threads of its own meets them at a barrier for every 32 ms frame, tens of thousands of thread
// switches for a few seconds of sound, and beside busy programs each one waits for a CPU.
TEST(WhisperEcht, EinThreadHeisstEinThread) {
    Testordner ordner;
    Lauf lauf;
    auto e = einstellung();
    e.threads = 1;
    rusage vorher{}, nachher{};
    ::getrusage(RUSAGE_CHILDREN, &vorher);
    const auto a =
        Whisper::transkribieren(tonStilleTon(), "", std::nullopt, "de", e, lauf, false, {}, ordner.pfad());
    ::getrusage(RUSAGE_CHILDREN, &nachher);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_LT(nachher.ru_nvcsw - vorher.ru_nvcsw, 1000);
}

TEST(WhisperEcht, JedeFehlerartDerAusgabeGibtIhrWort) {
    // whisper-cli writes control bytes raw and invalid UTF-8 as it is into its JSON strings; each
    // word of the model carries one such fault, read back as the word shows it.
    struct Fall {
        const char* fehler;
        const char* wort;
    };
    const Fall faelle[] = {
        {"roher Steuercode",
         "a\x01"
         "b"},
        {"roher Zeilenumbruch", "Zeile\nzwei"},
        {"Steuercode am Anfang, DEL am Ende",
         "\x1f"
         "c\x7f"},
        {"ungültiges Byte", "kaputt\xEF\xBF\xBD"},
        {"überlange Form", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {"Folgebyte ohne Anfang",
         "\xEF\xBF\xBD"
         "allein"},
        {"Emoji über drei Token, ohne Wortzeichen ans Wort davor", "gut😀"},
        {"Euro über zwei Token", "5€."},
        {"Anführungszeichen", "\"zitat\""},
        {"Backslash", "a\\b"},
        {"gewöhnliches Wort danach", "Ende"},
        {"begonnenes Zeichen, an das whisper-cli den schließenden Zeitstempel klebt", "Schluss"},
    };
    Testordner ordner;
    Lauf lauf;
    const auto a = Whisper::transkribieren(tonStilleTon(), "", std::nullopt, "de",
                                           einstellung("whisper-kaputt.bin"), lauf, false, {}, ordner.pfad());
    ASSERT_EQ(a.size(), 1u);
    // The segment text keeps the blank before the emoji that the words glue away.
    EXPECT_EQ(a[0].text,
              "a\x01"
              "b Zeile\nzwei \x1f"
              "c\x7f kaputt\uFFFD \uFFFD\uFFFDx \uFFFDallein gut 😀 5€. \"zitat\" a\\b Ende Schluss\uFFFD");
    ASSERT_EQ(a[0].woerter.size(), std::size(faelle));
    for (std::size_t i = 0; i < std::size(faelle); ++i) {
        EXPECT_EQ(a[0].woerter[i].text, faelle[i].wort) << faelle[i].fehler;
        EXPECT_LE(a[0].startMs, a[0].woerter[i].startMs) << faelle[i].fehler;
        EXPECT_LE(a[0].woerter[i].endMs, a[0].endMs) << faelle[i].fehler;
    }
}
