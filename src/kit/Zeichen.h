#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/utf8.h>

namespace quendira {

// Character counts and cuts of the whole program. A "character" is what the user sees as one:
// a grapheme cluster, so an emoji with modifiers or a letter with combining marks counts once
// and no cut ever lands inside a UTF-8 sequence or a cluster.
namespace Zeichen {

// Walks UTF-8 text: `schritt(zeichen, stueck)` for each character with its bytes; an invalid
// sequence (the longest start of a valid one, at least one byte) comes with `zeichen` < 0.
template <typename Schritt>
void durchlaufen(std::string_view text, Schritt&& schritt) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto laenge = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < laenge;) {
        const std::int32_t anfang = i;
        UChar32 zeichen;
        U8_NEXT(s, i, laenge, zeichen);
        schritt(static_cast<std::int32_t>(zeichen),
                text.substr(static_cast<std::size_t>(anfang), static_cast<std::size_t>(i - anfang)));
    }
}

// Valid UTF-8 stays as it is; every invalid byte sequence becomes U+FFFD.
std::string heilen(std::string_view text);
bool gueltig(std::string_view text);

std::size_t anzahl(std::string_view text);                          // grapheme clusters
std::string anfang(std::string_view text, std::size_t hoechstens);  // the first clusters
std::string ende(std::string_view text, std::size_t hoechstens);    // the last clusters

// Without white space and line breaks at both ends: Unicode's White_Space, so also the no-break
// and ideographic spaces a pasted text or a model's output brings. An invalid byte counts as text.
std::string trimmen(std::string_view text);

}  // namespace Zeichen
}  // namespace quendira
