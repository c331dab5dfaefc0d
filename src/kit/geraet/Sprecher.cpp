#include "kit/geraet/Sprecher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <set>
#include <tuple>

#include <sys/mman.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "kit/Zeichen.h"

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

constexpr float kStimmenAbstand = 0.1f;
constexpr double kStimmeMindestS = 1.0;
constexpr int kSchwachWoerter = 2;
constexpr double kSchwachDauerS = 1.0;
constexpr std::int64_t kKandidatMindestMs = 1000;
constexpr std::int64_t kFremdMindestMs = 1500;
constexpr float kFremdAehnlichkeit = 0.5f;
constexpr float kFremdStille = 0.5f;
constexpr double kWechselSatzS = 8.0;
constexpr double kWechselTeilS = 3.0;
constexpr std::size_t kWechselWoerter = 2;
constexpr std::int64_t kSprechzeitHoechstMs = 1200;
constexpr const char* kNeu = "__neu";

constexpr float kUnendlich = std::numeric_limits<float>::infinity();

// The distances of all pairs of windows: the upper half of the matrix, so that a two-hour track of
// about 12,000 windows stays near 300 MB. The half is laid out in tiles of 4 x 4 values, one cache
// line each, tile rows one after another: the clustering reads rows across as often as along, and
// a tile then serves four values in either direction instead of one.
class Abstaende {
public:
    explicit Abstaende(std::size_t n) : n_(n), kacheln_((n + 3) / 4) {
        // On huge pages the reads across rows do not each miss the address cache.
        constexpr std::size_t kSeite = 2u << 20;
        const std::size_t bytes =
            std::max<std::size_t>(kacheln_ * (kacheln_ + 1) / 2, 1) * 16 * sizeof(float);
        const std::size_t gerundet = (bytes + kSeite - 1) / kSeite * kSeite;
        werte_.reset(static_cast<float*>(std::aligned_alloc(kSeite, gerundet)));
        if (!werte_) throw std::bad_alloc();
        madvise(werte_.get(), gerundet, MADV_HUGEPAGE);
    }

    std::size_t ort(std::size_t i, std::size_t j) const {  // i != j
        if (i > j) std::swap(i, j);
        return kachel(i / 4, j / 4) + (i % 4) * 4 + j % 4;
    }
    float& zelle(std::size_t i, std::size_t j) { return werte_[ort(i, j)]; }
    void vorholen(std::size_t i, std::size_t j) const { __builtin_prefetch(werte_.get() + ort(i, j)); }

    float wert(std::size_t i, std::size_t j) const { return werte_[ort(i, j)]; }

    // Hands every entry of row i but the diagonal to `f(column, value)`, columns ascending.
    template <typename F>
    void reihe(std::size_t i, F&& f) const {
        constexpr std::size_t kVoraus = 8;  // tiles fetched ahead when reading across tile rows
        const float* w = werte_.get();
        const std::size_t ki = i / 4, r = i % 4;
        for (std::size_t kj = 0; kj < ki; ++kj) {
            if (kj + kVoraus < ki) __builtin_prefetch(w + kachel(kj + kVoraus, ki));
            const float* k = w + kachel(kj, ki) + r;
            for (std::size_t z = 0; z < 4; ++z) f(kj * 4 + z, k[z * 4]);
        }
        for (std::size_t j = ki * 4; j < std::min(ki * 4 + 4, n_); ++j) {
            if (j != i) f(j, w[ort(i, j)]);
        }
        const float* zeile = w + kachel(ki, ki) + r * 4;
        for (std::size_t kj = ki + 1; kj < kacheln_; ++kj) {
            const float* k = zeile + (kj - ki) * 16;
            const std::size_t bis = std::min<std::size_t>(4, n_ - kj * 4);
            for (std::size_t z = 0; z < bis; ++z) f(kj * 4 + z, k[z]);
        }
    }

private:
    // Where tile (a, b), a <= b, begins.
    std::size_t kachel(std::size_t a, std::size_t b) const {
        return (a * kacheln_ - a * (a - 1) / 2 + (b - a)) * 16;
    }

