#include "kit/geraet/Einbetter.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

#include "kit/geraet/Helfer.h"
#include "kit/geraet/Lauf.h"

namespace quendira {

const Einbettung& Einbetter::stille() {
    if (!stilleV_) {
        // A negative start asks the helper for silence; the answer is kept only once it came.
        auto antwort = einbetten({Zeitbereich{-1.0, -1.0}});
        stilleV_ = std::move(antwort.at(0));
    }
    return *stilleV_;
}

void Einbetter::normieren(Einbettung& vektor) {
    float quadrate = 0;
    for (float wert : vektor) quadrate += wert * wert;
    if (quadrate > 0) {
        const float laenge = std::sqrt(quadrate);
        for (float& wert : vektor) wert /= laenge;
    }
}

namespace {

static_assert(std::endian::native == std::endian::little, "the helper speaks little-endian");

constexpr std::size_t kStapel = 64;         // ranges per write
constexpr std::size_t kScheibe = 1u << 20;  // samples per write of the upload

}  // namespace

EinbetterFehler::EinbetterFehler(std::int32_t dim)
    : std::runtime_error("quendira-stimmen meldet eine unbrauchbare Größe der Einbettungen: " +
                         std::to_string(dim)) {}

StimmenEinbetter::StimmenEinbetter(const ErkennungsTon& ton, const std::filesystem::path& modell, int threads,
                                   Lauf& lauf)
    : prozess_(lauf.dauerhaft(Helfer::url("quendira-stimmen"), {modell.string(), std::to_string(threads)})) {
    // On any failure below the destructor does not run; prozess_ still closes the helper.
    const std::uint64_t anzahl = ton.anzahl();
    schreiben(&anzahl, sizeof anzahl);
    for (std::size_t ab = 0; ab < ton.anzahl(); ab += kScheibe) {
        const auto scheibe = ton.werte(ab, kScheibe);
        schreiben(scheibe.data(), scheibe.size() * sizeof(float));
    }
    const auto antwort = prozess_->lesen(sizeof(std::int32_t));
    std::memcpy(&dim_, antwort.data(), sizeof dim_);
    // The size decides how many bytes every answer has; a wrong one would misread the whole stream.
    if (dim_ < 1 || dim_ > kHoechstDim) throw EinbetterFehler(dim_);
}

StimmenEinbetter::~StimmenEinbetter() {
    if (prozess_) prozess_->schliessen();
}

void StimmenEinbetter::schreiben(const void* daten, std::size_t bytes) {
    try {
        prozess_->schreiben({static_cast<const std::uint8_t*>(daten), bytes});
    } catch (const std::system_error& fehler) {
        if (fehler.code() != std::errc::broken_pipe) throw;
        // The helper has gone: what it said on its way out explains more than the broken pipe.
        prozess_->lesen(1);
        throw;
    }
}

std::vector<Einbettung> StimmenEinbetter::einbetten(const std::vector<Zeitbereich>& bereiche) {
    std::vector<Einbettung> ergebnis;
    ergebnis.reserve(bereiche.size());
    const std::size_t d = static_cast<std::size_t>(dim_);
    std::vector<double> anfrage;
    for (std::size_t ab = 0; ab < bereiche.size(); ab += kStapel) {
        const std::size_t n = std::min(kStapel, bereiche.size() - ab);
        anfrage.clear();
        for (std::size_t i = ab; i < ab + n; ++i) {
            anfrage.push_back(bereiche[i].start);
            anfrage.push_back(bereiche[i].ende);
        }
        schreiben(anfrage.data(), anfrage.size() * sizeof(double));
        for (std::size_t i = 0; i < n; ++i) {
            const auto bytes = prozess_->lesen(d * sizeof(float));
            Einbettung e(d);
            std::memcpy(e.data(), bytes.data(), d * sizeof(float));
            normieren(e);
            ergebnis.push_back(std::move(e));
        }
    }
    return ergebnis;
}

}  // namespace quendira
