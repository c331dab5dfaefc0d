#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quendira {

// The one strict reader of the program's records, on top of nlohmann::json: one bad field
// rejects the whole record. The library by itself turns 1.5 into 1 when asked for an integer
// and writes NaN and infinity as null, so a record would come back different from what was
// stored or sent; these helpers refuse both.
//
// A record is read with combinators: `pflicht(o, "dauerMs", ganzzahl)`,
// `wahlweise(o, "sprecher", text)`, `pflicht(o, "luecken", liste(luecke))`, where a reader is
// anything that turns a `Stelle` into a value. The error names the field by its dotted path
// ("tenant.live.fragen", "luecken[2].beiMs").
namespace JsonStreng {

using Json = nlohmann::json;

// A record that does not read. It belongs to nlohmann's exception family, so a caller that
// reads JSON catches one family of errors, parse errors included.
class LeseFehler : public Json::exception {
public:
    explicit LeseFehler(const std::string& text) : Json::exception(0, text.c_str()) {}
};

// Every JSON the program reads (service answers, its own files, whisper-cli's output) is parsed by
// one of these, which refuse nesting deeper than `hoechsteTiefe` before it is built: no real
// document comes near it, and an answer of nothing but "[" would otherwise take a thousand times
// its size in memory.
inline constexpr int hoechsteTiefe = 64;

// Throws Json::parse_error for text that is no JSON and LeseFehler ("JSON tiefer verschachtelt
// als 64 Ebenen") for deeper nesting.
Json parsen(std::string_view text);
// The same with both errors as LeseFehler "<was>: kein JSON" and "<was>: JSON tiefer …".
Json parsen(std::string_view text, std::string_view was);
// The same without exceptions: a discarded value (`is_discarded()`) for either.
Json parsenOderVerworfen(std::string_view text);

// A value and where it stands in its document.
struct Stelle {
    Stelle(const Json& w, std::string p = {}) : wert(w), pfad(std::move(p)) {}  // NOLINT: a value is the top
    const Json& wert;
    std::string pfad;  // "" at the top

    Stelle unter(std::string_view schluessel) const;
    Stelle element(std::size_t index) const;
};

// Fails for this place: "Falscher Typ: luecken[2].beiMs (erwartet ganze Zahl)".
[[noreturn]] void falsch(const Stelle& stelle, std::string_view erwartet);

// Readers of one value. `ganzzahl` accepts only JSON integers in the 64-bit range, `zahl` any
// finite number.
std::string text(const Stelle& stelle);
std::int64_t ganzzahl(const Stelle& stelle);
double zahl(const Stelle& stelle);
bool wahrheit(const Stelle& stelle);
const Json& objekt(const Stelle& stelle);

// A type with its own from_json; its errors carry no path.
template <typename T>
T wert(const Stelle& stelle) {
    return stelle.wert.get<T>();
}

// Readers of a list and of an object of like values, from the reader of one element.
template <typename Leser>
auto liste(Leser lies) {
    return [lies](const Stelle& stelle) {
        if (!stelle.wert.is_array()) falsch(stelle, "Liste");
        std::vector<decltype(lies(stelle))> werte;
        werte.reserve(stelle.wert.size());
        for (std::size_t i = 0; i < stelle.wert.size(); ++i) werte.push_back(lies(stelle.element(i)));
        return werte;
    };
}

template <typename Leser>
auto karte(Leser lies) {
    return [lies](const Stelle& stelle) {
        objekt(stelle);
        std::map<std::string, decltype(lies(stelle))> werte;
        for (const auto& [name, wert] : stelle.wert.items()) werte.emplace(name, lies(stelle.unter(name)));
        return werte;
    };
}

// The value under `schluessel` of an object, or nothing when it is missing or null. The field of
// a value that is no object fails.
const Json* feld(const Stelle& objekt, std::string_view schluessel);

// A field that must be there (not null either).
template <typename Leser>
auto pflicht(const Stelle& o, std::string_view schluessel, Leser lies) {
    if (!feld(o, schluessel)) throw LeseFehler("Schlüssel fehlt: " + o.unter(schluessel).pfad);
    return lies(o.unter(schluessel));
}

// A field that may be missing or null; a present value of another type fails.
template <typename Leser>
auto wahlweise(const Stelle& o, std::string_view schluessel, Leser lies) -> std::optional<decltype(lies(o))> {
    if (!feld(o, schluessel)) return std::nullopt;
    return lies(o.unter(schluessel));
}

// A double for writing; a NaN or an infinity fails instead of becoming null, so nothing
// half-valid leaves the program.
Json endlich(double wert, std::string_view wofuer);

}  // namespace JsonStreng
}  // namespace quendira