    struct Freigabe {
        void operator()(float* p) const { std::free(p); }
    };
    std::size_t n_;
    std::size_t kacheln_;
    std::unique_ptr<float[], Freigabe> werte_;
};

// A distance and the column it stands in, ordered by distance, then column.
using Eintrag = std::pair<float, std::size_t>;

// The kListe + 1 smallest entries of one row, as a max-heap. The set does not depend on the
// order the entries arrive in, so a row may be gathered in any order.
constexpr std::size_t kListe = 16, kListeHoechst = 2 * kListe;
class Auswahl {
public:
    void merken(std::size_t k, float v) {
        if (!(v <= oben_)) return;  // the common case, and NaN
        const Eintrag e{v, k};
        if (anzahl_ <= kListe) {
            daten_[anzahl_++] = e;
            std::push_heap(daten_.begin(), daten_.begin() + anzahl_);
        } else if (e < daten_.front()) {
            std::pop_heap(daten_.begin(), daten_.begin() + anzahl_);
            daten_[anzahl_ - 1] = e;
            std::push_heap(daten_.begin(), daten_.begin() + anzahl_);
        }
        if (anzahl_ > kListe) oben_ = daten_.front().first;
    }
    bool voll() const { return anzahl_ > kListe; }
    float oben() const { return daten_.front().first; }
    const Eintrag* begin() const { return daten_.data(); }
    const Eintrag* end() const { return daten_.data() + anzahl_; }
    void leeren() {
        anzahl_ = 0;
        oben_ = kUnendlich;
    }

private:
    std::array<Eintrag, kListe + 1> daten_{};
    std::size_t anzahl_ = 0;
    float oben_ = kUnendlich;
};

// Eight rows against eight columns: every sum runs over the components in order, lane by lane, as
// `Sprecher::punkt` sums it, so the result does not depend on the vector width. Eight independent
// sums keep both adders busy. The AVX2 copy is chosen at load time where the processor has it; it
// has no fused multiply-add, so it rounds exactly as the plain copy does.
using V8 = float __attribute__((vector_size(32)));
constexpr std::size_t kBlock = 8;

// `a` and `b`: eight windows each, component by component.
__attribute__((target_clones("avx2", "default"))) void kachelRechnen(const float* a, const float* b,
                                                                     std::size_t d, V8 (&summe)[kBlock]) {
    V8 s0 = {}, s1 = {}, s2 = {}, s3 = {}, s4 = {}, s5 = {}, s6 = {}, s7 = {};
    for (std::size_t k = 0; k < d; ++k) {
        V8 bv;
        __builtin_memcpy(&bv, b + k * kBlock, sizeof bv);
        const float* ak = a + k * kBlock;
        s0 += (V8{} + ak[0]) * bv;
        s1 += (V8{} + ak[1]) * bv;
        s2 += (V8{} + ak[2]) * bv;
        s3 += (V8{} + ak[3]) * bv;
        s4 += (V8{} + ak[4]) * bv;
        s5 += (V8{} + ak[5]) * bv;
        s6 += (V8{} + ak[6]) * bv;
        s7 += (V8{} + ak[7]) * bv;
    }
    summe[0] = s0;
    summe[1] = s1;
    summe[2] = s2;
    summe[3] = s3;
    summe[4] = s4;
    summe[5] = s5;
    summe[6] = s6;
    summe[7] = s7;
}

