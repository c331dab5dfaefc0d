// Naming the recognised segments after the speaker turns, and the rule that gives speech in
// another language than its neighbours a speaker of its own.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "kit/Zeichen.h"
#include "kit/geraet/Sprecher.h"

namespace quendira {

namespace {

// The best voice must lead the second by at least this much, or `stimme` leaves the question open.
constexpr float kStimmenAbstand = 0.1f;
constexpr double kStimmeMindestS = 1.0;
// Below two words or one second, an entry in `zuordnen` is too weak to keep a speaker of its own.
constexpr int kSchwachWoerter = 2;
constexpr double kSchwachDauerS = 1.0;
constexpr std::int64_t kKandidatMindestMs = 1000;
// A candidate may be as short as 1000 ms, but it takes 1500 ms to help found a new voice.
constexpr std::int64_t kFremdMindestMs = 1500;
constexpr float kFremdAehnlichkeit = 0.5f;
constexpr float kFremdStille = 0.5f;
// Placeholder until `neuBenennen` runs. It cannot clash with a given name, since `nennen` builds
// those from "S" and a number.
constexpr const char* kNeu = "__neu";

constexpr float kUnendlich = std::numeric_limits<float>::infinity();

}  // namespace

namespace {

// "S" and a number per label, in the order the labels are first named.
std::optional<std::string> nennen(Trennung& trennung, std::optional<int> label) {
    // Without a label no name is given and no number used up. Labels 3, 0, 3 become S1, S2, S1.
    if (!label) return std::nullopt;
    for (const auto& [l, name] : trennung.namen) {
        if (l == *label) return name;
    }
    std::string name = "S" + std::to_string(trennung.namen.size() + 1);
    trennung.namen.emplace_back(*label, name);
    return name;
}

// Runs parallel to `teile`, so an index found here by binary search is valid there too. The turns
// must be in order of their start.
std::vector<double> startsVon(const std::vector<Trennung::Teil>& teile) {
    std::vector<double> starts;
    starts.reserve(teile.size());
    for (const auto& t : teile) starts.push_back(t.start);
    return starts;
}

// A run of words from `von` up to but not including `bis`; an absent label means the voice is
// undecided.
struct Eintrag {
    std::optional<int> label;
    std::size_t von = 0;
    std::size_t bis = 0;
};

// Joins neighbours with equal labels, two undecided ones included: A 0–3, A 3–5, B 5–8 becomes A
// 0–5, B 5–8. The ranges must follow each other without gaps, since only `bis` is carried over.
std::vector<Eintrag> zusammenfassen(const std::vector<Eintrag>& eintraege) {
    std::vector<Eintrag> ergebnis;
    for (const auto& e : eintraege) {
        if (!ergebnis.empty() && ergebnis.back().label == e.label) {
            ergebnis.back().bis = e.bis;
        } else {
            ergebnis.push_back(e);
        }
    }
    return ergebnis;
}

std::set<std::string> wortmenge(std::string_view text) {
    std::set<std::string> menge;
    std::size_t anfang = 0;
    while (anfang <= text.size()) {
        const std::size_t blank = std::min(text.find(' ', anfang), text.size());
        // Doubled spaces give an empty stretch, which is skipped.
        if (blank > anfang) menge.emplace(text.substr(anfang, blank - anfang));
        anfang = blank + 1;
    }
    return menge;
}

// Built on first use (thread-safe static initialisation) and only read afterwards.
const std::set<std::string>& deutscheWoerter() {
    static const auto menge = wortmenge(
        "der die das und ist ich du nicht ja es wir sie ein eine zu mit den auch aber dann wie noch hier mal "
        "da oder auf dem im");
    return menge;
}

// No word stands in both lists, so a word counts for one language at most. The entries are lower
// case and match only text that `sprache` has lowered.
const std::set<std::string>& englischeWoerter() {
    static const auto menge = wortmenge(
        "the and you to is it of that this for can i we have do be on with are but they me my your just two "
        "few then there bit thanks thank please let now what yeah yes");
    return menge;
}

// Knows lower case only, so the text must be lowered first. The apostrophe belongs to the word:
// "i'm" stays whole and does not count as "i".
bool istWortzeichen(UChar32 c) {
    return (c >= 'a' && c <= 'z') || c == U'ä' || c == U'ö' || c == U'ü' || c == U'ß' || c == '\'';
}

bool endetStueck(const std::string& text) {
    const std::string letztes = Zeichen::ende(text, 1);
    return letztes == "." || letztes == "?" || letztes == "!";
}
// Absent both for a segment without a speaker and for a name that is not in the table.
std::optional<int> labelVon(const Trennung& trennung, const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    return trennung.stimmeVon(*name);
}

}  // namespace

namespace Sprecher {

// The label with the most overlap in a–b (seconds) wins, summed over its turns. Without any
// overlap the turn nearest to the middle is taken, so the result is absent only when there are no
// turns at all. `starts` must belong to the same, ordered `teile`.
std::optional<int> sprecherBei(const std::vector<Trennung::Teil>& teile, const std::vector<double>& starts,
                               double a, double b) {
    if (teile.empty()) return std::nullopt;
    // The number of turns that start at or before t, which is also the index of the first one
    // after it.
    const auto nichtNach = [&](double t) {
        return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), t) - starts.begin());
    };
    std::vector<std::pair<int, double>> summen;
    const std::size_t lo = nichtNach(a);
    // Begins with the last turn that starts at or before a, since it may still reach into the
    // range. With starts 0, 5, 9 and a = 6, `lo` is 2 and the search begins at the turn from 5.
    for (std::size_t i = lo > 0 ? lo - 1 : 0; i < teile.size() && teile[i].start <= b; ++i) {
        const double ueberlappung = std::min(teile[i].ende, b) - std::max(a, teile[i].start);
        if (ueberlappung <= 0) continue;
        auto wo = std::find_if(summen.begin(), summen.end(),
                               [&](const auto& s) { return s.first == teile[i].label; });
        if (wo == summen.end()) {
            summen.emplace_back(teile[i].label, ueberlappung);
        } else {
            wo->second += ueberlappung;
        }
    }
    if (!summen.empty()) {
        auto bester = summen.begin();
        for (auto it = summen.begin(); it != summen.end(); ++it) {
            // On equal overlap the label met first stays.
            if (it->second > bester->second) bester = it;
        }
        return bester->first;
    }
    // Reached when the range lies in a pause or has no length. For turns 0–2 and 5–7 and a range
    // 3–3.6, the middle 3.3 is 1.3 from the first and 1.7 from the second, so the first wins.
    const double m = (a + b) / 2;
    const std::size_t pos = nichtNach(m);
    const auto abstand = [&](const Trennung::Teil& t) {
        if (t.start <= m && m <= t.ende) return 0.0;
        return std::min(std::abs(t.start - m), std::abs(t.ende - m));
    };
    std::optional<std::size_t> gewinner;
    if (pos > 0) gewinner = pos - 1;
    // The later turn must be strictly nearer. As `teile` is not empty, one of these two lines sets
    // a winner.
    if (pos < teile.size() && (!gewinner || abstand(teile[pos]) < abstand(teile[*gewinner]))) gewinner = pos;
    return teile[*gewinner].label;
}

