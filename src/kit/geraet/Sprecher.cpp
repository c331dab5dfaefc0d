/*
 * Turns the timed words of a track into speaker turns. `trennen` drives the whole path: speech
 * regions are cut into overlapping windows, each window is embedded, the embeddings are grouped,
 * and the groups are merged, pruned and smoothed before neighbouring windows become turns.
 * Windows, embeddings, labels and weights are parallel arrays throughout, so an index must mean
 * the same window in each of them. The steps work on distances of 1 minus the dot product, which
 * assumes embeddings of unit length.
 */
#include "kit/geraet/Sprecher.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace quendira {

namespace {

constexpr double kProSekunde = 16000.0;
constexpr double kLueckeS = 0.3;
constexpr double kKuerzesterBereichS = 0.3;
constexpr std::int64_t kWortMindestMs = 100;
constexpr std::int64_t kWortHoechstMs = 1200;
constexpr double kFensterS = 1.5;
constexpr double kKuerzestesFensterS = 1.0;
constexpr double kMindestSchrittS = 0.75;
// Not a hard limit: `schritt` widens the step so that the window count stays near this number on
// long tracks.
constexpr double kHoechstFenster = 6000.0;
constexpr float kStilleAehnlichkeit = 0.5f;
constexpr float kGruppenSchwelle = 0.65f;
constexpr float kZusammenlegSchwelle = 0.4f;
constexpr double kGrosserAnteil = 0.1;
constexpr double kKleinerAnteil = 0.05;
constexpr double kKleinMindestS = 5.0;
constexpr double kKleinHoechstS = 15.0;
constexpr float kKleinAbstand = 0.5f;
constexpr double kGlaettungsLueckeS = 1.5;
constexpr double kTeilLueckeS = 0.05;

constexpr float kUnendlich = std::numeric_limits<float>::infinity();

std::vector<int> schluesselVon(const Sprecher::Labels& labels) {
    std::set<int> menge(labels.begin(), labels.end());
    return {menge.begin(), menge.end()};
}

}  // namespace

// A label set again gets the new value but keeps its first place in `schluessel`, so the list
// stays free of duplicates.
void Zentren::setzen(int label, Einbettung wert) {
    if (!werte.contains(label)) schluessel.push_back(label);
    werte[label] = std::move(wert);
}