// 1 - dot product of every pair, block by block over column panels that stay in the cache. Every
// value is also offered to the candidate selection of both its rows, so that no row has to be
// read back across the matrix for its first candidates.
void abstaendeRechnen(const Sprecher::Einbettungen& einbettungen, std::size_t d, Abstaende& abstaende,
                      std::vector<Auswahl>& auswahl) {
    constexpr std::size_t kPanel = 256;
    const std::size_t n = einbettungen.size();
    const std::size_t nBloecke = (n + kBlock - 1) / kBlock;

    // Blocks of eight windows, component by component, so that the kernel reads both sides in order.
    std::vector<float> bloecke(nBloecke * d * kBlock, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& e = einbettungen[i];
        float* block = &bloecke[(i / kBlock) * d * kBlock + i % kBlock];
        for (std::size_t k = 0; k < d; ++k) block[k * kBlock] = k < e.size() ? e[k] : 0.0f;
    }

    V8 summe[kBlock];
    for (std::size_t panel = 0; panel < nBloecke * kBlock; panel += kPanel) {
        const std::size_t panelEnde = std::min(panel + kPanel, nBloecke * kBlock);
        for (std::size_t i0 = 0; i0 < n && i0 < panelEnde; i0 += kBlock) {
            for (std::size_t j0 = std::max(panel, i0); j0 < panelEnde; j0 += kBlock) {
                kachelRechnen(&bloecke[i0 * d], &bloecke[j0 * d], d, summe);
                for (std::size_t r = 0; r < kBlock && i0 + r < n; ++r) {
                    const std::size_t i = i0 + r;
                    for (std::size_t c = 0; c < kBlock; ++c) {
                        const std::size_t j = j0 + c;
                        if (j <= i || j >= n) continue;
                        const float v = 1.0f - summe[r][c];
                        abstaende.zelle(i, j) = v;
                        auswahl[i].merken(j, v);
                        auswahl[j].merken(i, v);
                    }
                }
            }
        }
    }
}

// Agglomerative clustering with average linkage on the half matrix. A row's nearest partner is
// the first column holding the row's smallest entry. To find it again without reading the whole
// row (across the matrix) after every merge, each row keeps the columns that can hold it: every
// column outside its list is at least `grenze` away, so the list alone decides; only a row whose
// list has run dry is read in full again.
class Gruppierung {
public:
    explicit Gruppierung(const Sprecher::Einbettungen& einbettungen)
        : n_(einbettungen.size()),
          abstand_(n_),
          groesse_(n_, 1.0f),
          aktiv_(n_, 1),
          eltern_(n_),
          naechst_(n_, kUnendlich),
          partner_(n_, 0),
          kandidaten_(n_),
          lebend_(n_) {
        std::vector<Auswahl> auswahl(n_);
        abstaendeRechnen(einbettungen, einbettungen.front().size(), abstand_, auswahl);
        for (std::size_t i = 0; i < n_; ++i) {
            eltern_[i] = i;
            lebend_[i] = i;
            ablegen(i, auswahl[i]);
            naechstenSuchen(i);
        }
    }

    // Merges the closest pair while it lies within the threshold.
    void zusammenfuehren(float schwelle) {
        for (;;) {
            std::size_t o = lebend_.front();
            for (std::size_t i : lebend_) {
                if (naechst_[i] < naechst_[o]) o = i;
            }
            const float t = naechst_[o];
            if (std::isinf(t) || std::isnan(t) || t > schwelle) break;
            verschmelzen(o, partner_[o]);
        }
    }

    Sprecher::Labels labels() const {
        Sprecher::Labels ergebnis(n_);
        for (std::size_t i = 0; i < n_; ++i) {
            std::size_t wurzel = i;
            while (eltern_[wurzel] != wurzel) wurzel = eltern_[wurzel];
            ergebnis[i] = static_cast<int>(wurzel);
        }
        return ergebnis;
    }

private:
    struct Kandidaten {
        std::vector<Eintrag> liste;
        float grenze = kUnendlich;
    };

    void ablegen(std::size_t i, const Auswahl& auswahl) {
        auto& k = kandidaten_[i];
        k.grenze = auswahl.voll() ? auswahl.oben() : kUnendlich;
        k.liste.clear();
        for (const auto& e : auswahl) {
            if (e.first < k.grenze) k.liste.push_back(e);
        }
    }

    void neuLesen(std::size_t i) {
        Auswahl auswahl;
        abstand_.reihe(i, [&](std::size_t k, float v) {
            if (aktiv_[k]) auswahl.merken(k, v);
        });
        ablegen(i, auswahl);
    }

