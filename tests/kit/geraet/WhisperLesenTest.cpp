// Reading whisper-cli's JSON: words, repair of cut characters, control characters, time mapping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kit/geraet/Whisper.h"

using namespace quendira;
using nlohmann::json;

namespace {

// Keeps the bytes as they are, including invalid UTF-8, so a test can feed in what a string
// already decoded could not hold. A literal passed here ends at its first NUL, because the view is
// built from a C string.
Daten bytes(std::string_view s) {
    return Daten(s.begin(), s.end());
}

// Builds an object, since nlohmann turns a brace list of pairs that each begin with a string into
// one. Times are in milliseconds; p defaults to a value that tests about text or times can ignore.
json token(std::string text, std::int64_t von, std::int64_t bis, double p = 0.9) {
    return {{"text", text}, {"offsets", {{"from", von}, {"to", bis}}}, {"p", p}};
}

// Keeps the order that broken input needs: invalid bytes are protected first, because json::parse
// throws on them, and the words are formed from the parsed tokens afterwards.
std::vector<Wort> woerterAus(std::string_view jsonText) {
    return Whisper::woerter(json::parse(Whisper::entschaerfen(bytes(jsonText))));
}

}  // namespace

TEST(WhisperLesen, WurzelUndLeereSegmente) {
    // An array as root is an error that names the program, while an object without usable segments
    // is merely an empty result. ADD_FAILURE catches the case where nothing is thrown.
    try {
        Whisper::lesen(bytes("[]"), {});
        ADD_FAILURE();
    } catch (const LaufFehler& f) {
        EXPECT_EQ(std::string(f.what()), "whisper-cli endete mit 0: JSON ohne Inhalt");
    }
    EXPECT_TRUE(Whisper::lesen(bytes("{}"), {}).empty());
    EXPECT_TRUE(Whisper::lesen(bytes(R"({"transcription": 5})"), {}).empty());
    // Empty output is not valid JSON at all, so the parser's own exception comes through instead
    // of a LaufFehler.
    EXPECT_THROW(Whisper::lesen(bytes(""), {}), json::parse_error);

    // The first segment has a token with real text, yet its blank segment text decides and the
    // token goes with it. The second lacks offsets and carries p as a string.
    const auto a = Whisper::lesen(bytes(R"({"transcription":[
        {"text":"  \n ","offsets":{"from":0,"to":500},"tokens":[{"text":" weg","offsets":{"from":0,"to":400}}]},
        {"text":" Da.","tokens":[{"text":" Da.","p":"hoch"}]},
        {"offsets":{"from":1,"to":2}}
    ]})"),
                                  {});
    ASSERT_EQ(a.size(), 1u);  // the blank segment and the one without text are dropped
    EXPECT_EQ(a[0].text, "Da.");
    // Missing offsets count as 0 and a p that is not a number as 0.0; neither costs the segment or
    // its word.
    EXPECT_EQ(a[0].startMs, 0);
    EXPECT_EQ(a[0].endMs, 0);
    ASSERT_EQ(a[0].woerter.size(), 1u);
    EXPECT_EQ(a[0].woerter[0].p, 0.0);
    EXPECT_FALSE(a[0].sprecher);
}

