/*
 * Converts recognised words and segments to JSON and back. Reading goes through the JsonStreng
 * readers key by key, and a segment's list of words is read with the same function that serves a
 * single word.
 */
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

// Returns the word by value so that it can serve as the element reader for `js::liste` below as
// well as behind `from_json`.
Wort wortLesen(const JsonStreng::Stelle& o) {
    return Wort{js::pflicht(o, "text", js::text), js::pflicht(o, "p", js::zahl),
                js::pflicht(o, "startMs", js::ganzzahl), js::pflicht(o, "endMs", js::ganzzahl)};
}

void from_json(const json& j, Wort& wort) {
    wort = wortLesen(j);
}

void to_json(json& j, const Abschnitt& abschnitt) {
    j = json{{"startMs", abschnitt.startMs},
             {"endMs", abschnitt.endMs},
             {"text", abschnitt.text},
             {"woerter", abschnitt.woerter}};
    if (abschnitt.sprecher) j["sprecher"] = *abschnitt.sprecher;
}

void from_json(const json& j, Abschnitt& abschnitt) {
    // Filled aside and moved over last: a key that fails halfway leaves the caller's segment
    // untouched.
    Abschnitt a;
    a.startMs = js::pflicht(j, "startMs", js::ganzzahl);
    a.endMs = js::pflicht(j, "endMs", js::ganzzahl);
    a.text = js::pflicht(j, "text", js::text);
    a.woerter = js::pflicht(j, "woerter", js::liste(wortLesen));
    a.sprecher = js::wahlweise(j, "sprecher", js::text);
    abschnitt = std::move(a);
}

}  // namespace quendira
