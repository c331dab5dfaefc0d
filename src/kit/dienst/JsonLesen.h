#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quendira {

// Reading the service's JSON. Two manners, because the service's answers are read in two:
// most answers by hand and forgiving (a missing or mistyped field takes its default), the
// account record and the calendar strictly (one bad field rejects the whole record).
namespace JsonLesen {

using Json = nlohmann::json;

// --- forgiving ---------------------------------------------------------------------------

// The body as a JSON object; a body that does not parse, or is no object, is the empty object.
Json objekt(std::string_view koerper);

// Each returns nothing when the key is missing or its value has another JSON type.
std::optional<std::string> text(const Json& objekt, const std::string& schluessel);
// Any JSON number, a fraction cut off towards zero; true and false count as 1 and 0. Values
// beyond the 64-bit range are clamped to it, never converted out of range.
std::optional<std::int64_t> ganzzahl(const Json& wert);
std::optional<std::int64_t> ganzzahl(const Json& objekt, const std::string& schluessel);
// Any JSON number with its fraction; true and false count as 1 and 0.
std::optional<double> zahl(const Json& objekt, const std::string& schluessel);
// A list only when every element is a string.
std::optional<std::vector<std::string>> textliste(const Json& objekt, const std::string& schluessel);
// The value when it is of that kind, else null.
const Json* liste(const Json& objekt, const std::string& schluessel);
const Json* unterobjekt(const Json& objekt, const std::string& schluessel);

// --- strict ------------------------------------------------------------------------------

// A record that does not read; the text names the field ("tenant.live.fragen").
class LeseFehler : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `ort` is the dotted path of the object, for the error text ("" at the top).
const Json& pflicht(const Json& objekt, const std::string& schluessel, const std::string& ort);
std::string pflichtText(const Json& objekt, const std::string& schluessel, const std::string& ort);
bool pflichtFlag(const Json& objekt, const std::string& schluessel, const std::string& ort);
const Json& pflichtObjekt(const Json& objekt, const std::string& schluessel, const std::string& ort);
std::vector<std::string> pflichtTextliste(const Json& objekt, const std::string& schluessel,
                                          const std::string& ort);
// Missing and null both read as absent; any other type than the expected one fails.
const Json* kann(const Json& objekt, const std::string& schluessel);
std::optional<std::string> kannText(const Json& objekt, const std::string& schluessel,
                                    const std::string& ort);
std::optional<bool> kannFlag(const Json& objekt, const std::string& schluessel, const std::string& ort);
std::optional<std::map<std::string, std::string>> kannTextkarte(const Json& objekt,
                                                                const std::string& schluessel,
                                                                const std::string& ort);
// The record itself must be an object.
void mussObjekt(const Json& wert, const std::string& ort);

}  // namespace JsonLesen
}  // namespace quendira