TEST(WhisperLesen, TokenZuWoertern) {
    const json tokens = {token("[_BEG_]", 0, 0, 1.0),    token(" Hal", 100, 200, 0.9),
                         token("lo", 200, 300, 0.7),     token(",", 300, 350, 0.8),
                         token(" Welt", 400, 600, 0.95), token(".", 600, 650, 0.99)};
    // A leading blank opens a new word, and tokens without one are appended. "Hallo," takes its
    // start from " Hal" (100), its end from "," (350) and the lowest p of the three, 0.7. The
    // marker [_BEG_] yields no word.
    EXPECT_THAT(Whisper::woerter(tokens),
                ::testing::ElementsAre(Wort{"Hallo,", 0.7, 100, 350}, Wort{"Welt.", 0.95, 400, 650}));

    // " ?" has a blank but no word character, so it joins the word before it without the blank.
    // Unlike a token that continues a word, it changes neither p (0.6, not 0.1) nor the end (100,
    // not 200).
    EXPECT_THAT(Whisper::woerter(json{token(" Ja", 0, 100, 0.6), token(" ?", 100, 200, 0.1)}),
                ::testing::ElementsAre(Wort{"Ja?", 0.6, 0, 100}));
    // With no word before it, the mark has nothing to join and stands alone; the following word
    // does not absorb it.
    EXPECT_THAT(Whisper::woerter(json{token(" ?", 0, 100, 0.6), token(" Ja", 100, 200, 0.5)}),
                ::testing::ElementsAre(Wort{"?", 0.6, 0, 100}, Wort{"Ja", 0.5, 100, 200}));
    // Word characters in their Unicode sense: a mark, a number of another kind and the underscore
    // make a word of their own; a symbol is glued on.
    EXPECT_THAT(Whisper::woerter(json{token(" Ja", 0, 100, 0.6), token(" \u0301", 100, 200, 0.5),
                                      token(" ²", 200, 300, 0.4), token(" _", 300, 400, 0.3),
                                      token(" 😀", 400, 500, 0.2)}),
                ::testing::ElementsAre(Wort{"Ja", 0.6, 0, 100}, Wort{"\u0301", 0.5, 100, 200},
                                       Wort{"²", 0.4, 200, 300}, Wort{"_😀", 0.3, 300, 400}));
    EXPECT_TRUE(Whisper::woerter(json{token("", 0, 1), token("[_TT_50]", 1, 2)}).empty());
    EXPECT_TRUE(Whisper::woerter(json::object()).empty());
}

TEST(WhisperLesen, ZerschnitteneZeichenUndUngueltigeBytes) {
    // "ä" (C3 A4) cut between two tokens comes back whole.
    const auto w = woerterAus(
        "[{\"text\":\" \xC3\",\"offsets\":{\"from\":0,\"to\":100}},"
        "{\"text\":\"\xA4ndern\",\"offsets\":{\"from\":100,\"to\":300}}]");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].text, "ändern");
    // A lead byte with nothing after it survives parsing in protected form, and heil then turns it
    // into one replacement character.
    EXPECT_EQ(Whisper::heil(Whisper::entschaerfen(bytes("Ende\xC3"))), "Ende\xEF\xBF\xBD");

    // Overlong forms, surrogates and values beyond U+10FFFF are protected byte by byte.
    for (std::string_view falsch : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
        const std::string geschuetzt = Whisper::entschaerfen(bytes(falsch));
        // Each bad byte becomes three bytes of valid UTF-8, so F4 90 80 80 grows from 4 to 12.
        // Protecting bytes singly is what lets heil join halves from different tokens later.
        EXPECT_EQ(geschuetzt.size(), 3 * falsch.size()) << falsch;
        EXPECT_NO_THROW(json::parse("\"" + geschuetzt + "\""));
        const std::string geheilt = Whisper::heil(geschuetzt);
        EXPECT_TRUE(geheilt.find("\xEF\xBF\xBD") != std::string::npos);
        EXPECT_EQ(geheilt.find('\x80'), std::string::npos);
    }
    // Valid characters of two, three and four bytes must pass unchanged, as must empty input.
    EXPECT_EQ(Whisper::entschaerfen(bytes("ü€😀")), "ü€😀");
    EXPECT_EQ(Whisper::entschaerfen({}), "");
    EXPECT_EQ(Whisper::heil(""), "");
}