    void naechstenSuchen(std::size_t i) {
        for (int versuch = 0; versuch < 2; ++versuch) {
            auto& k = kandidaten_[i];
            std::size_t behalten = 0;
            for (auto& e : k.liste) {
                if (!aktiv_[e.second]) continue;
                e.first = abstand_.wert(i, e.second);
                if (e.first < k.grenze) k.liste[behalten++] = e;
            }
            k.liste.resize(behalten);
            if (!k.liste.empty()) {
                const auto bester = *std::min_element(k.liste.begin(), k.liste.end());
                naechst_[i] = bester.first;
                partner_[i] = bester.second;
                return;
            }
            if (versuch == 0) neuLesen(i);
        }
        naechst_[i] = kUnendlich;
        partner_[i] = i == 0 ? 1 : 0;
    }

    // Row and column o become the size-weighted mean of o and p; p drops out. Rows that are not
    // looking at o or p only need to learn whether the new cluster came closer.
    void verschmelzen(std::size_t o, std::size_t p) {
        const float go = groesse_[o], gp = groesse_[p], gs = go + gp;
        const std::size_t m = lebend_.size();

        // Both rows are gathered first, in a loop of loads alone, so that many misses are under way
        // at once; their cells are written afterwards, while the lines are still in the cache.
        reiheO_.resize(m);
        reiheP_.resize(m);
        constexpr std::size_t kVoraus = 16;
        for (std::size_t stelle = 0; stelle < m; ++stelle) {
            if (stelle + kVoraus < m) {
                const std::size_t spaeter = lebend_[stelle + kVoraus];
                if (spaeter != o && spaeter != p) {
                    abstand_.vorholen(o, spaeter);
                    abstand_.vorholen(p, spaeter);
                }
            }
            const std::size_t k = lebend_[stelle];
            const bool selbst = k == o || k == p;
            reiheO_[stelle] = selbst ? 0.0f : abstand_.wert(o, k);
            reiheP_[stelle] = selbst ? 0.0f : abstand_.wert(p, k);
        }
        for (std::size_t stelle = 0; stelle < m; ++stelle) {
            reiheO_[stelle] = (go * reiheO_[stelle] + gp * reiheP_[stelle]) / gs;
        }

        Auswahl auswahlO;
        neuSuchen_.clear();
        for (std::size_t stelle = 0; stelle < m; ++stelle) {
            const std::size_t k = lebend_[stelle];
            if (k == o || k == p) continue;
            const float neu = reiheO_[stelle];
            abstand_.zelle(o, k) = neu;
            auswahlO.merken(k, neu);
            auto& kand = kandidaten_[k];
            if (neu < kand.grenze) {
                auto wo = std::find_if(kand.liste.begin(), kand.liste.end(),
                                       [&](const Eintrag& e) { return e.second == o; });
                if (wo != kand.liste.end()) {
                    wo->first = neu;
                } else if (kand.liste.size() < kListeHoechst) {
                    kand.liste.push_back({neu, o});
                } else {
                    kand.liste.clear();  // read in full when next asked
                    kand.grenze = -kUnendlich;
                }
            }
            if (partner_[k] == o || partner_[k] == p) {
                neuSuchen_.push_back(k);
            } else if (naechst_[k] > neu) {
                naechst_[k] = neu;
                partner_[k] = o;
            }
        }
        ablegen(o, auswahlO);
        groesse_[o] = gs;
        aktiv_[p] = 0;
        // A merged-away cluster's cells are never read again (rows skip inactive columns), so they
        // are left as they are, and each merge only visits the clusters still there.
        lebend_.erase(std::lower_bound(lebend_.begin(), lebend_.end(), p));
        eltern_[p] = o;
        naechst_[p] = kUnendlich;
        kandidaten_[p] = {};

        naechstenSuchen(o);
        for (std::size_t k : neuSuchen_) naechstenSuchen(k);
    }

    std::size_t n_;
    Abstaende abstand_;
    std::vector<float> groesse_;
    std::vector<char> aktiv_;
    std::vector<std::size_t> eltern_;
    std::vector<float> naechst_;
    std::vector<std::size_t> partner_;
    std::vector<Kandidaten> kandidaten_;
    std::vector<std::size_t> lebend_;  // ascending
    std::vector<std::size_t> neuSuchen_;
    std::vector<float> reiheO_, reiheP_;
};

