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
    const std::string familie = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // ZWJ sequence
    const std::string eAkut = "e\xCC\x81";                                                                 // e + U+0301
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
    EXPECT_EQ(Zeichen::heilen("a\xC3" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Zeichen::heilen("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(Zeichen::anfang("ab\xE2\x82", 3), "ab\xEF\xBF\xBD");
}
