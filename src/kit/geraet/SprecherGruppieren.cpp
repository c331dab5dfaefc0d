// Agglomerative clustering of the embedded windows with average linkage, on the half distance
// matrix. It is the one step of the separation whose cost grows with the square of the windows,
// so its data are laid out for the cache, and its arithmetic is fixed so the labels never differ.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include <sys/mman.h>

#include "kit/geraet/Sprecher.h"

namespace quendira {

namespace {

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
constexpr Eintrag kOffen{kUnendlich, 0};  // above every entry that can be a nearest partner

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
    const Eintrag& oben() const { return daten_.front(); }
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
// column outside its list comes at or after `grenze` in the order of distance, then column, so
// the list alone decides; only a row whose list has run dry is read in full again. The bound
// includes the column so that any number of equal distances still leaves a list to decide by.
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
        Eintrag grenze = kOffen;
    };

    void ablegen(std::size_t i, const Auswahl& auswahl) {
        auto& k = kandidaten_[i];
        k.grenze = auswahl.voll() ? auswahl.oben() : kOffen;
        k.liste.clear();
        for (const auto& e : auswahl) {
            if (e < k.grenze) k.liste.push_back(e);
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
                if (e < k.grenze) k.liste[behalten++] = e;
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
            if (Eintrag{neu, o} < kand.grenze) {
                auto wo = std::find_if(kand.liste.begin(), kand.liste.end(),
                                       [&](const Eintrag& e) { return e.second == o; });
                if (wo != kand.liste.end()) {
                    wo->first = neu;
                } else if (kand.liste.size() < kListeHoechst) {
                    kand.liste.push_back({neu, o});
                } else {
                    kand.liste.clear();  // read in full when next asked
                    kand.grenze = {-kUnendlich, 0};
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

}  // namespace

namespace Sprecher {

Labels gruppieren(const Einbettungen& einbettungen, float schwelle) {
    const std::size_t n = einbettungen.size();
    if (n == 0) return {};
    if (n == 1) return {0};
    Gruppierung gruppierung(einbettungen);
    gruppierung.zusammenfuehren(schwelle);
    return gruppierung.labels();
}

}  // namespace Sprecher
}  // namespace quendira
