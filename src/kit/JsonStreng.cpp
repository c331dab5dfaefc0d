#include "kit/JsonStreng.h"

#include <cmath>

namespace quendira::JsonStreng {

namespace {

[[noreturn]] void falscherTyp(const nlohmann::json& wert, std::string_view erwartet) {
    throw nlohmann::json::type_error::create(
        302, std::string("Typ muss ") + std::string(erwartet) + " sein, ist aber " + wert.type_name(),
        &wert);
}

}  // namespace

const nlohmann::json& feld(const nlohmann::json& objekt, std::string_view schluessel) {
    if (!objekt.is_object()) falscherTyp(objekt, "object");
    auto it = objekt.find(schluessel);
    if (it == objekt.end()) {
        throw nlohmann::json::out_of_range::create(
            403, "Schlüssel '" + std::string(schluessel) + "' fehlt", &objekt);
    }
    return *it;
}

std::string text(const nlohmann::json& wert) {
    if (!wert.is_string()) falscherTyp(wert, "string");
    return wert.get<std::string>();
}

std::int64_t ganzzahl(const nlohmann::json& wert) {
    if (wert.is_number_unsigned()) {
        auto u = wert.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) falscherTyp(wert, "int64");
        return static_cast<std::int64_t>(u);
    }
    if (!wert.is_number_integer()) falscherTyp(wert, "integer");
    return wert.get<std::int64_t>();
}

double zahl(const nlohmann::json& wert) {
    if (!wert.is_number()) falscherTyp(wert, "number");
    double d = wert.get<double>();
    if (!std::isfinite(d)) falscherTyp(wert, "finite number");
    return d;
}

bool wahrheit(const nlohmann::json& wert) {
    if (!wert.is_boolean()) falscherTyp(wert, "boolean");
    return wert.get<bool>();
}

const nlohmann::json& objekt(const nlohmann::json& wert) {
    if (!wert.is_object()) falscherTyp(wert, "object");
    return wert;
}

const nlohmann::json& liste(const nlohmann::json& wert) {
    if (!wert.is_array()) falscherTyp(wert, "array");
    return wert;
}

namespace {

const nlohmann::json* vorhanden(const nlohmann::json& o, std::string_view schluessel) {
    if (!o.is_object()) falscherTyp(o, "object");
    auto it = o.find(schluessel);
    if (it == o.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

std::optional<std::string> textOptional(const nlohmann::json& o, std::string_view schluessel) {
    if (auto* w = vorhanden(o, schluessel)) return text(*w);
    return std::nullopt;
}

std::optional<std::int64_t> ganzzahlOptional(const nlohmann::json& o, std::string_view schluessel) {
    if (auto* w = vorhanden(o, schluessel)) return ganzzahl(*w);
    return std::nullopt;
}

std::optional<double> zahlOptional(const nlohmann::json& o, std::string_view schluessel) {
    if (auto* w = vorhanden(o, schluessel)) return zahl(*w);
    return std::nullopt;
}

std::optional<bool> wahrheitOptional(const nlohmann::json& o, std::string_view schluessel) {
    if (auto* w = vorhanden(o, schluessel)) return wahrheit(*w);
    return std::nullopt;
}

nlohmann::json endlich(double wert, std::string_view wofuer) {
    if (!std::isfinite(wert)) {
        throw nlohmann::json::other_error::create(
            501, "Zahl für '" + std::string(wofuer) + "' ist nicht endlich", nullptr);
    }
    return wert;
}

}  // namespace quendira::JsonStreng
