/*
 * Reads fields out of JSON without throwing on malformed text or unexpected types. A body goes
 * through the depth-limited parser of JsonStreng first; the field functions then look up a key and
 * return an absent value or null if it does not fit. Each checks that it was given an object
 * before searching, so results can be passed on without a check between.
 */
#include "kit/JsonLesen.h"

#include <cmath>
#include <limits>

#include "kit/JsonStreng.h"

namespace quendira::JsonLesen {

// A discarded parse result is no object either, so one test covers broken text, too deep nesting
// and a list or number at the top.
Json objekt(std::string_view koerper) {
    Json wert = JsonStreng::parsenOderVerworfen(koerper);
    if (!wert.is_object()) return Json::object();
    return wert;
}

// Tells a real `{}` from a body that did not parse, which look the same after `objekt`.
bool istObjekt(std::string_view koerper) {
    return JsonStreng::parsenOderVerworfen(koerper).is_object();
}

std::optional<std::string> text(const Json& objekt, const std::string& schluessel) {
    if (!objekt.is_object()) return std::nullopt;
    auto it = objekt.find(schluessel);
    if (it == objekt.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> ganzzahl(const Json& wert) {
    constexpr auto groesste = std::numeric_limits<std::int64_t>::max();
    constexpr auto kleinste = std::numeric_limits<std::int64_t>::min();
    if (wert.is_boolean()) return wert.get<bool>() ? 1 : 0;
    // This test comes before the next one because is_number_integer is true for unsigned values as
    // well. 18446744073709551615 becomes 9223372036854775807 here instead of wrapping to -1.
    if (wert.is_number_unsigned()) {
        auto zahl = wert.get<std::uint64_t>();
        return zahl > static_cast<std::uint64_t>(groesste) ? groesste : static_cast<std::int64_t>(zahl);
    }
    if (wert.is_number_integer()) return wert.get<std::int64_t>();
    if (wert.is_number_float()) {
        // Cutting first turns -2.7 into -2. The limits are checked before the cast, because
        // converting a double outside the target range is undefined in C++.
        double zahl = std::trunc(wert.get<double>());
        if (std::isnan(zahl)) return std::nullopt;
        // 2^63 is exactly representable; everything at or beyond it is clamped.
        if (zahl >= 9223372036854775808.0) return groesste;
        if (zahl <= -9223372036854775808.0) return kleinste;
        return static_cast<std::int64_t>(zahl);
    }
    return std::nullopt;
}

std::optional<std::int64_t> ganzzahl(const Json& objekt, const std::string& schluessel) {
    if (!objekt.is_object()) return std::nullopt;
    auto it = objekt.find(schluessel);
    if (it == objekt.end()) return std::nullopt;
    return ganzzahl(*it);
}

std::optional<double> zahl(const Json& objekt, const std::string& schluessel) {
    if (!objekt.is_object()) return std::nullopt;
    auto it = objekt.find(schluessel);
    if (it == objekt.end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    // Integers are accepted too, but above 2^53 a double can no longer hold each of them exactly.
    if (it->is_number()) return it->get<double>();
    return std::nullopt;
}

// An empty list gives an empty vector, not an absent value. One element of another type drops the
// whole list, so callers do not get a list with silent gaps.
std::optional<std::vector<std::string>> textliste(const Json& objekt, const std::string& schluessel) {
    const Json* werte = liste(objekt, schluessel);
    if (!werte) return std::nullopt;
    std::vector<std::string> texte;
    texte.reserve(werte->size());
    for (const auto& wert : *werte) {
        if (!wert.is_string()) return std::nullopt;
        texte.push_back(wert.get<std::string>());
    }
    return texte;
}

// The pointer leads into `objekt`, so it is valid only while that value lives and is not changed.
const Json* liste(const Json& objekt, const std::string& schluessel) {
    if (!objekt.is_object()) return nullptr;
    auto it = objekt.find(schluessel);
    return it != objekt.end() && it->is_array() ? &*it : nullptr;
}

const Json* unterobjekt(const Json& objekt, const std::string& schluessel) {
    if (!objekt.is_object()) return nullptr;
    auto it = objekt.find(schluessel);
    return it != objekt.end() && it->is_object() ? &*it : nullptr;
}

}  // namespace quendira::JsonLesen
