#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace quendira {

// What goes over the portal's channel (PortalKanal.h): the kind of each message, named in its
// field "art", and the fields the messages carry. Both ends spell them only through these tables,
// so that a misspelt kind or field does not compile instead of being dropped by the other end.
enum class PortalArt {
    // the program to the portal's process
    stand,           // the model's state: ziel {pfad, id}, zustand, laufzeit, angemeldet
    zeigen,          // bring the window to the front
    sitzungBeenden,  // sign the web session out
    bild,            // write a picture of the window: praefix
    // the portal's process to the program
    aufnehmen,       // the user asked for a recording
    fenster,         // open another window of the program: id
    browser,         // open an address in the user's browser: url
    gezeigt,         // the window is on screen and in front
    zu,              // the window has gone
    sitzungBeendet,  // the web session is signed out
    // both ways: a request (nr, pfad) and its answer (nr, url)
    adresse,
};

enum class PortalFeld { art, nr, url, pfad, praefix, ziel, id, zustand, laufzeit, angemeldet };

inline constexpr std::array<std::pair<PortalArt, std::string_view>, 11> portalArten = {{
    {PortalArt::stand, "stand"},
    {PortalArt::zeigen, "zeigen"},
    {PortalArt::sitzungBeenden, "sitzungBeenden"},
    {PortalArt::bild, "bild"},
    {PortalArt::aufnehmen, "aufnehmen"},
    {PortalArt::fenster, "fenster"},
    {PortalArt::browser, "browser"},
    {PortalArt::gezeigt, "gezeigt"},
    {PortalArt::zu, "zu"},
    {PortalArt::sitzungBeendet, "sitzungBeendet"},
    {PortalArt::adresse, "adresse"},
}};

inline constexpr std::array<std::pair<PortalFeld, std::string_view>, 10> portalFelder = {{
    {PortalFeld::art, "art"},
    {PortalFeld::nr, "nr"},
    {PortalFeld::url, "url"},
    {PortalFeld::pfad, "pfad"},
    {PortalFeld::praefix, "praefix"},
    {PortalFeld::ziel, "ziel"},
    {PortalFeld::id, "id"},
    {PortalFeld::zustand, "zustand"},
    {PortalFeld::laufzeit, "laufzeit"},
    {PortalFeld::angemeldet, "angemeldet"},
}};

// Each table lists its enum in order, one distinct name a value.
template <typename Tabelle>
constexpr bool portalTabelleStimmt(const Tabelle& tabelle) {
    for (std::size_t i = 0; i < tabelle.size(); ++i) {
        if (static_cast<std::size_t>(tabelle[i].first) != i || tabelle[i].second.empty()) return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (tabelle[j].second == tabelle[i].second) return false;
        }
    }
    return true;
}
static_assert(portalTabelleStimmt(portalArten) && portalTabelleStimmt(portalFelder));

template <typename Tabelle, typename Wert>
constexpr std::string_view portalName(const Tabelle& tabelle, Wert wert) {
    for (const auto& [w, name] : tabelle) {
        if (w == wert) return name;
    }
    return {};
}

constexpr std::string_view portalName(PortalArt art) {
    return portalName(portalArten, art);
}

constexpr std::string_view portalName(PortalFeld feld) {
    return portalName(portalFelder, feld);
}

constexpr std::optional<PortalArt> portalArtAusName(std::string_view name) {
    for (const auto& [art, n] : portalArten) {
        if (n == name) return art;
    }
    return std::nullopt;
}

}  // namespace quendira
