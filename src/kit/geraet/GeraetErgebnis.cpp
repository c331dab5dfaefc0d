#include "kit/geraet/GeraetErgebnis.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "kit/JsonStreng.h"

namespace quendira {

using nlohmann::json;
namespace js = JsonStreng;

namespace {

constexpr std::array<std::pair<GeraetStufe, std::string_view>, 5> kStufen{{
    {GeraetStufe::modelle, "modelle"},
    {GeraetStufe::ton, "ton"},
    {GeraetStufe::transkription, "transkription"},
    {GeraetStufe::sprecher, "sprecher"},
    {GeraetStufe::hochladen, "hochladen"},
}};

json zahlen(const std::map<std::string, double>& werte, std::string_view wofuer) {
    json j = json::object();
    for (const auto& [schluessel, wert] : werte) {
        j[schluessel] = js::endlich(wert, std::string(wofuer) + "." + schluessel);
    }
    return j;
}

std::map<std::string, double> zahlenLesen(const json& j) {
    std::map<std::string, double> werte;
    for (const auto& [schluessel, wert] : js::objekt(j).items()) werte[schluessel] = js::zahl(wert);
    return werte;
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

void to_json(json& j, GeraetStufe stufe) { j = std::string(text(stufe)); }

void from_json(const json& j, GeraetStufe& stufe) {
    auto s = geraetStufeAus(js::text(j));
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
    a.spur = js::text(js::feld(j, "spur"));
    a.startMs = js::ganzzahl(js::feld(j, "startMs"));
    a.endMs = js::ganzzahl(js::feld(j, "endMs"));
    a.text = js::text(js::feld(j, "text"));
    a.sprecher = js::textOptional(j, "sprecher");
    for (const auto& w : js::liste(js::feld(j, "woerter"))) a.woerter.push_back(w.get<Wort>());
    abschnitt = std::move(a);
}

void to_json(json& j, const GeraetErgebnis& e) {
    j = json{{"abschnitte", e.abschnitte},
             {"dauerMs", e.dauerMs},
             {"zeiten", zahlen(e.zeiten, "zeiten")},
             {"modell", e.modell},
             {"promptEintraege", e.promptEintraege},
             {"lautheit", zahlen(e.lautheit, "lautheit")}};
}

void from_json(const json& j, GeraetErgebnis& ergebnis) {
    GeraetErgebnis e;
    for (const auto& a : js::liste(js::feld(j, "abschnitte"))) e.abschnitte.push_back(a.get<GeraetAbschnitt>());
    e.dauerMs = js::ganzzahl(js::feld(j, "dauerMs"));
    e.zeiten = zahlenLesen(js::feld(j, "zeiten"));
    e.modell = js::text(js::feld(j, "modell"));
    e.promptEintraege = js::ganzzahl(js::feld(j, "promptEintraege"));
    e.lautheit = zahlenLesen(js::feld(j, "lautheit"));
    ergebnis = std::move(e);
}

}  // namespace quendira