Einbettung mittel(const Sprecher::Einbettungen& einbettungen, const std::vector<std::size_t>& welche,
                  std::size_t d) {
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

std::vector<int> schluesselVon(const Sprecher::Labels& labels) {
    std::set<int> menge(labels.begin(), labels.end());
    return {menge.begin(), menge.end()};
}

}  // namespace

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

std::vector<Zeitbereich> bereiche(const std::vector<Abschnitt>& abschnitte, double dauerS, double lueckeS) {
    std::vector<Zeitbereich> spannen;
    for (const auto& abschnitt : abschnitte) {
        if (!abschnitt.woerter.empty()) {
            for (const auto& wort : abschnitt.woerter) {
                std::int64_t endeMs = std::min(wort.endMs, wort.startMs + kWortHoechstMs);
                endeMs = std::max(endeMs, wort.startMs + kWortMindestMs);
                spannen.push_back({wort.startMs / 1000.0, std::min(endeMs / 1000.0, dauerS)});
            }
        } else if (abschnitt.startMs < abschnitt.endMs) {
            spannen.push_back({abschnitt.startMs / 1000.0, std::min(abschnitt.endMs / 1000.0, dauerS)});
        }
    }
    std::sort(spannen.begin(), spannen.end(), [](const Zeitbereich& x, const Zeitbereich& y) {
        return x.start != y.start ? x.start < y.start : x.ende < y.ende;
    });
    std::vector<Zeitbereich> verbunden;
    for (const auto& spanne : spannen) {
        if (!verbunden.empty() && spanne.start <= verbunden.back().ende + lueckeS) {
            verbunden.back().ende = std::max(verbunden.back().ende, spanne.ende);
        } else {
            verbunden.push_back(spanne);
        }
    }
    std::erase_if(verbunden, [](const Zeitbereich& b) { return b.ende - b.start < kKuerzesterBereichS; });
    return verbunden;
}

double schritt(const std::vector<Zeitbereich>& bereiche) {
    double summe = 0;
    for (const auto& b : bereiche) summe += b.ende - b.start;
    return std::max(kMindestSchrittS, summe / kHoechstFenster);
}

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
                if (!(t + kFensterS < b.ende)) break;
                ergebnis.push_back({t, t + kFensterS});
            }
            ergebnis.push_back({std::max(b.start, b.ende - kFensterS), b.ende});
        }
    }
    return ergebnis;
}

Labels gruppieren(const Einbettungen& einbettungen, float schwelle) {
    const std::size_t n = einbettungen.size();
    if (n == 0) return {};
    if (n == 1) return {0};
    Gruppierung gruppierung(einbettungen);
    gruppierung.zusammenfuehren(schwelle);
    return gruppierung.labels();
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
        z = zentren(einbettungen, labels);
    }
    return labels;
}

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
    if (gross.empty()) {
        int bester = schluessel.front();
        for (int s : schluessel) {
            if (gewicht[s] > gewicht[bester]) bester = s;
        }
        gross.push_back(bester);
    }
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

Labels glaetten(const Labels& labels, const std::vector<Zeitbereich>& fenster) {
    const std::size_t n = labels.size();
    if (n < 3) return labels;
    Labels ergebnis = labels;
    for (std::size_t i = 0; i + 2 < n; ++i) {
        if (fenster[i + 2].start - fenster[i].ende < kGlaettungsLueckeS && ergebnis[i] == labels[i + 2] &&
            ergebnis[i] != labels[i + 1]) {
            ergebnis[i + 1] = ergebnis[i];
        }
    }
    return ergebnis;
}

