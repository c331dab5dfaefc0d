/*
 * Converts the on-device result, its segments and the stage names to JSON and back. One table
 * serves both directions of the stage names, and the number maps share a writer that refuses
 * non-finite values. The readers of segment and result fill a local object and move it over only
 * when all keys have been read, so a failed read leaves the target as it was.
 */
#include "kit/geraet/GeraetErgebnis.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "kit/JsonStreng.h"

namespace quendira {

using nlohmann::json;
namespace js = JsonStreng;

namespace {

// Both lookups search this table, so a new stage needs a row here and a larger count. Without its
// row it would be written as an empty string, which reading then rejects.
constexpr std::array<std::pair<GeraetStufe, std::string_view>, 5> kStufen{{
    {GeraetStufe::modelle, "modelle"},
    {GeraetStufe::ton, "ton"},
    {GeraetStufe::transkription, "transkription"},
    {GeraetStufe::sprecher, "sprecher"},
    {GeraetStufe::hochladen, "hochladen"},
}};

// The map's name goes in front of the key for the check: an entry "x" of `zeiten` is checked as
// "zeiten.x", which tells the two maps of a result apart.
json zahlen(const std::map<std::string, double>& werte, std::string_view wofuer) {
    json j = json::object();
    for (const auto& [schluessel, wert] : werte) {
        j[schluessel] = js::endlich(wert, std::string(wofuer) + "." + schluessel);
    }
    return j;
}

}  // namespace

std::string_view text(GeraetStufe stufe) {
    for (const auto& [s, t] : kStufen) {
        if (s == stufe) return t;
    }
    return {};
}

std::optional<GeraetStufe> geraetStufeAus(std::string_view t) {
    for (const auto& [s, name] : kStufen) {
        if (name == t) return s;
    }
    return std::nullopt;
}

void to_json(json& j, GeraetStufe stufe) {
    j = std::string(text(stufe));
}

void from_json(const json& j, GeraetStufe& stufe) {
    auto s = geraetStufeAus(js::text(j));
    // An unknown name raises the library's own type error, so callers handle it like a value of
    // the wrong type; `stufe` is not touched.
    if (!s) {
        throw json::type_error::create(302, "unbekannte Stufe '" + j.get<std::string>() + "'", &j);
    }
    stufe = *s;
}

void to_json(json& j, const GeraetAbschnitt& a) {
    j = json{{"spur", a.spur},
             {"startMs", a.startMs},
             {"endMs", a.endMs},
             {"text", a.text},
             {"woerter", a.woerter}};
    if (a.sprecher) j["sprecher"] = *a.sprecher;
}

void from_json(const json& j, GeraetAbschnitt& abschnitt) {
    GeraetAbschnitt a;
    a.spur = js::pflicht(j, "spur", js::text);
    a.startMs = js::pflicht(j, "startMs", js::ganzzahl);
    a.endMs = js::pflicht(j, "endMs", js::ganzzahl);
    a.text = js::pflicht(j, "text", js::text);
    a.sprecher = js::wahlweise(j, "sprecher", js::text);
    a.woerter = js::pflicht(j, "woerter", js::liste(js::wert<Wort>));
    abschnitt = std::move(a);
}

void to_json(json& j, const GeraetErgebnis& e) {
    // Both maps are checked while the new object is being built, so a NaN or infinity throws
    // before `j` is replaced.
    j = json{{"abschnitte", e.abschnitte},           {"dauerMs", e.dauerMs},
             {"zeiten", zahlen(e.zeiten, "zeiten")}, {"modell", e.modell},
             {"promptEintraege", e.promptEintraege}, {"lautheit", zahlen(e.lautheit, "lautheit")}};
}

void from_json(const json& j, GeraetErgebnis& ergebnis) {
    GeraetErgebnis e;
    e.abschnitte = js::pflicht(j, "abschnitte", js::liste(js::wert<GeraetAbschnitt>));
    e.dauerMs = js::pflicht(j, "dauerMs", js::ganzzahl);
    e.zeiten = js::pflicht(j, "zeiten", js::karte(js::zahl));
    e.modell = js::pflicht(j, "modell", js::text);
    e.promptEintraege = js::pflicht(j, "promptEintraege", js::ganzzahl);
    e.lautheit = js::pflicht(j, "lautheit", js::karte(js::zahl));
    ergebnis = std::move(e);
}

}  // namespace quendira
