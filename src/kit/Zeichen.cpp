/*
 * Checks, repairs, counts and cuts UTF-8 text by what a reader sees as one character. Counting and
 * cutting first replace invalid bytes through `heilen`, then index into the cluster boundaries
 * from `grenzen`, so their results refer to the repaired text, whose byte length can differ from
 * the input's. `trimmen` works on the raw bytes instead and repairs nothing.
 */
#include "kit/Zeichen.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace quendira::Zeichen {

namespace {

// Byte offsets of every cluster boundary of valid UTF-8 text, 0 and the length included.
std::vector<std::size_t> grenzen(std::string_view text) {
    // The leading 0 makes the list one longer than the number of clusters: an empty text gives
    // {0}, and callers can subtract 1 without underflow.
    std::vector<std::size_t> ergebnis{0};
    if (text.empty()) return ergebnis;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iter(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !iter) {
        utext_close(&ut);
        // Without ICU's data, fall back to code points, which still never cuts a sequence.
        for (std::size_t i = 1; i < text.size(); ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ergebnis.push_back(i);
        ergebnis.push_back(text.size());
        return ergebnis;
    }
    // Over a UTF-8 UText the iterator reports byte offsets, not UTF-16 units, so its positions fit
    // `substr` directly.
    iter->setText(&ut, status);
    for (int32_t pos = iter->next(); pos != icu::BreakIterator::DONE; pos = iter->next())
        ergebnis.push_back(static_cast<std::size_t>(pos));
    utext_close(&ut);
    if (ergebnis.back() != text.size()) ergebnis.push_back(text.size());
    return ergebnis;
}

}  // namespace

bool gueltig(std::string_view text) {
    int32_t i = 0;
    const auto laenge = static_cast<int32_t>(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    while (i < laenge) {
        UChar32 c;
        U8_NEXT(s, i, laenge, c);
        if (c < 0) return false;
    }
    return true;
}

std::string heilen(std::string_view text) {
    if (gueltig(text)) return std::string(text);
    std::string ergebnis;
    ergebnis.reserve(text.size() + 8);
    durchlaufen(text, [&](std::int32_t zeichen, std::string_view stueck) {
        if (zeichen < 0) {
            ergebnis += "\xEF\xBF\xBD";
        } else {
            ergebnis += stueck;
        }
    });
    return ergebnis;
}

std::size_t anzahl(std::string_view text) {
    const std::string sauber = heilen(text);
    return grenzen(sauber).size() - 1;
}

std::string anfang(std::string_view text, std::size_t hoechstens) {
    const std::string sauber = heilen(text);
    const auto g = grenzen(sauber);
    if (g.size() - 1 <= hoechstens) return sauber;
    // "e" with a combining acute, then "x", has the boundaries {0, 3, 4}: at most 1 cluster cuts
    // at byte 3 and keeps the accent.
    return sauber.substr(0, g[hoechstens]);
}

std::string ende(std::string_view text, std::size_t hoechstens) {
    const std::string sauber = heilen(text);
    const auto g = grenzen(sauber);
    const std::size_t n = g.size() - 1;
    if (n <= hoechstens) return sauber;
    // For the same text n is 2: at most 1 cluster starts at g[1] = 3 and leaves "x"; at most 0
    // starts at the length and leaves nothing.
    return sauber.substr(g[n - hoechstens]);
}

std::string trimmen(std::string_view text) {
    const auto laenge = static_cast<int32_t>(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    // `laenge` means no text found yet, since no character starts there; blank input keeps it, and
    // the test after the loop returns an empty string.
    int32_t anfang = laenge;
    int32_t ende = 0;
    for (int32_t i = 0; i < laenge;) {
        const int32_t hier = i;
        UChar32 c;
        U8_NEXT(s, i, laenge, c);
        if (c >= 0 && u_isUWhiteSpace(c)) continue;
        if (anfang == laenge) anfang = hier;
        ende = i;
    }
    if (anfang >= ende) return {};
    return std::string(text.substr(std::size_t(anfang), std::size_t(ende - anfang)));
}

}  // namespace quendira::Zeichen