namespace Sprecher {

float punkt(const Einbettung& a, const Einbettung& b) {
    const std::size_t d = std::min(a.size(), b.size());
    float summe = 0;
    for (std::size_t k = 0; k < d; ++k) summe += a[k] * b[k];
    return summe;
}

// Collects the time spans of speech, joined across gaps of up to `lueckeS`. A segment without
// words counts as one span, provided its times are in order.
std::vector<Zeitbereich> bereiche(const std::vector<Abschnitt>& abschnitte, double dauerS, double lueckeS) {
    std::vector<Zeitbereich> spannen;
    for (const auto& abschnitt : abschnitte) {
        if (!abschnitt.woerter.empty()) {
            for (const auto& wort : abschnitt.woerter) {
                // Word times are bounded because a stretched word would cover silence: 2000 to
                // 5000 ms becomes 2000 to 3200, and 2000 to 2020 becomes 2000 to 2100. The cut to
                // the track's length comes last and may shorten a word below the minimum.
                std::int64_t endeMs = std::min(wort.endMs, wort.startMs + kWortHoechstMs);
                endeMs = std::max(endeMs, wort.startMs + kWortMindestMs);
                spannen.push_back({wort.startMs / 1000.0, std::min(endeMs / 1000.0, dauerS)});
            }
        } else if (abschnitt.startMs < abschnitt.endMs) {
            spannen.push_back({abschnitt.startMs / 1000.0, std::min(abschnitt.endMs / 1000.0, dauerS)});
        }
    }
    // The joining below compares each span only with the last region, which is enough only in
    // order of start.
    std::sort(spannen.begin(), spannen.end(), [](const Zeitbereich& x, const Zeitbereich& y) {
        return x.start != y.start ? x.start < y.start : x.ende < y.ende;
    });
    std::vector<Zeitbereich> verbunden;
    for (const auto& spanne : spannen) {
        if (!verbunden.empty() && spanne.start <= verbunden.back().ende + lueckeS) {
            // A span may lie wholly inside the region, so its end must not pull the region's end
            // back.
            verbunden.back().ende = std::max(verbunden.back().ende, spanne.ende);
        } else {
            verbunden.push_back(spanne);
        }
    }
    // Dropped only after joining, so that several short words in a row can still form a region.
    // Spans that begin after the track's end have negative length and go here too.
    std::erase_if(verbunden, [](const Zeitbereich& b) { return b.ende - b.start < kKuerzesterBereichS; });
    return verbunden;
}

// Up to 4500 s of speech the step is 0.75 s; beyond that it grows, so 9000 s gives 1.5 s, where
// windows no longer overlap.
double schritt(const std::vector<Zeitbereich>& bereiche) {
    double summe = 0;
    for (const auto& b : bereiche) summe += b.ende - b.start;
    return std::max(kMindestSchrittS, summe / kHoechstFenster);
}

// Short regions get one window around their middle, widened to at least 1 s: 5.0 to 5.4 becomes
// 4.7 to 5.7. Longer ones get full windows at each step and a last one flush with the end: 10.0 to
// 13.0 with step 0.75 gives starts 10.0, 10.75 and 11.5.
std::vector<Zeitbereich> fenster(const std::vector<Zeitbereich>& bereiche, double dauerS) {
    const double s = schritt(bereiche);
    std::vector<Zeitbereich> ergebnis;
    for (const auto& b : bereiche) {
        const double laenge = b.ende - b.start;
        if (laenge <= kFensterS) {
            const double mitte = (b.start + b.ende) / 2;
            const double halb = std::max(laenge, kKuerzestesFensterS) / 2;
            ergebnis.push_back({std::max(mitte - halb, 0.0), std::min(mitte + halb, dauerS)});
        } else {
            // Counted by steps rather than summed, so that long regions gather no rounding drift.
            for (std::size_t k = 0;; ++k) {
                const double t = b.start + static_cast<double>(k) * s;
                // Strictly less, because a window that reaches the end exactly would repeat the
                // closing one.
                if (!(t + kFensterS < b.ende)) break;
                ergebnis.push_back({t, t + kFensterS});
            }
            ergebnis.push_back({std::max(b.start, b.ende - kFensterS), b.ende});
        }
    }
    return ergebnis;
}

// `welche` must not be empty, since its size is the divisor. Embeddings shorter than `d` count as
// zero in the components they lack.
Einbettung mittel(const Einbettungen& einbettungen, const std::vector<std::size_t>& welche, std::size_t d) {
    Einbettung summe(d, 0.0f);
    for (std::size_t i : welche) {
        const auto& e = einbettungen[i];
        for (std::size_t k = 0; k < d && k < e.size(); ++k) summe[k] += e[k];
    }
    const float anzahl = static_cast<float>(welche.size());
    for (float& w : summe) w /= anzahl;
    Einbetter::normieren(summe);
    return summe;
}

Zentren zentren(const Einbettungen& einbettungen, const Labels& labels) {
    Zentren ergebnis;
    if (einbettungen.empty()) return ergebnis;
    const std::size_t d = einbettungen.front().size();
    std::map<int, std::vector<std::size_t>> gruppen;
    for (std::size_t i = 0; i < labels.size(); ++i) gruppen[labels[i]].push_back(i);
    for (const auto& [label, welche] : gruppen) ergebnis.setzen(label, mittel(einbettungen, welche, d));
    return ergebnis;
}

// Merges the two closest centroids until no pair lies below `schwelle`. Each round removes one
// label, so the loop ends. Distances are symmetric and keys ascend, so the smaller label of a pair
// survives.
Labels zentrenZusammenlegen(const Einbettungen& einbettungen, Labels labels, float schwelle) {
    auto z = zentren(einbettungen, labels);
    while (z.schluessel.size() > 1) {
        float kleinster = kUnendlich;
        int von = 0, nach = 0;
        bool gefunden = false;
        for (int a : z.schluessel) {
            for (int b : z.schluessel) {
                if (a == b) continue;
                const float abstand = 1.0f - punkt(z.werte.at(a), z.werte.at(b));
                if (!gefunden || abstand < kleinster) {
                    kleinster = abstand;
                    von = a;
                    nach = b;
                    gefunden = true;
                }
            }
        }
        if (!(kleinster < schwelle)) break;
        for (int& label : labels) {
            if (label == nach) label = von;
        }
        // Computed afresh from the windows, so that a large group weighs more in the new centroid
        // than a small one.
        z = zentren(einbettungen, labels);
    }
    return labels;
}

// Gives the windows of negligible groups to the best remaining speaker. With 200 s in total,
// groups from 20 s are large and stay; those from 10 s stay only if they are at least 0.5 away
// from every large one; the rest dissolve.
Labels kleineAufloesen(const Einbettungen& einbettungen, Labels labels, const std::vector<double>& gewichte) {
    if (labels.empty()) return labels;
    double gesamt = 0;
    std::map<int, double> gewicht;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        gesamt += gewichte[i];
        gewicht[labels[i]] += gewichte[i];
    }
    const auto schluessel = schluesselVon(labels);
    const auto z = zentren(einbettungen, labels);