TEST(WhisperLesen, AngeklebtesSondertokenGehoertNichtZumWort) {
    // whisper-cli holds back the bytes of a character cut at a token's end and puts the next
    // token's text behind them; when that is the timestamp closing the segment, the character
    // never completes and the timestamp stands inside the token's text.
    struct Fall {
        const char* name;
        const char* tokens;
        std::vector<std::string> woerter;
    };
    const Fall faelle[] = {
        {"halbes ä vor dem Zeitstempel", "[{\"text\":\" Ende\xC3[_TT_50]\"}]", {"Ende"}},
        {"drei Bytes eines Emojis", "[{\"text\":\" x\xF0\x9F\x98[_TT_7]\"}]", {"x"}},
        {"ungültiges Byte davor bleibt sichtbar",
         "[{\"text\":\" kaputt\xFF\xC3[_TT_9]\"}]",
         {"kaputt\uFFFD"}},
        {"geheiltes Zeichen, dann ein halbes",
         "[{\"text\":\" \xC3\"},{\"text\":\"\xA4nde\xE2\x82[_TT_3]\"}]",
         {"ände"}},
        {"anderes Sondertoken", "[{\"text\":\" So\xC3[_EOT_]\"}]", {"So"}},
        {"ohne begonnenes Zeichen bleibt der Text",
         R"([{"text":" Liste[_1, 2]"},{"text":" da[_TT_5]"},{"text":" [_a]"}])",
         {"Liste[_1, 2]", "da[_TT_5]", "[_a]"}},
    };
    // Only the unfinished character and the marker behind it go. In the fourth case C3 and A4 join
    // to "ä" across two tokens, while E2 82, two of the three bytes of a euro sign, is dropped. FF
    // can never begin a character, so it stays visible as a replacement.
    for (const Fall& fall : faelle) {
        std::vector<std::string> texte;
        for (const Wort& w : woerterAus(fall.tokens)) texte.push_back(w.text);
        EXPECT_EQ(texte, fall.woerter) << fall.name;
    }
}

TEST(WhisperLesen, SteuerzeichenInTextenScheiternNicht) {
    const std::string roh =
        "{\n\t\"transcription\": [{\"text\": \" Tab\there\x01\",\n\t\"offsets\": {\"from\": 0, \"to\": 900},"
        "\"tokens\": [{\"text\": \" Tab\there\", \"offsets\": {\"from\": 0, \"to\": 900}, \"p\": 1},"
        "{\"text\": \"\\\"\\\\\", \"offsets\": {\"from\": 900, \"to\": 900}, \"p\": 1}]}]\n}";
    // Proves that the sample really is invalid JSON; otherwise the successful read below would
    // show nothing about the masking.
    EXPECT_FALSE(json::accept(roh));
    const auto a = Whisper::lesen(bytes(roh), {});
    ASSERT_EQ(a.size(), 1u);
    // Trimming removes the leading blank but leaves the control byte at the end.
    EXPECT_EQ(a[0].text, "Tab\there\x01");
    EXPECT_EQ(a[0].woerter[0].text, "Tab\there\"\\");
    // A newline between members is legal whitespace and stays; only the one inside a string is
    // escaped.
    EXPECT_EQ(Whisper::steuerzeichenMaskieren("{\n\"a\":\"x\ny\"}"), "{\n\"a\":\"x\\u000ay\"}");
}

TEST(WhisperLesen, Zeitkarte) {
    EXPECT_FALSE(Whisper::umrechner({}));
    // Segments are given in seconds of the original sound, times in milliseconds of the joined
    // speech. The first segment fills 0 to 2000 there and the second begins at 2200, so 2500 lies
    // 300 ms into it and gives 10300. The flag tells a start from an end, which matters in the
    // gap.
    const auto karte = *Whisper::umrechner({{1.0, 3.0}, {10.0, 12.0}});
    EXPECT_EQ(karte(2100, true), 10000);  // a start in the gap belongs to the next segment
    EXPECT_EQ(karte(2100, false), 3000);
    EXPECT_EQ(karte(2500, true), 10300);
    EXPECT_EQ(karte(500, true), 1500);
    EXPECT_EQ(karte(-300, true), 1000);  // before the first segment: clamped into it
    EXPECT_EQ(karte(99000, false), 12000);
    // With a single segment from zero both time scales coincide, so 2 must come back as exactly 2.
    const auto halb = *Whisper::umrechner({{0.0, 10.0}});
    EXPECT_EQ(halb(2, true), 2);
}