Trennung trennen(std::shared_ptr<const std::vector<float>> ton, const std::vector<Abschnitt>& abschnitte,
                 std::shared_ptr<Einbetter> einbetter) {
    const double dauerS = static_cast<double>(ton ? ton->size() : 0) / kProSekunde;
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
    if (stimmhaft >= 2) {
        std::size_t behalten = 0;
        for (std::size_t i = 0; i < fenst.size(); ++i) {
            if (stumm[i]) continue;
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
    for (std::size_t i = 0; i < fenst.size(); ++i) gewichte[i] = std::min(s, fenst[i].ende - fenst[i].start);
    labels = kleineAufloesen(einbettungen, std::move(labels), gewichte);
    labels = glaetten(labels, fenst);

    for (std::size_t j = 0; j < fenst.size(); ++j) {
        double start = fenst[j].start;
        double ende = fenst[j].ende;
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
    trennung.zentren = zentren(einbettungen, labels);
    std::sort(trennung.teile.begin(), trennung.teile.end());
    trennung.ton = std::move(ton);
    trennung.einbetter = std::move(einbetter);
    return trennung;
}

namespace {

// "S" and a number per label, in the order the labels are first named.
std::optional<std::string> nennen(Trennung& trennung, std::optional<int> label) {
    if (!label) return std::nullopt;
    for (const auto& [l, name] : trennung.namen) {
        if (l == *label) return name;
    }
    std::string name = "S" + std::to_string(trennung.namen.size() + 1);
    trennung.namen.emplace_back(*label, name);
    return name;
}

std::vector<double> startsVon(const std::vector<Trennung::Teil>& teile) {
    std::vector<double> starts;
    starts.reserve(teile.size());
    for (const auto& t : teile) starts.push_back(t.start);
    return starts;
}

struct Eintrag {
    std::optional<int> label;
    std::size_t von = 0;
    std::size_t bis = 0;
};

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

const std::set<std::string>& englischeWoerter() {
    static const auto menge = wortmenge(
        "the and you to is it of that this for can i we have do be on with are but they me my your just two "
        "few then there bit thanks thank please let now what yeah yes");
    return menge;
}

bool istWortzeichen(UChar32 c) {
    return (c >= 'a' && c <= 'z') || c == U'ä' || c == U'ö' || c == U'ü' || c == U'ß' || c == '\'';
}

bool endetStueck(const std::string& text) {
    const std::string letztes = Zeichen::ende(text, 1);
    return letztes == "." || letztes == "?" || letztes == "!";
}

bool endetSatz(const std::string& text) {
    if (text.empty()) return true;
    int32_t i = static_cast<int32_t>(text.size());
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
    return c == '.' || c == '!' || c == '?';
}

std::optional<int> labelVon(const Trennung& trennung, const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    return trennung.stimmeVon(*name);
}

}  // namespace

std::optional<int> sprecherBei(const std::vector<Trennung::Teil>& teile, const std::vector<double>& starts,
                               double a, double b) {
    if (teile.empty()) return std::nullopt;
    const auto nichtNach = [&](double t) {
        return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), t) - starts.begin());
    };
    std::vector<std::pair<int, double>> summen;
    const std::size_t lo = nichtNach(a);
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
            if (it->second > bester->second) bester = it;
        }
        return bester->first;
    }
    const double m = (a + b) / 2;
    const std::size_t pos = nichtNach(m);
    const auto abstand = [&](const Trennung::Teil& t) {
        if (t.start <= m && m <= t.ende) return 0.0;
        return std::min(std::abs(t.start - m), std::abs(t.ende - m));
    };
    std::optional<std::size_t> gewinner;
    if (pos > 0) gewinner = pos - 1;
    if (pos < teile.size() && (!gewinner || abstand(teile[pos]) < abstand(teile[*gewinner]))) gewinner = pos;
    return teile[*gewinner].label;
}

std::vector<std::pair<std::size_t, std::size_t>> stuecke(const Abschnitt& abschnitt) {
    const std::size_t n = abschnitt.woerter.size();
    std::vector<std::size_t> schnitte{0};
    for (std::size_t i = 1; i < n; ++i) {
        if (endetStueck(abschnitt.woerter[i - 1].text)) schnitte.push_back(i);
    }
    schnitte.push_back(n);
    std::vector<std::pair<std::size_t, std::size_t>> ergebnis;
    for (std::size_t i = 0; i + 1 < schnitte.size(); ++i) ergebnis.emplace_back(schnitte[i], schnitte[i + 1]);
    return ergebnis;
}