// Cuts behind every word that ends in a full stop, question or exclamation mark; the ranges
// together cover all words. "Ja. Das stimmt. Und weiter" gives 0–1, 1–3, 3–5.
std::vector<std::pair<std::size_t, std::size_t>> stuecke(const Abschnitt& abschnitt) {
    const std::size_t n = abschnitt.woerter.size();
    std::vector<std::size_t> schnitte{0};
    for (std::size_t i = 1; i < n; ++i) {
        // The loop stops before n, so an end mark on the last word adds no empty piece at the end.
        if (endetStueck(abschnitt.woerter[i - 1].text)) schnitte.push_back(i);
    }
    schnitte.push_back(n);
    std::vector<std::pair<std::size_t, std::size_t>> ergebnis;
    for (std::size_t i = 0; i + 1 < schnitte.size(); ++i) ergebnis.emplace_back(schnitte[i], schnitte[i + 1]);
    return ergebnis;
}

// Copies the words `von` up to `bis` into a segment of their own. The outer edges keep the
// segment's times, inner cuts take those of the words. The speaker is not carried over; the caller
// has to set it.
Abschnitt teil(const Abschnitt& abschnitt, std::size_t von, std::size_t bis) {
    const std::size_t n = abschnitt.woerter.size();
    Abschnitt ergebnis;
    // The upper bound is raised to the start where needed, since `std::clamp` is undefined when
    // its bounds are reversed.
    ergebnis.startMs = von == 0 ? abschnitt.startMs
                                : std::clamp(abschnitt.woerter[von].startMs, abschnitt.startMs,
                                             std::max(abschnitt.startMs, abschnitt.endMs));
    // Held inside the segment and not before the part's own start, whatever the word times say.
    ergebnis.endMs =
        bis == n   ? abschnitt.endMs
        : bis == 0 ? ergebnis.startMs
                   : std::max(std::min(abschnitt.woerter[bis - 1].endMs, abschnitt.endMs), ergebnis.startMs);
    for (std::size_t i = von; i < bis; ++i) {
        if (i > von) ergebnis.text += ' ';
        ergebnis.text += abschnitt.woerter[i].text;
        ergebnis.woerter.push_back(abschnitt.woerter[i]);
    }
    return ergebnis;
}

