/*
 * Condenses the measurements of the live transcript into one line of text, with quantiles taken
 * from sorted copies, so that the delay lists keep their order.
 */
#include "kit/geraet/LiveStand.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace quendira {

std::optional<double> LiveMessung::quantil(std::vector<double> werte, double q) {
    if (werte.empty()) return std::nullopt;
    std::sort(werte.begin(), werte.end());
    // With four values, q = 0.5 gives 1.5, rounded to index 2, the third smallest; q = 0.9 gives
    // 2.7 and so index 3.
    const double stelle = std::round(q * static_cast<double>(werte.size() - 1));
    // A q below 0 yields the smallest value, one above 1 the largest.
    const auto index = std::min(werte.size() - 1, static_cast<std::size_t>(std::max(0.0, stelle)));
    return werte[index];
}

std::string LiveMessung::zusammenfassung() const {
    auto zahl = [](double wert) { return fmt::format("{:.1f}", wert); };
    auto q = [&](const std::vector<double>& werte, double anteil) {
        auto wert = quantil(werte, anteil);
        return wert ? zahl(*wert) : std::string("-");
    };
    return fmt::format(
        "Läufe {} ({} still übersprungen), Ton {} s, whisper {} s, CPU {} s, Anzeige nach Median {} s / 90 % "
        "{} s, "
        "fest nach Median {} s / 90 % {} s",
        laeufe, stillUebersprungen, zahl(tonSekunden), zahl(rechenSekunden), zahl(cpuSekunden),
        q(verzoegerung, 0.5), q(verzoegerung, 0.9), q(verzoegerungFest, 0.5), q(verzoegerungFest, 0.9));
}

}  // namespace quendira