Abschnitt teil(const Abschnitt& abschnitt, std::size_t von, std::size_t bis) {
    const std::size_t n = abschnitt.woerter.size();
    Abschnitt ergebnis;
    ergebnis.startMs = von == 0 ? abschnitt.startMs
                                : std::clamp(abschnitt.woerter[von].startMs, abschnitt.startMs,
                                             std::max(abschnitt.startMs, abschnitt.endMs));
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

std::vector<Abschnitt> zuordnen(const std::vector<Abschnitt>& abschnitte, Trennung& trennung) {
    const auto starts = startsVon(trennung.teile);
    trennung.namen.clear();
    std::vector<Abschnitt> ergebnis;
    for (const auto& abschnitt : abschnitte) {
        const auto ganz = [&] {
            return sprecherBei(trennung.teile, starts, abschnitt.startMs / 1000.0, abschnitt.endMs / 1000.0);
        };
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
            const double b = std::max(w[von].startMs + 1, w[bis - 1].endMs) / 1000.0;
            const auto label =
                stuecks.size() == 1 ? sprecherBei(trennung.teile, starts, a, b) : trennung.stimme(a, b);
            eintraege.push_back({label, von, bis});
        }
        eintraege = zusammenfassen(eintraege);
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
            if (!sieger || (nachher && nachher->bis - nachher->von > vorher->bis - vorher->von))
                sieger = nachher;
            eintraege[i].label = sieger->label;
            eintraege = zusammenfassen(eintraege);
        }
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

Sprachzaehlung sprache(std::string_view text) {
    icu::UnicodeString klein =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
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
            zaehlen(wort);
            wort.remove();
        }
    }
    zaehlen(wort);
    if (umlaut) ++zaehlung.deutsch;
    return zaehlung;
}

std::vector<Trennung::Teil> einsetzen(std::vector<Trennung::Teil> teile, double start, double ende,
                                      int label) {
    std::vector<Trennung::Teil> ergebnis;
    for (const auto& t : teile) {
        if (t.ende <= start || t.start >= ende) {
            ergebnis.push_back(t);
            continue;
        }
        if (t.start < start) ergebnis.push_back({t.start, start, t.label});
        if (t.ende > ende) ergebnis.push_back({ende, t.ende, t.label});
    }
    ergebnis.push_back({start, ende, label});
    std::sort(ergebnis.begin(), ergebnis.end());
    return ergebnis;
}