// Pieces between end marks get a label each, weak ones are absorbed by their neighbours, and the
// segment is cut where different labels remain. Names are given in output order, and
// `fremdsprache` goes over the result last because it works with those names.
std::vector<Abschnitt> zuordnen(const std::vector<Abschnitt>& abschnitte, Trennung& trennung) {
    const auto starts = startsVon(trennung.teile);
    // Starts the numbering at S1 again, so a second call does not continue the names of the first.
    trennung.namen.clear();
    std::vector<Abschnitt> ergebnis;
    for (const auto& abschnitt : abschnitte) {
        // The label by overlap for the whole segment, worked out only where the words give none.
        const auto ganz = [&] {
            return sprecherBei(trennung.teile, starts, abschnitt.startMs / 1000.0, abschnitt.endMs / 1000.0);
        };
        // Without words there is nothing to cut, so the segment goes by its whole time; without
        // turns it stays unnamed.
        if (abschnitt.woerter.empty() || trennung.teile.empty()) {
            ergebnis.push_back(abschnitt);
            ergebnis.back().sprecher = nennen(trennung, ganz());
            continue;
        }
        const auto& w = abschnitt.woerter;
        const auto stuecks = stuecke(abschnitt);
        std::vector<Eintrag> eintraege;
        for (const auto& [von, bis] : stuecks) {
            const double a = w[von].startMs / 1000.0;
            // At least 1 ms long, since a range without length overlaps no turn.
            const double b = std::max(w[von].startMs + 1, w[bis - 1].endMs) / 1000.0;
            // A single piece goes by the turns. Several pieces go by their voice alone, so the
            // segment is split only where the voices differ; a piece under a second comes back
            // undecided and falls to a neighbour below.
            const auto label =
                stuecks.size() == 1 ? sprecherBei(trennung.teile, starts, a, b) : trennung.stimme(a, b);
            eintraege.push_back({label, von, bis});
        }
        eintraege = zusammenfassen(eintraege);
        // Each pass gives the first weak entry the label of a neighbour and merges the two, so the
        // list shrinks and the loop ends. A with 6 words, an undecided entry with 3 and B with 9
        // become A with 6 and B with 12.
        while (eintraege.size() >= 2) {
            const auto schwach = std::find_if(eintraege.begin(), eintraege.end(), [&](const Eintrag& e) {
                const double dauer = (w[e.bis - 1].endMs - w[e.von].startMs) / 1000.0;
                return !e.label || e.bis - e.von < static_cast<std::size_t>(kSchwachWoerter) ||
                       dauer < kSchwachDauerS;
            });
            if (schwach == eintraege.end()) break;
            const std::size_t i = static_cast<std::size_t>(schwach - eintraege.begin());
            const Eintrag* vorher = i > 0 ? &eintraege[i - 1] : nullptr;
            const Eintrag* nachher = i + 1 < eintraege.size() ? &eintraege[i + 1] : nullptr;
            const Eintrag* sieger = vorher;
            // The neighbour with more words wins, the earlier one on a tie. At least two entries
            // are left here, so one neighbour exists.
            if (!sieger || (nachher && nachher->bis - nachher->von > vorher->bis - vorher->von))
                sieger = nachher;
            eintraege[i].label = sieger->label;
            eintraege = zusammenfassen(eintraege);
        }
        // One speaker throughout: the segment stays uncut with its own text. If no piece had a
        // clear voice, the turns decide.
        if (eintraege.size() == 1) {
            ergebnis.push_back(abschnitt);
            ergebnis.back().sprecher =
                nennen(trennung, eintraege.front().label ? eintraege.front().label : ganz());
        } else {
            for (const auto& e : eintraege) {
                ergebnis.push_back(teil(abschnitt, e.von, e.bis));
                ergebnis.back().sprecher = nennen(trennung, e.label);
            }
        }
    }
    return fremdsprache(std::move(ergebnis), trennung);
}

