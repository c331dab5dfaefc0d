#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/geraet/Abschnitt.h"
#include "kit/geraet/Einbetter.h"

namespace quendira {

// The centroid of every speaker of a track: the mean of its windows' embeddings, of unit length.
struct Zentren {
    std::vector<int> schluessel;  // the speaker labels, in the order they were added
    std::map<int, Einbettung> werte;

    void setzen(int label, Einbettung wert);
    bool operator==(const Zentren&) const = default;
};

// The speaker separation of one track: who speaks when, and which names were given. A label is
// the index of one window of its speaker, so labels read 0, 3, 17 and are never renumbered.
// While it lives it keeps the track's Einbetter, and with it the helper program, for the fresh
// embeddings that the assignment asks for.
struct Trennung {
    struct Teil {
        double start = 0;  // seconds
        double ende = 0;
        int label = 0;
        bool operator==(const Teil&) const = default;
        auto operator<=>(const Teil&) const = default;
    };

    std::vector<Teil> teile;  // sorted by start, end, label
    Zentren zentren;
    std::shared_ptr<const ErkennungsTon> ton;        // absent when the track had no windows
    std::vector<std::pair<int, std::string>> namen;  // in the order they were given
    std::shared_ptr<Einbetter> einbetter;            // absent when the track had no windows

    // The label whose centroid clearly fits a fresh embedding of the range, if one does.
    std::optional<int> stimme(double start, double ende);
    // The label that was given this name.
    std::optional<int> stimmeVon(std::string_view name) const;
};

// Speaker separation without state: clustering of embedded windows into speaker turns, the
// naming of segments after them, and the repair of speaker changes inside sentences. Every step
// is single-threaded and runs in a fixed order with 32-bit floats, so that the same track always
// gives the same speakers. Sprecher.cpp holds regions, windows and the clean-up of the groups,
// SprecherGruppieren.cpp the clustering on the distance matrix, SprecherZuordnung.cpp the naming
// of segments and the language rule, SprecherSaetze.cpp the sentences.
namespace Sprecher {

using Labels = std::vector<int>;
using Einbettungen = std::vector<Einbettung>;

Trennung trennen(std::shared_ptr<const ErkennungsTon> ton, const std::vector<Abschnitt>& abschnitte,
                 std::shared_ptr<Einbetter> einbetter);

std::vector<Zeitbereich> bereiche(const std::vector<Abschnitt>& abschnitte, double dauerS, double lueckeS);
std::vector<Zeitbereich> fenster(const std::vector<Zeitbereich>& bereiche, double dauerS);
double schritt(const std::vector<Zeitbereich>& bereiche);
Labels gruppieren(const Einbettungen& einbettungen, float schwelle);
Zentren zentren(const Einbettungen& einbettungen, const Labels& labels);
// The mean of the chosen embeddings over their first d values, of unit length.
Einbettung mittel(const Einbettungen& einbettungen, const std::vector<std::size_t>& welche, std::size_t d);
Labels zentrenZusammenlegen(const Einbettungen& einbettungen, Labels labels, float schwelle);
Labels kleineAufloesen(const Einbettungen& einbettungen, Labels labels, const std::vector<double>& gewichte);
Labels glaetten(const Labels& labels, const std::vector<Zeitbereich>& fenster);

float punkt(const Einbettung& a, const Einbettung& b);

// Assignment of speaker names to segments.
std::vector<Abschnitt> zuordnen(const std::vector<Abschnitt>& abschnitte, Trennung& trennung);
std::optional<int> sprecherBei(const std::vector<Trennung::Teil>& teile, const std::vector<double>& starts,
                               double a, double b);
std::vector<std::pair<std::size_t, std::size_t>> stuecke(const Abschnitt& abschnitt);
Abschnitt teil(const Abschnitt& abschnitt, std::size_t von, std::size_t bis);

struct Sprachzaehlung {
    int englisch = 0;
    int deutsch = 0;
    bool operator==(const Sprachzaehlung&) const = default;
};
Sprachzaehlung sprache(std::string_view text);
std::vector<Abschnitt> fremdsprache(std::vector<Abschnitt> abschnitte, Trennung& trennung);
std::vector<Trennung::Teil> einsetzen(std::vector<Trennung::Teil> teile, double start, double ende,
                                      int label);

// Harmonisation of speakers within sentences.
struct SatzTeil {
    std::size_t a = 0;    // index of the segment
    std::size_t von = 0;  // first word
    std::size_t bis = 0;  // after the last word
    std::optional<std::string> sprecher;
    bool operator==(const SatzTeil&) const = default;
};
using Satz = std::vector<SatzTeil>;

std::vector<Abschnitt> satzSprecher(const std::vector<Abschnitt>& abschnitte, Trennung& trennung);
std::vector<Satz> saetze(const std::vector<Abschnitt>& abschnitte);
bool wechselBelegt(const std::vector<Satz>& laeufe, const std::vector<Abschnitt>& abschnitte,
                   Trennung& trennung);

}  // namespace Sprecher
}  // namespace quendira
