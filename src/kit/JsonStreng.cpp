#include "kit/JsonStreng.h"

#include <cmath>
#include <limits>

namespace quendira::JsonStreng {

Stelle Stelle::unter(std::string_view schluessel) const {
    const auto it = wert.is_object() ? wert.find(schluessel) : wert.end();
    static const Json nichts;
    return Stelle(it != wert.end() ? *it : nichts,
                  pfad.empty() ? std::string(schluessel) : pfad + "." + std::string(schluessel));
}

Stelle Stelle::element(std::size_t index) const {
    return Stelle(wert.at(index), pfad + "[" + std::to_string(index) + "]");
}

void falsch(const Stelle& stelle, std::string_view erwartet) {
    throw LeseFehler("Falscher Typ: " + (stelle.pfad.empty() ? std::string("Wurzel") : stelle.pfad) +
                     " (erwartet " + std::string(erwartet) + ", ist " + stelle.wert.type_name() + ")");
}

const Json* feld(const Stelle& o, std::string_view schluessel) {
    objekt(o);
    const auto it = o.wert.find(schluessel);
    return it == o.wert.end() || it->is_null() ? nullptr : &*it;
}

std::string text(const Stelle& stelle) {
    if (!stelle.wert.is_string()) falsch(stelle, "Text");
    return stelle.wert.get<std::string>();
}

std::int64_t ganzzahl(const Stelle& stelle) {
    const Json& w = stelle.wert;
    if (w.is_number_unsigned()) {
        const auto u = w.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            falsch(stelle, "ganze Zahl in 64 Bit");
        return static_cast<std::int64_t>(u);
    }
    if (!w.is_number_integer()) falsch(stelle, "ganze Zahl");
    return w.get<std::int64_t>();
}

double zahl(const Stelle& stelle) {
    if (!stelle.wert.is_number()) falsch(stelle, "Zahl");
    const double d = stelle.wert.get<double>();
    if (!std::isfinite(d)) falsch(stelle, "endliche Zahl");
    return d;
}

bool wahrheit(const Stelle& stelle) {
    if (!stelle.wert.is_boolean()) falsch(stelle, "Wahrheitswert");
    return stelle.wert.get<bool>();
}

const Json& objekt(const Stelle& stelle) {
    if (!stelle.wert.is_object()) falsch(stelle, "Objekt");
    return stelle.wert;
}

Json endlich(double wert, std::string_view wofuer) {
    if (!std::isfinite(wert))
        throw Json::other_error::create(501, "Zahl für '" + std::string(wofuer) + "' ist nicht endlich",
                                        nullptr);
    return wert;
}

}  // namespace quendira::JsonStreng
