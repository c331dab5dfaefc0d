/*
 * Pins how text is measured, cut, repaired and trimmed when user-visible characters span several
 * bytes. Counting and cutting share one table, so each input has to agree in both; trimming has
 * its own table, and broken UTF-8 is checked case by case.
 */
#include "kit/Zeichen.h"

#include <gtest/gtest.h>

using namespace quendira;

TEST(Zeichen, ZaehltUndSchneidetNachGraphemen) {
    struct Fall {
        std::string text;
        std::size_t anzahl;
        std::size_t schnitt;
        std::string anfang;
        std::string ende;
    };
    // Three emoji and two joiners, 18 bytes in all, count as one character, so with the "x" behind
    // them the count is 2.
    const std::string familie =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // ZWJ sequence
    const std::string eAkut = "e\xCC\x81";                                           // e + U+0301
    const Fall faelle[] = {
        {"", 0, 3, "", ""},
        {"abc", 3, 5, "abc", "abc"},
        {"Grüße", 5, 3, "Grü", "üße"},
        {familie + "x", 2, 1, familie, "x"},
        {eAkut + eAkut + "z", 3, 2, eAkut + eAkut, eAkut + "z"},
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(Zeichen::anzahl(f.text), f.anzahl) << f.text;
        EXPECT_EQ(Zeichen::anfang(f.text, f.schnitt), f.anfang) << f.text;
        EXPECT_EQ(Zeichen::ende(f.text, f.schnitt), f.ende) << f.text;
    }
}

TEST(Zeichen, HeiltUngueltigesUtf8) {
    EXPECT_TRUE(Zeichen::gueltig("Grüße"));
    EXPECT_FALSE(Zeichen::gueltig("a\xC3"));
    // Split literal: in one piece the "b" would be read as another hex digit of the escape.
    EXPECT_EQ(Zeichen::heilen("a\xC3"
                              "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(Zeichen::heilen("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // The two bytes of an unfinished sequence become one U+FFFD, which fills the third place asked
    // for.
    EXPECT_EQ(Zeichen::anfang("ab\xE2\x82", 3), "ab\xEF\xBF\xBD");
}

TEST(Zeichen, TrimmtUnicodeLeerraumAnBeidenEnden) {
    struct Fall {
        std::string text;
        std::string getrimmt;
    };
    const Fall faelle[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  Hallo Welt \n", "Hallo Welt"},
        {"\u00a0\u3000Grüße\u2028\u202f", "Grüße"},  // no-break, ideographic, line separator
        {"\u0085a\u2009b\u205f", "a\u2009b"},        // inside stays
        {"\u200bx\u200b", "\u200bx\u200b"},          // zero width space is no white space
        {" a\xC3 ", "a\xC3"},                        // an invalid byte is text
        {"\xC3 ", "\xC3"},
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(Zeichen::trimmen(f.text), f.getrimmt) << f.text;
    }
}