TEST(WhisperLesen, WortzeitenAnpassen) {
    // Without a map the words are stretched onto the segment.
    Abschnitt a{1000, 4000, "x", {Wort{"a", 1, 0, 500}, Wort{"b", 1, 600, 1400}}, std::nullopt};
    // The words span 0 to 1400 and the segment 3000 ms, a factor of about 2.143. 500 becomes 1000
    // + 1071.4, and 600 becomes 2285.7, cut to 2285 and not rounded.
    Whisper::wortzeitenAnpassen(a, std::nullopt);
    EXPECT_EQ(a.woerter[0].startMs, 1000);
    EXPECT_EQ(a.woerter[0].endMs, 2071);
    EXPECT_EQ(a.woerter[1].startMs, 2285);
    EXPECT_EQ(a.woerter[1].endMs, 4000);
    EXPECT_EQ(a.startMs, 1000);
    EXPECT_EQ(a.endMs, 4000);

    const auto karte = Whisper::umrechner({{1.0, 3.0}, {10.0, 12.0}});
    // Mapped times that fit: the segment start moves up to the first word, ends stay inside.
    Abschnitt b{9800, 11000, "y", {Wort{"c", 1, 2300, 2600}, Wort{"d", 1, 2600, 3200}}, std::nullopt};
    Whisper::wortzeitenAnpassen(b, karte);
    EXPECT_EQ(b.startMs, 10100);
    EXPECT_EQ(b.endMs, 11000);
    EXPECT_EQ(b.woerter[0], (Wort{"c", 1, 10100, 10400}));
    EXPECT_EQ(b.woerter[1], (Wort{"d", 1, 10400, 11000}));

    // A first mapped start 600 ms before the segment fails the test: stretched instead.
    Abschnitt c{2100, 3000, "z", {Wort{"e", 1, 500, 800}, Wort{"f", 1, 800, 2000}}, std::nullopt};
    // Mapping would put the first word at 1500. Stretching lays the span 500 to 2000 onto 2100 to
    // 3000 instead, and the segment keeps its own start.
    Whisper::wortzeitenAnpassen(c, karte);
    EXPECT_EQ(c.startMs, 2100);
    EXPECT_EQ(c.woerter[0].startMs, 2100);
    EXPECT_EQ(c.woerter[1].endMs, 3000);

    Abschnitt leer{5, 9, "w", {}, std::nullopt};
    // Without words there is nothing to fit, so even with a map the segment stays untouched.
    Whisper::wortzeitenAnpassen(leer, karte);
    EXPECT_EQ(leer, (Abschnitt{5, 9, "w", {}, std::nullopt}));
}

TEST(WhisperLesen, WortzeitenBleibenImAbschnittAuchBeiAbwegigenZeiten) {
    // Fits in 64 signed bits by itself, but the span from -riesig to riesig, 1.8e19, does not.
    constexpr std::int64_t riesig = 9'000'000'000'000'000'000;
    struct Fall {
        const char* name;
        Abschnitt abschnitt;
    };
    // In the second case the first word starts at 5000 and the last ends at 5001, so 1 ms is
    // stretched over the whole segment. The other word times then land far outside it on both
    // sides and have to be clamped.
    const Fall faelle[] = {
        {"Spanne über den 64-Bit-Bereich",
         {-riesig, riesig, "x", {Wort{"a", 1, 0, 1000}, Wort{"b", 1, 1000, 2000}}, {}}},
        {"Wörter vor dem ersten und weit hinter dem letzten",
         {0, riesig, "x", {Wort{"a", 1, 5000, 6000}, Wort{"b", 1, 0, 1}, Wort{"c", 1, 5000, 5001}}, {}}},
        {"Ende vor dem Anfang", {5000, 1000, "x", {Wort{"a", 1, 0, 100}}, {}}},
        {"Ende vor dem Anfang ohne Wörter", {5000, 1000, "x", {}, {}}},
    };
    for (const Fall& fall : faelle) {
        // A copy, because the call changes the segment in place and the original start is still
        // needed for comparison.
        Abschnitt a = fall.abschnitt;
        Whisper::wortzeitenAnpassen(a, std::nullopt);
        EXPECT_EQ(a.startMs, fall.abschnitt.startMs) << fall.name;
        // For a segment from 5000 to 1000 the start is kept, so the end has to rise to at least
        // 5000, with or without words.
        EXPECT_LE(a.startMs, a.endMs) << fall.name;
        for (const Wort& w : a.woerter) {
            EXPECT_LE(a.startMs, w.startMs) << fall.name << " " << w.text;
            EXPECT_LE(w.startMs, w.endMs) << fall.name << " " << w.text;
            EXPECT_LE(w.endMs, a.endMs) << fall.name << " " << w.text;
        }
    }
}
