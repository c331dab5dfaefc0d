#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quendira {

// Reading the output of other programs by hand and forgiving: the service's answers and
// whisper-cli's result. A missing or mistyped field takes its default. The records that must read
// whole (the account record, the calendar, the program's own files) use the strict reader,
// JsonStreng.
namespace JsonLesen {

using Json = nlohmann::json;

// The body as a JSON object; a body that does not parse, or is no object, is the empty object.
Json objekt(std::string_view koerper);
// Whether the body is a JSON object, `{}` included: what the service answers to everything it
// took, unlike a front end in its place that answers with a page of its own or with nothing.
bool istObjekt(std::string_view koerper);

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

}  // namespace JsonLesen
}  // namespace quendira