// Counts words from the two lists; the rest count for neither. An umlaut or ß adds one German
// point for the whole text, however many there are: "Können wir now" gives German 2 and English 1.
Sprachzaehlung sprache(std::string_view text) {
    icu::UnicodeString klein =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps lowering independent of the user's language; under Turkish rules "I"
    // would not become "i".
    klein.toLower(icu::Locale::getRoot());
    Sprachzaehlung zaehlung;
    bool umlaut = false;
    const auto zaehlen = [&](const icu::UnicodeString& wort) {
        if (wort.isEmpty()) return;
        std::string utf8;
        wort.toUTF8String(utf8);
        if (englischeWoerter().contains(utf8)) ++zaehlung.englisch;
        if (deutscheWoerter().contains(utf8)) ++zaehlung.deutsch;
    };
    icu::UnicodeString wort;
    for (int32_t i = 0; i < klein.length();) {
        const UChar32 c = klein.char32At(i);
        i += U16_LENGTH(c);
        if (c == U'ä' || c == U'ö' || c == U'ü' || c == U'ß') umlaut = true;
        if (istWortzeichen(c)) {
            wort.append(c);
        } else {
            // Any other character ends the word. Several in a row hand over an empty word, which
            // `zaehlen` ignores.
            zaehlen(wort);
            wort.remove();
        }
    }
    // The last word has no separator behind it and would be lost without this call.
    zaehlen(wort);
    if (umlaut) ++zaehlung.deutsch;
    return zaehlung;
}

// Clears start–ende of all other turns and gives it to `label`. Putting 4–6 into a turn 0–10
// leaves 0–4 and 6–10 with the old label and the new turn between them.
std::vector<Trennung::Teil> einsetzen(std::vector<Trennung::Teil> teile, double start, double ende,
                                      int label) {
    std::vector<Trennung::Teil> ergebnis;
    for (const auto& t : teile) {
        // Turns that merely touch the range stay whole.
        if (t.ende <= start || t.start >= ende) {
            ergebnis.push_back(t);
            continue;
        }
        if (t.start < start) ergebnis.push_back({t.start, start, t.label});
        if (t.ende > ende) ergebnis.push_back({ende, t.ende, t.label});
    }
    ergebnis.push_back({start, ende, label});
    // The new turn was appended at the end; searches over the turns rely on their order.
    std::sort(ergebnis.begin(), ergebnis.end());
    return ergebnis;
}