    std::vector<int> gross;
    for (int s : schluessel) {
        if (gewicht[s] >= kGrosserAnteil * gesamt) gross.push_back(s);
    }
    // With many speakers of similar share none may reach a tenth; the heaviest then stands in, the
    // smallest label winning a tie, so `behalten` is never empty.
    if (gross.empty()) {
        int bester = schluessel.front();
        for (int s : schluessel) {
            if (gewicht[s] > gewicht[bester]) bester = s;
        }
        gross.push_back(bester);
    }
    // The floor is 5 percent of the total, held between 5 and 15 s: a total of 60 s gives 5, and
    // 400 s gives 15.
    const double mindest = std::clamp(kKleinerAnteil * gesamt, kKleinMindestS, kKleinHoechstS);
    std::vector<int> behalten = gross;
    for (int s : schluessel) {
        if (std::find(gross.begin(), gross.end(), s) != gross.end()) continue;
        if (gewicht[s] < mindest) continue;
        float naechster = kUnendlich;
        for (int g : gross) naechster = std::min(naechster, 1.0f - punkt(z.werte.at(s), z.werte.at(g)));
        if (naechster >= kKleinAbstand) behalten.push_back(s);
    }

    Labels neu = labels;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (std::find(behalten.begin(), behalten.end(), labels[i]) != behalten.end()) continue;
        int bester = behalten.front();
        float besterPunkt = -kUnendlich;
        for (int k : behalten) {
            // The centroids are those from before the dissolving, so the result does not depend on
            // the order in which windows are moved.
            const float p = punkt(einbettungen[i], z.werte.at(k));
            if (p > besterPunkt) {
                besterPunkt = p;
                bester = k;
            }
        }
        neu[i] = bester;
    }
    return neu;
}

// A single window between two of the same speaker takes their label if the outer two are less than
// 1.5 s apart.
Labels glaetten(const Labels& labels, const std::vector<Zeitbereich>& fenster) {
    const std::size_t n = labels.size();
    if (n < 3) return labels;
    Labels ergebnis = labels;
    for (std::size_t i = 0; i + 2 < n; ++i) {
        // The left neighbour is read already smoothed, the others as they came. Thus A B A B A
        // becomes all A; with the original left label the middle A would turn into B.
        if (fenster[i + 2].start - fenster[i].ende < kGlaettungsLueckeS && ergebnis[i] == labels[i + 2] &&
            ergebnis[i] != labels[i + 1]) {
            ergebnis[i + 1] = ergebnis[i];
        }
    }
    return ergebnis;
}

