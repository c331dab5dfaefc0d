#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quendira {

// Character counts and cuts of the whole program. A "character" is what the user sees as one:
// a grapheme cluster, so an emoji with modifiers or a letter with combining marks counts once
// and no cut ever lands inside a UTF-8 sequence or a cluster.
namespace Zeichen {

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