namespace {

// The segments that speak the other language than the meeting as a whole (at least two of its
// words and none of the meeting's), with a speaker and at least a second long.
std::vector<std::size_t> kandidatenWaehlen(const std::vector<Abschnitt>& abschnitte) {
    std::vector<Sprachzaehlung> zaehlungen;
    int englisch = 0, deutsch = 0;
    for (const auto& a : abschnitte) {
        zaehlungen.push_back(sprache(a.text));
        englisch += zaehlungen.back().englisch;
        deutsch += zaehlungen.back().deutsch;
    }
    // On a tie, including no counted words at all, the meeting is taken as German.
    const bool deutschesTreffen = deutsch >= englisch;

    std::vector<std::size_t> kandidaten;
    for (std::size_t i = 0; i < abschnitte.size(); ++i) {
        const int andere = deutschesTreffen ? zaehlungen[i].englisch : zaehlungen[i].deutsch;
        const int eigene = deutschesTreffen ? zaehlungen[i].deutsch : zaehlungen[i].englisch;
        const auto& a = abschnitte[i];
        // A single word of the meeting's language rules a segment out. In a German meeting "what
        // do we do now" counts five English and no German words and qualifies if it is long
        // enough.
        if (andere >= 2 && eigene == 0 && a.sprecher && a.endMs - a.startMs >= kKandidatMindestMs)
            kandidaten.push_back(i);
    }
    return kandidaten;
}

// The candidates (positions in `kandidaten`) long enough that fit none of the known voices and
// do not sound like silence.
std::vector<std::size_t> fremdeWaehlen(const std::vector<Abschnitt>& abschnitte,
                                       const std::vector<std::size_t>& kandidaten,
                                       const Einbettungen& einbettungen, Trennung& trennung) {
    const auto& still = trennung.einbetter->stille();
    std::vector<std::size_t> fremd;
    for (std::size_t k = 0; k < kandidaten.size(); ++k) {
        const auto& a = abschnitte[kandidaten[k]];
        float bester = -kUnendlich;
        for (int s : trennung.zentren.schluessel) {
            bester = std::max(bester, punkt(einbettungen[k], trennung.zentren.werte.at(s)));
        }
        // At 1800 ms, a best score of 0.42 and a silence score of 0.2 make the candidate foreign;
        // a best score of 0.55 does not.
        if (a.endMs - a.startMs >= kFremdMindestMs && bester < kFremdAehnlichkeit &&
            punkt(einbettungen[k], still) < kFremdStille) {
            // Keeps the position among the candidates, because the embeddings are indexed the same
            // way.
            fremd.push_back(k);
        }
    }
    return fremd;
}

// Which candidates join the new speaker: those that fit no known voice, and every other one whose
// embedding lies closer to the new centroid than to its own speaker's.
std::vector<char> dabeiWaehlen(const std::vector<Abschnitt>& abschnitte,
                               const std::vector<std::size_t>& kandidaten,
                               const std::vector<std::size_t>& fremd, const Einbettungen& einbettungen,
                               const Einbettung& neu, const Trennung& trennung) {
    std::vector<char> dabei(kandidaten.size(), 0);
    for (std::size_t k : fremd) dabei[k] = 1;
    for (std::size_t k = 0; k < kandidaten.size(); ++k) {
        if (dabei[k]) continue;
        // Looks the label up under the present names, so this has to run before the segments are
        // renamed.
        const auto label = labelVon(trennung, abschnitte[kandidaten[k]].sprecher);
        if (!label) continue;
        const auto zentrum = trennung.zentren.werte.find(*label);
        if (zentrum == trennung.zentren.werte.end()) continue;
        // Strictly closer: on a tie the segment stays with its speaker.
        if (punkt(einbettungen[k], neu) > punkt(einbettungen[k], zentrum->second)) dabei[k] = 1;
    }
    return dabei;
}

// The names given anew in the order the speakers first speak, the new speaker (marked `kNeu`)
// among them.
void neuBenennen(std::vector<Abschnitt>& abschnitte, Trennung& trennung, int neuesLabel) {
    // Name to label, saved before the names are cleared, since `nennen` then hands them out anew.
    // If S1, the new speaker and S2 speak in this order, they become S1, S2 and S3: the old S2
    // changes its name.
    std::map<std::string, int> tabelle;
    for (const auto& [label, name] : trennung.namen) tabelle.emplace(name, label);
    tabelle[kNeu] = neuesLabel;
    trennung.namen.clear();
    for (auto& a : abschnitte) {
        if (!a.sprecher) continue;
        const auto wo = tabelle.find(*a.sprecher);
        if (wo == tabelle.end()) continue;
        a.sprecher = nennen(trennung, wo->second);
    }
}

}  // namespace

