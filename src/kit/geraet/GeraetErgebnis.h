#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/geraet/Abschnitt.h"

namespace quendira {

// The result of transcribing a recording on this computer, as the on-device queue stores it
// (sealed, in the side file "transkript") and as the upload sends it to the service. Only
// this JSON form exists, so the side file and the upload body can never disagree.

// The stage that on-device work reports to the interface.
enum class GeraetStufe { modelle, ton, transkription, sprecher, hochladen };

std::string_view text(GeraetStufe stufe);
// Only the five lower-case texts give a stage.
std::optional<GeraetStufe> geraetStufeAus(std::string_view text);

// One segment of the transcript. `spur` is "system" or "mic"; times are milliseconds from
// the start of the recording. `sprecher` is "S1", "S2", ... or "ich", absent without a label.
struct GeraetAbschnitt {
    std::string spur;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;
    std::optional<std::string> sprecher;
    std::vector<Wort> woerter;

    bool operator==(const GeraetAbschnitt&) const = default;
};

// A whole transcript: segments of both tracks ordered by start, then end; seconds per stage
// in `zeiten` ("ton", "transkription", "sprechertrennung", "gesamt"); `lautheit` is the
// integrated loudness per track in LUFS before levelling.
struct GeraetErgebnis {
    std::vector<GeraetAbschnitt> abschnitte;
    std::int64_t dauerMs = 0;
    std::map<std::string, double> zeiten;
    std::string modell;
    std::int64_t promptEintraege = 0;
    std::map<std::string, double> lautheit;

    bool operator==(const GeraetErgebnis&) const = default;
};

// Every key is required when read except "sprecher"; a missing key or a wrong type fails
// with the JSON library's exception. A non-finite number fails the writing.
void to_json(nlohmann::json& j, GeraetStufe stufe);
void from_json(const nlohmann::json& j, GeraetStufe& stufe);
void to_json(nlohmann::json& j, const GeraetAbschnitt& abschnitt);
void from_json(const nlohmann::json& j, GeraetAbschnitt& abschnitt);
void to_json(nlohmann::json& j, const GeraetErgebnis& ergebnis);
void from_json(const nlohmann::json& j, GeraetErgebnis& ergebnis);

}  // namespace quendira
