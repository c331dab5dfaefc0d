#pragma once

// The pieces of the speaker tests (Sprecher*Test.cpp): an Einbetter that answers as the test
// says, the vectors of two voices and of silence, words and sections built by time, and a
// Trennung of two known speakers.

#include <functional>

#include "kit/geraet/Sprecher.h"

namespace quendira::test {

// Answers every range with a vector chosen by the test, and notes what was asked.
class SkriptEinbetter : public Einbetter {
public:
    using Antwort = std::function<Einbettung(const Zeitbereich&)>;
    explicit SkriptEinbetter(Antwort antwort) : antwort_(std::move(antwort)) {}

    std::vector<Einbettung> einbetten(const std::vector<Zeitbereich>& bereiche) override {
        std::vector<Einbettung> ergebnis;
        for (const auto& b : bereiche) {
            gefragt.push_back(b);
            ergebnis.push_back(antwort_(b));
        }
        return ergebnis;
    }
    std::vector<Zeitbereich> gefragt;

private:
    Antwort antwort_;
};

inline const Einbettung kA{1, 0, 0, 0};
inline const Einbettung kB{0, 1, 0, 0};
inline const Einbettung kStill{0, 0, 0, 1};

inline Wort wort(std::string text, std::int64_t startMs, std::int64_t endMs) {
    return {std::move(text), 0.9, startMs, endMs};
}

inline Abschnitt abschnitt(std::vector<Wort> woerter, std::optional<std::string> sprecher = std::nullopt) {
    Abschnitt a;
    a.startMs = woerter.front().startMs;
    a.endMs = woerter.back().endMs;
    for (const auto& w : woerter) a.text += (a.text.empty() ? "" : " ") + w.text;
    a.woerter = std::move(woerter);
    a.sprecher = std::move(sprecher);
    return a;
}

// Words "w" of 500 ms each with 100 ms between them; the last one ends with `schluss`.
inline std::vector<Wort> woerter(std::int64_t abMs, int anzahl, const std::string& schluss = ".") {
    std::vector<Wort> ergebnis;
    for (int i = 0; i < anzahl; ++i) {
        const std::int64_t s = abMs + i * 600;
        ergebnis.push_back(wort(i + 1 == anzahl ? "w" + schluss : "w", s, s + 500));
    }
    return ergebnis;
}

inline std::shared_ptr<const ErkennungsTon> stummerTon(double sekunden) {
    auto ton = std::make_shared<ErkennungsTon>();
    ton->wav = GeraetTon::wav(std::vector<std::int16_t>(static_cast<std::size_t>(sekunden * 16000)));
    return ton;
}

// A Trennung with two speakers 0 (kA) and 5 (kB) and an Einbetter that answers by time.
struct ZweiSprecher {
    std::shared_ptr<SkriptEinbetter> einbetter;
    Trennung trennung;
    explicit ZweiSprecher(SkriptEinbetter::Antwort antwort,
                          std::vector<Trennung::Teil> teile = {{0, 100, 0}}) {
        einbetter = std::make_shared<SkriptEinbetter>(std::move(antwort));
        trennung.teile = std::move(teile);
        trennung.zentren.setzen(0, kA);
        trennung.zentren.setzen(5, kB);
        trennung.ton = stummerTon(1);
        trennung.einbetter = einbetter;
    }
};

}  // namespace quendira::test
