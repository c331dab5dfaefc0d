#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quendira {

// The program's windows, each opened only on request through the model's slot `fensterWunsch`.
// A typed id, so that a misspelt one does not compile instead of opening an empty window; the
// name is what test runs give ("--fenster ueber") and what window pictures and logs say.
enum class FensterId { einwilligung, portal, einstellungen, live, rechte, ueber, anmelden, abmelden };

inline constexpr std::array<std::pair<FensterId, std::string_view>, 8> fensterNamen = {{
    {FensterId::einwilligung, "einwilligung"},
    {FensterId::portal, "portal"},
    {FensterId::einstellungen, "einstellungen"},
    {FensterId::live, "live"},
    {FensterId::rechte, "rechte"},
    {FensterId::ueber, "ueber"},
    {FensterId::anmelden, "anmelden"},
    {FensterId::abmelden, "abmelden"},
}};

constexpr std::string_view fensterName(FensterId id) {
    for (const auto& [f, name] : fensterNamen) {
        if (f == id) return name;
    }
    return {};
}

constexpr std::optional<FensterId> fensterAusName(std::string_view name) {
    for (const auto& [f, n] : fensterNamen) {
        if (n == name) return f;
    }
    return std::nullopt;
}

}  // namespace quendira