// Needs audio, an embedder, known voices and two segments, then two candidates and two foreign
// ones among them. Short of any of these, segments, turns and names come back unchanged.
std::vector<Abschnitt> fremdsprache(std::vector<Abschnitt> abschnitte, Trennung& trennung) {
    if (!trennung.ton || !trennung.einbetter || trennung.zentren.schluessel.empty() ||
        abschnitte.size() < 2) {
        return abschnitte;
    }
    const auto kandidaten = kandidatenWaehlen(abschnitte);
    if (kandidaten.size() < 2) return abschnitte;

    std::vector<Zeitbereich> bereiche;
    for (std::size_t i : kandidaten)
        bereiche.push_back({abschnitte[i].startMs / 1000.0, abschnitte[i].endMs / 1000.0});
    // Candidate k has its embedding at index k; the selection functions below count on that.
    const auto einbettungen = trennung.einbetter->einbetten(bereiche);
    const auto fremd = fremdeWaehlen(abschnitte, kandidaten, einbettungen, trennung);
    if (fremd.size() < 2) return abschnitte;

    // The centroid is the mean of the foreign candidates alone. Those that join in `dabeiWaehlen`
    // do not shift it.
    Einbettung neu = mittel(einbettungen, fremd, einbettungen[fremd.front()].size());
    // One above the highest label in use, so it is free; the list was checked for being empty
    // above.
    const int neuesLabel =
        *std::max_element(trennung.zentren.schluessel.begin(), trennung.zentren.schluessel.end()) + 1;
    // Has to come before `setzen`, which takes the centroid over by move.
    const auto dabei = dabeiWaehlen(abschnitte, kandidaten, fremd, einbettungen, neu, trennung);
    trennung.zentren.setzen(neuesLabel, std::move(neu));

    for (std::size_t k = 0; k < kandidaten.size(); ++k) {
        if (!dabei[k]) continue;
        auto& a = abschnitte[kandidaten[k]];
        // The turns are changed along with the segments, so a later lookup by time finds the new
        // speaker as well.
        trennung.teile =
            einsetzen(std::move(trennung.teile), a.startMs / 1000.0, a.endMs / 1000.0, neuesLabel);
        a.sprecher = kNeu;
    }
    neuBenennen(abschnitte, trennung, neuesLabel);
    return abschnitte;
}

}  // namespace Sprecher

// Needs two known voices and at least a second of audio, else the answer stays open. Scores of
// 0.70 and 0.55 decide for the first, 0.62 and 0.55 do not, as the lead is under 0.1.
std::optional<int> Trennung::stimme(double start, double ende) {
    if (!ton || !einbetter || zentren.schluessel.size() < 2 || ende - start < kStimmeMindestS)
        return std::nullopt;
    const auto e = einbetter->einbetten({Zeitbereich{start, ende}}).at(0);
    std::vector<std::pair<float, int>> punkte;
    for (int label : zentren.schluessel)
        punkte.emplace_back(Sprecher::punkt(e, zentren.werte.at(label)), label);
    // Best score first. The order on a tie only keeps the sort definite, since equal scores lack
    // the lead asked for below.
    std::sort(punkte.begin(), punkte.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first > y.first : x.second > y.second;
    });
    if (punkte[0].first - punkte[1].first >= kStimmenAbstand) return punkte[0].second;
    return std::nullopt;
}

std::optional<int> Trennung::stimmeVon(std::string_view name) const {
    for (const auto& [label, n] : namen) {
        if (n == name) return label;
    }
    return std::nullopt;
}

}  // namespace quendira
