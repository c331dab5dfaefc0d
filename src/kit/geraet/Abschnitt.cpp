#include "kit/geraet/Abschnitt.h"

#include <nlohmann/json.hpp>

#include "kit/JsonStreng.h"

namespace quendira {

using nlohmann::json;
namespace js = JsonStreng;

void to_json(json& j, const Wort& wort) {
    j = json{{"text", wort.text},
             {"p", js::endlich(wort.p, "p")},
             {"startMs", wort.startMs},
             {"endMs", wort.endMs}};
}

void from_json(const json& j, Wort& wort) {
    Wort w;
    w.text = js::text(js::feld(j, "text"));
    w.p = js::zahl(js::feld(j, "p"));
    w.startMs = js::ganzzahl(js::feld(j, "startMs"));
    w.endMs = js::ganzzahl(js::feld(j, "endMs"));
    wort = std::move(w);
}

void to_json(json& j, const Abschnitt& abschnitt) {
    j = json{{"startMs", abschnitt.startMs},
             {"endMs", abschnitt.endMs},
             {"text", abschnitt.text},
             {"woerter", abschnitt.woerter}};
    if (abschnitt.sprecher) j["sprecher"] = *abschnitt.sprecher;
}

void from_json(const json& j, Abschnitt& abschnitt) {
    Abschnitt a;
    a.startMs = js::ganzzahl(js::feld(j, "startMs"));
    a.endMs = js::ganzzahl(js::feld(j, "endMs"));
    a.text = js::text(js::feld(j, "text"));
    for (const auto& w : js::liste(js::feld(j, "woerter"))) a.woerter.push_back(w.get<Wort>());
    a.sprecher = js::textOptional(j, "sprecher");
    abschnitt = std::move(a);
}

}  // namespace quendira