Trennung trennen(std::shared_ptr<const ErkennungsTon> ton, const std::vector<Abschnitt>& abschnitte,
                 std::shared_ptr<Einbetter> einbetter) {
    // Without sound the duration is 0, so regions shrink to nothing and the result stays empty.
    const double dauerS = static_cast<double>(ton ? ton->anzahl() : 0) / kProSekunde;
    const auto sprache = bereiche(abschnitte, dauerS, kLueckeS);
    auto fenst = fenster(sprache, dauerS);
    const double s = schritt(sprache);
    Trennung trennung;
    if (fenst.empty()) return trennung;

    auto einbettungen = einbetter->einbetten(fenst);
    const auto& still = einbetter->stille();

    std::vector<char> stumm(fenst.size(), 0);
    std::size_t stimmhaft = 0;
    for (std::size_t i = 0; i < fenst.size(); ++i) {
        stumm[i] = punkt(einbettungen[i], still) >= kStilleAehnlichkeit;
        if (!stumm[i]) ++stimmhaft;
    }
    // Windows that resemble silence are dropped only if two or more others remain; otherwise all
    // are kept, so that a quiet track still gets a speaker.
    if (stimmhaft >= 2) {
        std::size_t behalten = 0;
        for (std::size_t i = 0; i < fenst.size(); ++i) {
            if (stumm[i]) continue;
            // Windows and embeddings move together to stay parallel; the test avoids moving a
            // vector onto itself.
            if (behalten != i) {
                fenst[behalten] = fenst[i];
                einbettungen[behalten] = std::move(einbettungen[i]);
            }
            ++behalten;
        }
        fenst.resize(behalten);
        einbettungen.resize(behalten);
    }

    auto labels = gruppieren(einbettungen, kGruppenSchwelle);
    labels = zentrenZusammenlegen(einbettungen, std::move(labels), kZusammenlegSchwelle);
    std::vector<double> gewichte(fenst.size());
    // Windows overlap, so each counts for at most one step; full lengths would count the same
    // speech twice.
    for (std::size_t i = 0; i < fenst.size(); ++i) gewichte[i] = std::min(s, fenst[i].ende - fenst[i].start);
    labels = kleineAufloesen(einbettungen, std::move(labels), gewichte);
    labels = glaetten(labels, fenst);

    for (std::size_t j = 0; j < fenst.size(); ++j) {
        double start = fenst[j].start;
        double ende = fenst[j].ende;
        // Overlapping windows share the overlap at its middle: 10.0 to 11.5 and 10.75 to 12.25
        // meet at 11.125. Both sides compute the same point, so turns neither overlap nor leave a
        // gap there.
        if (j > 0 && fenst[j - 1].ende > fenst[j].start) start = (fenst[j].start + fenst[j - 1].ende) / 2;
        if (j + 1 < fenst.size() && fenst[j + 1].start < fenst[j].ende)
            ende = (fenst[j].ende + fenst[j + 1].start) / 2;
        if (!trennung.teile.empty() && trennung.teile.back().label == labels[j] &&
            start - trennung.teile.back().ende < kTeilLueckeS) {
            trennung.teile.back().ende = ende;
        } else {
            trennung.teile.push_back({start, ende, labels[j]});
        }
    }
    // Taken from the final labels, since pruning and smoothing have moved windows between groups.
    trennung.zentren = zentren(einbettungen, labels);
    std::sort(trennung.teile.begin(), trennung.teile.end());
    trennung.ton = std::move(ton);
    trennung.einbetter = std::move(einbetter);
    return trennung;
}
}  // namespace Sprecher
}  // namespace quendira
