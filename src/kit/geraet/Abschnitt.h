#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quendira {

// What the recogniser heard, as the rest of the program uses it: segments of a track with
// their words. The records go to the on-device cache and, inside the on-device transcript,
// to the service, so their JSON keys are the field names and never change.

// One recognised word with the punctuation glued to it. `p` is the lowest probability of its
// tokens; times are milliseconds of the full audio.
struct Wort {
    std::string text;
    double p = 0;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;

    bool operator==(const Wort&) const = default;
};

// One recognised segment. `sprecher` stays absent until speaker assignment names it.
struct Abschnitt {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;
    std::vector<Wort> woerter;
    std::optional<std::string> sprecher;

    bool operator==(const Abschnitt&) const = default;
};

// All keys are required when read except "sprecher", which is left out when absent.
// Reading fails with the JSON library's exceptions (JsonStreng::LeseFehler among them, naming
// the field) on a missing key or a wrong type (a fraction where an integer belongs included);
// writing a non-finite `p` fails too, because the library would silently write null.
void to_json(nlohmann::json& j, const Wort& wort);
void from_json(const nlohmann::json& j, Wort& wort);
void to_json(nlohmann::json& j, const Abschnitt& abschnitt);
void from_json(const nlohmann::json& j, Abschnitt& abschnitt);

}  // namespace quendira
