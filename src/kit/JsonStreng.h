#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quendira {

// Strict reading and writing on top of nlohmann::json. The library by itself turns 1.5 into 1
// when asked for an integer and writes NaN and infinity as null, so a record would come back
// different from what was stored or sent. These helpers refuse both; their failures are the
// library's own exception types, so callers catch one family of errors.
namespace JsonStreng {

// The value under `schluessel`; out_of_range (403) when it is missing.
const nlohmann::json& feld(const nlohmann::json& objekt, std::string_view schluessel);

// Typed reads of a value; type_error (302) when the type does not match. `ganzzahl` accepts
// only JSON integers, `zahl` any finite number.
std::string text(const nlohmann::json& wert);
std::int64_t ganzzahl(const nlohmann::json& wert);
double zahl(const nlohmann::json& wert);
bool wahrheit(const nlohmann::json& wert);
const nlohmann::json& objekt(const nlohmann::json& wert);
const nlohmann::json& liste(const nlohmann::json& wert);

// Optional keys: absent (or null) gives no value; a present value of another type fails.
std::optional<std::string> textOptional(const nlohmann::json& objekt, std::string_view schluessel);
std::optional<std::int64_t> ganzzahlOptional(const nlohmann::json& objekt, std::string_view schluessel);
std::optional<double> zahlOptional(const nlohmann::json& objekt, std::string_view schluessel);
std::optional<bool> wahrheitOptional(const nlohmann::json& objekt, std::string_view schluessel);

// A double for writing; a NaN or an infinity fails with other_error (501) instead of becoming
// null, so nothing half-valid leaves the program.
nlohmann::json endlich(double wert, std::string_view wofuer);

}  // namespace JsonStreng
}  // namespace quendira
