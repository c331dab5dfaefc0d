// Harmonisation of speakers within sentences: a change of speaker inside a sentence stands only
// where the voice itself confirms it.
#include <algorithm>
#include <optional>
#include <string>

#include <unicode/utf8.h>

#include "kit/geraet/Sprecher.h"

namespace quendira {

namespace {

// A change inside a sentence can stand only if the sentence spans at least 8 s and every run of
// one speaker in it has at least 3 s and two words.
constexpr double kWechselSatzS = 8.0;
constexpr double kWechselTeilS = 3.0;
constexpr std::size_t kWechselWoerter = 2;
// One word adds at most this much to its speaker's talking time, so a word stretched over a pause
// does not outweigh several spoken ones.
constexpr std::int64_t kSprechzeitHoechstMs = 1200;

// Looks at the last code point alone, so "ja." ends a sentence and "ja.)" does not. An empty word
// counts as an end.
bool endetSatz(const std::string& text) {
    if (text.empty()) return true;
    int32_t i = static_cast<int32_t>(text.size());
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
    return c == '.' || c == '!' || c == '?';
}

}  // namespace

namespace Sprecher {

// Sentences run across segment borders: `offen` is carried from one segment to the next until a
// word closes it. "Ja. Und" followed by "dann los." gives {0,0,1} and then {0,1,2} with {1,0,2}. A
// segment without words closes the open sentence and stands as a sentence of its own with an empty
// range.
std::vector<Satz> saetze(const std::vector<Abschnitt>& abschnitte) {
    std::vector<Satz> ergebnis;
    Satz offen;
    for (std::size_t i = 0; i < abschnitte.size(); ++i) {
        const auto& a = abschnitte[i];
        if (a.woerter.empty()) {
            if (!offen.empty()) ergebnis.push_back(std::move(offen));
            offen.clear();
            ergebnis.push_back({SatzTeil{i, 0, 0, a.sprecher}});
            continue;
        }
        const std::size_t n = a.woerter.size();
        std::size_t e = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (!endetSatz(a.woerter[k].text)) continue;
            offen.push_back({i, e, k + 1, a.sprecher});
            ergebnis.push_back(std::move(offen));
            // After the move the vector's content is unspecified, so it is emptied before the next
            // sentence is collected.
            offen.clear();
            e = k + 1;
        }
        if (e < n) offen.push_back({i, e, n, a.sprecher});
    }
    if (!offen.empty()) ergebnis.push_back(std::move(offen));
    return ergebnis;
}

// Expects at least one run and at least one word in every part, because it reads the word at `bis
// - 1`. The word times are checked first and the audio last, so a short sentence costs no
// embedding.
bool wechselBelegt(const std::vector<Satz>& laeufe, const std::vector<Abschnitt>& abschnitte,
                   Trennung& trennung) {
    const auto wortVon = [&](const SatzTeil& t, std::size_t k) -> const Wort& {
        return abschnitte[t.a].woerter[k];
    };
    const auto& erster = laeufe.front().front();
    const auto& letzter = laeufe.back().back();
    const double spanne =
        (wortVon(letzter, letzter.bis - 1).endMs - wortVon(erster, erster.von).startMs) / 1000.0;
    if (spanne < kWechselSatzS) return false;
    for (const auto& lauf : laeufe) {
        std::size_t woerter = 0;
        for (const auto& t : lauf) woerter += t.bis - t.von;
        const double s = (wortVon(lauf.back(), lauf.back().bis - 1).endMs -
                          wortVon(lauf.front(), lauf.front().von).startMs) /
                         1000.0;
        if (woerter < kWechselWoerter || s < kWechselTeilS) return false;
    }
    if (!trennung.ton) return false;
    for (const auto& lauf : laeufe) {
        const auto& name = lauf.front().sprecher;
        const auto label = name ? trennung.stimmeVon(*name) : std::nullopt;
        if (!label) return false;
        const double a = wortVon(lauf.front(), lauf.front().von).startMs / 1000.0;
        const double b = wortVon(lauf.back(), lauf.back().bis - 1).endMs / 1000.0;
        // An undecided voice gives no label and so differs from the expected one: doubt counts
        // against the change.
        if (trennung.stimme(a, b) != label) return false;
    }
    return true;
}

// Speakers are changed on the sentence parts first; the segments are then built anew from those
// parts, and the input stays as it is.
std::vector<Abschnitt> satzSprecher(const std::vector<Abschnitt>& abschnitte, Trennung& trennung) {
    auto alle = saetze(abschnitte);
    for (auto& satz : alle) {
        std::vector<Satz> laeufe;
        bool leer = false;
        for (const auto& t : satz) {
            if (t.von >= t.bis) leer = true;
            // Parts without a speaker compare equal, so they form a run like those of a named one.
            if (laeufe.empty() || laeufe.back().back().sprecher != t.sprecher) laeufe.emplace_back();
            laeufe.back().push_back(t);
        }
        if (laeufe.size() <= 1 || leer) continue;
        if (wechselBelegt(laeufe, abschnitte, trennung)) continue;

        std::vector<std::pair<std::optional<std::string>, std::int64_t>> zeiten;
        for (const auto& t : satz) {
            std::int64_t summe = 0;
            for (std::size_t k = t.von; k < t.bis; ++k) {
                const auto& w = abschnitte[t.a].woerter[k];
                // A word that ends before it starts counts 0. One word of 3000 ms counts 1200 and
                // loses to three words of 500 ms, which make 1500.
                summe += std::clamp<std::int64_t>(w.endMs - w.startMs, 0, kSprechzeitHoechstMs);
            }
            auto wo = std::find_if(zeiten.begin(), zeiten.end(),
                                   [&](const auto& z) { return z.first == t.sprecher; });
            if (wo == zeiten.end()) {
                zeiten.emplace_back(t.sprecher, summe);
            } else {
                wo->second += summe;
            }
        }
        auto sieger = zeiten.begin();
        for (auto it = zeiten.begin(); it != zeiten.end(); ++it) {
            // Strictly greater, so on a tie the speaker who comes first in the sentence wins.
            if (it->second > sieger->second) sieger = it;
        }
        const auto name = sieger->first;
        for (auto& t : satz) t.sprecher = name;
    }

    std::vector<Abschnitt> ergebnis;
    std::vector<SatzTeil> lauf;
    const auto abgeben = [&] {
        if (lauf.empty()) return;
        const auto& a = abschnitte[lauf.front().a];
        const std::size_t von = lauf.front().von, bis = lauf.back().bis;
        // An uncut segment is copied whole and keeps its own text and times; `teil` would rebuild
        // the text from the words.
        if (von == 0 && bis == a.woerter.size()) {
            ergebnis.push_back(a);
        } else {
            ergebnis.push_back(teil(a, von, bis));
        }
        ergebnis.back().sprecher = lauf.front().sprecher;
        lauf.clear();
    };
    for (const auto& satz : alle) {
        for (const auto& t : satz) {
            // A change of segment also ends the run, so neighbouring segments of one speaker are
            // not merged.
            if (!lauf.empty() && (lauf.back().a != t.a || lauf.back().sprecher != t.sprecher)) abgeben();
            lauf.push_back(t);
        }
    }
    abgeben();
    return ergebnis;
}

}  // namespace Sprecher
}  // namespace quendira
