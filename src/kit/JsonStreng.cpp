/*
 * Parses JSON with a depth limit and reads typed values that throw instead of converting. The
 * three parse functions share one bounded parser and differ in how they report failure. After that
 * a Stelle carries a reference to a value together with its path, each step down extends the path,
 * and falsch puts it into the error. A Stelle does not own its value, so the parsed document must
 * outlive it.
 */
#include "kit/JsonStreng.h"

#include <cmath>
#include <limits>

namespace quendira::JsonStreng {

namespace {

// Thrown out of the parser callback and caught by each parse function here, so it does not reach
// callers.
struct ZuTief {};

const std::string& zuTiefText() {
    static const std::string text =
        "JSON tiefer verschachtelt als " + std::to_string(hoechsteTiefe) + " Ebenen";
    return text;
}

Json parsenBegrenzt(std::string_view text, bool ausnahmen) {
    // The depth is that of the containers around the one that starts: 0 for the outermost.
    const Json::parser_callback_t grenze = [](int tiefe, Json::parse_event_t ereignis, Json&) {
        const bool beginn =
            ereignis == Json::parse_event_t::object_start || ereignis == Json::parse_event_t::array_start;
        // With a limit of 64 the outermost container has depth 0 and the 64th has 63; the 65th
        // arrives with 64 and stops the parse.
        if (beginn && tiefe >= hoechsteTiefe) throw ZuTief{};
        return true;
    };
    // `ausnahmen` governs only the library's own syntax errors. The throw from the callback comes
    // through even when it is false, which is why parsenOderVerworfen still needs a catch.
    return Json::parse(text.begin(), text.end(), grenze, ausnahmen);
}

}  // namespace

Json parsen(std::string_view text) {
    try {
        return parsenBegrenzt(text, true);
    } catch (const ZuTief&) {
        throw LeseFehler(zuTiefText());
    }
}

Json parsen(std::string_view text, std::string_view was) {
    try {
        return parsenBegrenzt(text, true);
    } catch (const ZuTief&) {
        throw LeseFehler(std::string(was) + ": " + zuTiefText());
    } catch (const Json::parse_error&) {
        throw LeseFehler(std::string(was) + ": kein JSON");
    }
}

Json parsenOderVerworfen(std::string_view text) {
    try {
        return parsenBegrenzt(text, false);
    } catch (const ZuTief&) {
        return Json(Json::value_t::discarded);
    }
}

// A missing key, or a value that is no object, gives a place with null instead of failing, so
// pflicht can still name the full path of what is missing. "luecken[2]" and "beiMs" make
// "luecken[2].beiMs".
Stelle Stelle::unter(std::string_view schluessel) const {
    const auto it = wert.is_object() ? wert.find(schluessel) : wert.end();
    // Static because the returned Stelle keeps a reference to it; a local null would be gone after
    // the return.
    static const Json nichts;
    return Stelle(it != wert.end() ? *it : nichts,
                  pfad.empty() ? std::string(schluessel) : pfad + "." + std::string(schluessel));
}

Stelle Stelle::element(std::size_t index) const {
    // `at` throws the library's own error for an index past the end, without a path. `liste` stays
    // within the size.
    return Stelle(wert.at(index), pfad + "[" + std::to_string(index) + "]");
}

void falsch(const Stelle& stelle, std::string_view erwartet) {
    throw LeseFehler("Falscher Typ: " + (stelle.pfad.empty() ? std::string("Wurzel") : stelle.pfad) +
                     " (erwartet " + std::string(erwartet) + ", ist " + stelle.wert.type_name() + ")");
}

const Json* feld(const Stelle& o, std::string_view schluessel) {
    // Called for its check alone: it throws when the value is no object, so a wrong container is
    // not mistaken for a missing field.
    objekt(o);
    const auto it = o.wert.find(schluessel);
    return it == o.wert.end() || it->is_null() ? nullptr : &*it;
}

std::string text(const Stelle& stelle) {
    if (!stelle.wert.is_string()) falsch(stelle, "Text");
    return stelle.wert.get<std::string>();
}

std::int64_t ganzzahl(const Stelle& stelle) {
    const Json& w = stelle.wert;
    if (w.is_number_unsigned()) {
        const auto u = w.get<std::uint64_t>();
        // A number too large for the signed type is refused, not clamped as in JsonLesen:
        // 9223372036854775808 fails here.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            falsch(stelle, "ganze Zahl in 64 Bit");
        return static_cast<std::int64_t>(u);
    }
    // A JSON number with a fraction part is stored as floating point, so even 1.0 is refused.
    if (!w.is_number_integer()) falsch(stelle, "ganze Zahl");
    return w.get<std::int64_t>();
}

double zahl(const Stelle& stelle) {
    if (!stelle.wert.is_number()) falsch(stelle, "Zahl");
    const double d = stelle.wert.get<double>();
    if (!std::isfinite(d)) falsch(stelle, "endliche Zahl");
    return d;
}

bool wahrheit(const Stelle& stelle) {
    if (!stelle.wert.is_boolean()) falsch(stelle, "Wahrheitswert");
    return stelle.wert.get<bool>();
}

// Returns a reference into the document, not a copy.
const Json& objekt(const Stelle& stelle) {
    if (!stelle.wert.is_object()) falsch(stelle, "Objekt");
    return stelle.wert;
}

// Throws from nlohmann's exception family, so a caller that catches Json::exception catches this
// as well. `wofuer` appears in the message because no path is known when writing.
Json endlich(double wert, std::string_view wofuer) {
    if (!std::isfinite(wert))
        throw Json::other_error::create(501, "Zahl für '" + std::string(wofuer) + "' ist nicht endlich",
                                        nullptr);
    return wert;
}

}  // namespace quendira::JsonStreng
