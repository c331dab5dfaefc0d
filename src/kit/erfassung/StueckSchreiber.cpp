#include "kit/erfassung/StueckSchreiber.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "kit/Protokoll.h"
#include "kit/erfassung/HostZeit.h"
#include "kit/erfassung/M4a.h"

namespace quendira {

namespace {

constexpr std::uint32_t sicherungsFrames = 48000;  // one journal record per second of audio

}  // namespace

StueckSchreiber::StueckSchreiber(Spur spur, std::string aufnahmeId, Tresor tresor, Ablage& ablage,
                                 BeiStueck beiStueck, std::int64_t ersteSeq, std::uint32_t proStueck)
    : spur_(spur),
      format_(spurFormat(kanaele(spur))),
      aufnahmeId_(std::move(aufnahmeId)),
      tresor_(std::move(tresor)),
      ablage_(ablage),
      beiStueck_(std::move(beiStueck)),
      proStueck_(proStueck),
      seq_(ersteSeq),
      vermerke_(std::make_unique<SerielleSchlange>("quendira.vermerk")) {}

StueckSchreiber::~StueckSchreiber() = default;

void StueckSchreiber::schreibe(const TonPuffer& puffer) {
    const std::uint32_t n = puffer.frames();
    std::uint32_t ab = 0;
    while (ab < n) {
        if (!kodierer_) {
            try {
                oeffnen();
            } catch (const std::exception& e) {
                Protokoll::schreibe("Spur " + std::string(text(spur_)) +
                                    ": Schreiben fehlgeschlagen: " + e.what());
                return;
            }
        }
        const std::uint32_t k = std::min(proStueck_ - imStueck_, n - ab);
        std::vector<Paket> neu;
        if (ab == 0 && k == n) {
            neu = kodierer_->ziehen(&puffer, false);
        } else {
            const TonPuffer stueck = puffer.ausschnitt(ab, k);
            neu = kodierer_->ziehen(&stueck, false);
        }
        for (Paket& p : neu) {
            ungesichert_.push_back(p);
            pakete_.push_back(std::move(p));
        }
        imStueck_ += k;
        seitSicherung_ += k;
        geschrieben_ += k;
        ab += k;
        if (imStueck_ >= proStueck_)
            schliessen();
        else if (seitSicherung_ >= sicherungsFrames)
            sichern();
    }
}

void StueckSchreiber::stille(std::int64_t frames) {
    while (frames > 0) {
        const auto k = std::uint32_t(std::min<std::int64_t>(frames, sicherungsFrames));
        schreibe(TonPuffer(format_, k));
        frames -= k;
    }
}

void StueckSchreiber::oeffnen() {
    kodierer_ = std::make_unique<AacKodierer>(format_);
    pakete_.clear();
    ungesichert_.clear();
    seitSicherung_ = 0;
    imStueck_ = 0;
    try {
        journal_ = std::make_unique<Journal>(ablage_.wurzel(), aufnahmeId_, std::string(text(spur_)), seq_,
                                             tresor_, *kodierer_);
    } catch (const std::exception& e) {
        journal_.reset();
        Protokoll::schreibe("Spur " + std::string(text(spur_)) + ": Journal für Stück " +
                            std::to_string(seq_) + " ließ sich nicht anlegen: " + e.what());
    }
}

void StueckSchreiber::sichern() {
    seitSicherung_ = 0;
    if (!journal_ || ungesichert_.empty()) return;
    try {
        journal_->anhaengen(imStueck_, ungesichert_);
        ungesichert_.clear();
    } catch (const std::exception& e) {
        if (!journalFehlerGemeldet_)
            Protokoll::schreibe("Spur " + std::string(text(spur_)) +
                                ": Journal schreiben fehlgeschlagen: " + e.what());
        journalFehlerGemeldet_ = true;
    }
}

void StueckSchreiber::schliessen() {
    if (!kodierer_) return;
    const double anfang = hostZeit();
    for (Paket& p : kodierer_->ziehen(nullptr, true)) {
        ungesichert_.push_back(p);
        pakete_.push_back(std::move(p));
    }
    Fertig fertig{
        seq_,      kodierer_->kanaele(), kodierer_->cookie(), kodierer_->vorlauf(), std::move(pakete_),
        imStueck_, std::nullopt};
    kodierer_.reset();
    if (journal_) fertig.journal = journal_->pfad();
    if (ablegen(fertig, anfang, false)) {
        if (journal_) journal_->entfernen();
    } else if (journal_) {
        // The chunk lives on in its journal: give the journal the chunk's last packets as well,
        // so that the rescue finds all of it if the retry at the stop fails too.
        try {
            if (!ungesichert_.empty()) journal_->anhaengen(imStueck_, ungesichert_);
        } catch (const std::exception&) {
            // The earlier records still hold everything up to the last save.
        }
        nachzuholen_.push_back(std::move(fertig));
    } else {
        nachzuholen_.push_back(std::move(fertig));
    }
    journal_.reset();
    pakete_.clear();
    ungesichert_.clear();
    ++seq_;
    imStueck_ = 0;
    seitSicherung_ = 0;
}

void StueckSchreiber::verwerfen() {
    if (journal_) journal_->entfernen();
    journal_.reset();
    kodierer_.reset();
    pakete_.clear();
    ungesichert_.clear();
    imStueck_ = 0;
    seitSicherung_ = 0;
}

bool StueckSchreiber::ablegen(Fertig& fertig, double anfang, bool nachgeholt) {
    const StueckId id{std::string(text(spur_)), fertig.seq};
    const std::string schluessel = id.schluessel();
    std::vector<std::uint8_t> m4a;
    std::string hash;
    try {
        m4a =
            M4a::zusammensetzen(fertig.kanaele, fertig.cookie, fertig.pakete, fertig.gueltig, fertig.vorlauf);
        hash = tresor_.legeAb(aufnahmeId_, id.spur, id.seq, m4a);
    } catch (const std::exception& e) {
        Protokoll::schreibe(
            "Stück " + schluessel +
            (nachgeholt ? " ließ sich auch beim Beenden nicht ablegen: " : " ließ sich nicht ablegen: ") +
            e.what());
        return false;
    }
    hashes_[schluessel] = hash;
    vermerke_->async([&ablage = ablage_, aufnahme = aufnahmeId_, id, hash] {
        ablage.stueckVermerken(aufnahme, id, hash);
    });
    Protokoll::schreibe(fmt::format("Stück {} abgelegt: {:.1f} s, {} Byte, {}, Abschluss {:.1f} ms",
                                    schluessel, double(fertig.gueltig) / 48000.0, m4a.size(),
                                    hash.substr(0, 12), (hostZeit() - anfang) * 1000.0));
    if (beiStueck_) beiStueck_(id);
    return true;
}

void StueckSchreiber::nachholen() {
    std::vector<Fertig> offen = std::move(nachzuholen_);
    nachzuholen_.clear();
    for (Fertig& fertig : offen) {
        if (ablegen(fertig, hostZeit(), true)) {
            if (fertig.journal) {
                std::error_code egal;
                std::filesystem::remove(*fertig.journal, egal);
            }
        } else {
            nachzuholen_.push_back(std::move(fertig));
        }
    }
}

}  // namespace quendira