std::vector<Abschnitt> fremdsprache(std::vector<Abschnitt> abschnitte, Trennung& trennung) {
    if (!trennung.ton || !trennung.einbetter || trennung.zentren.schluessel.empty() ||
        abschnitte.size() < 2) {
        return abschnitte;
    }
    std::vector<Sprachzaehlung> zaehlungen;
    int englisch = 0, deutsch = 0;
    for (const auto& a : abschnitte) {
        zaehlungen.push_back(sprache(a.text));
        englisch += zaehlungen.back().englisch;
        deutsch += zaehlungen.back().deutsch;
    }
    const bool deutschesTreffen = deutsch >= englisch;

    std::vector<std::size_t> kandidaten;
    std::vector<Zeitbereich> bereiche;
    for (std::size_t i = 0; i < abschnitte.size(); ++i) {
        const int andere = deutschesTreffen ? zaehlungen[i].englisch : zaehlungen[i].deutsch;
        const int eigene = deutschesTreffen ? zaehlungen[i].deutsch : zaehlungen[i].englisch;
        const auto& a = abschnitte[i];
        if (andere >= 2 && eigene == 0 && a.sprecher && a.endMs - a.startMs >= kKandidatMindestMs) {
            kandidaten.push_back(i);
            bereiche.push_back({a.startMs / 1000.0, a.endMs / 1000.0});
        }
    }
    if (kandidaten.size() < 2) return abschnitte;

    const auto einbettungen = trennung.einbetter->einbetten(bereiche);
    const auto& still = trennung.einbetter->stille();

    std::vector<std::size_t> fremd;  // positions in `kandidaten`
    for (std::size_t k = 0; k < kandidaten.size(); ++k) {
        const auto& a = abschnitte[kandidaten[k]];
        float bester = -kUnendlich;
        for (int s : trennung.zentren.schluessel) {
            bester = std::max(bester, punkt(einbettungen[k], trennung.zentren.werte.at(s)));
        }
        if (a.endMs - a.startMs >= kFremdMindestMs && bester < kFremdAehnlichkeit &&
            punkt(einbettungen[k], still) < kFremdStille) {
            fremd.push_back(k);
        }
    }
    if (fremd.size() < 2) return abschnitte;

    const std::size_t d = einbettungen[fremd.front()].size();
    Einbettung neu(d, 0.0f);
    for (std::size_t k : fremd) {
        for (std::size_t j = 0; j < d && j < einbettungen[k].size(); ++j) neu[j] += einbettungen[k][j];
    }
    for (float& v : neu) v /= static_cast<float>(fremd.size());
    Einbetter::normieren(neu);
    const int neuesLabel =
        *std::max_element(trennung.zentren.schluessel.begin(), trennung.zentren.schluessel.end()) + 1;

    std::vector<char> dabei(kandidaten.size(), 0);
    for (std::size_t k : fremd) dabei[k] = 1;
    for (std::size_t k = 0; k < kandidaten.size(); ++k) {
        if (dabei[k]) continue;
        const auto label = labelVon(trennung, abschnitte[kandidaten[k]].sprecher);
        if (!label) continue;
        const auto zentrum = trennung.zentren.werte.find(*label);
        if (zentrum == trennung.zentren.werte.end()) continue;
        if (punkt(einbettungen[k], neu) > punkt(einbettungen[k], zentrum->second)) dabei[k] = 1;
    }
    trennung.zentren.setzen(neuesLabel, std::move(neu));

    for (std::size_t k = 0; k < kandidaten.size(); ++k) {
        if (!dabei[k]) continue;
        auto& a = abschnitte[kandidaten[k]];
        trennung.teile =
            einsetzen(std::move(trennung.teile), a.startMs / 1000.0, a.endMs / 1000.0, neuesLabel);
        a.sprecher = kNeu;
    }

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
    return abschnitte;
}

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
            offen.clear();
            e = k + 1;
        }
        if (e < n) offen.push_back({i, e, n, a.sprecher});
    }
    if (!offen.empty()) ergebnis.push_back(std::move(offen));
    return ergebnis;
}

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
        const auto label = labelVon(trennung, lauf.front().sprecher);
        if (!label) return false;
        const double a = wortVon(lauf.front(), lauf.front().von).startMs / 1000.0;
        const double b = wortVon(lauf.back(), lauf.back().bis - 1).endMs / 1000.0;
        if (trennung.stimme(a, b) != label) return false;
    }
    return true;
}

std::vector<Abschnitt> satzSprecher(const std::vector<Abschnitt>& abschnitte, Trennung& trennung) {
    auto alle = saetze(abschnitte);
    for (auto& satz : alle) {
        std::vector<Satz> laeufe;
        bool leer = false;
        for (const auto& t : satz) {
            if (t.von >= t.bis) leer = true;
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
            if (!lauf.empty() && (lauf.back().a != t.a || lauf.back().sprecher != t.sprecher)) abgeben();
            lauf.push_back(t);
        }
    }
    abgeben();
    return ergebnis;
}

}  // namespace Sprecher

std::optional<int> Trennung::stimme(double start, double ende) {
    if (!ton || !einbetter || zentren.schluessel.size() < 2 || ende - start < kStimmeMindestS)
        return std::nullopt;
    const auto e = einbetter->einbetten({Zeitbereich{start, ende}}).at(0);
    std::vector<std::pair<float, int>> punkte;
    for (int label : zentren.schluessel)
        punkte.emplace_back(Sprecher::punkt(e, zentren.werte.at(label)), label);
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
