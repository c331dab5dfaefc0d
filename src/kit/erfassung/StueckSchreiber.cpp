/*
 * Collects incoming audio in `vorrat_`, encodes it by the second and keeps the packets twice: in
 * `pakete_` for the whole chunk and in `ungesichert_` until the journal has them. A chunk opens
 * with the first audio encoded and closes when it is full or on `schliessen`, which hands it to
 * `ablegen`; what the disk refuses goes to `behalten` and comes back through `nachholen`.
 * `sichernOhneVorrat` is the regular beat that drives journal, retries and disk check. Steps that
 * change what is safe end in `speicherMelden`, which reports totals, not differences.
 */
#include "kit/erfassung/StueckSchreiber.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "kit/Ablageort.h"
#include "kit/Datei.h"
#include "kit/Protokoll.h"
#include "kit/erfassung/HostZeit.h"
#include "kit/erfassung/M4a.h"

namespace quendira {

namespace {

constexpr std::uint32_t sicherungsFrames = 48000;  // one journal record per second of audio

// The errno of a failed write; other failures (encoder, cipher) are no matter of the disk.
std::optional<int> fehlernummer(const std::exception& fehler) {
    if (const auto* datei = dynamic_cast<const DateiFehler*>(&fehler)) return datei->fehlernummer();
    return std::nullopt;
}

std::size_t bytes(const std::vector<Paket>& pakete) {
    std::size_t n = 0;
    for (const Paket& p : pakete) n += p.size();
    return n;
}

}  // namespace

// Without a `lage` the writer makes its own, so no method has to test the pointer. `proStueck`
// must be above 0, because `kodieren` advances by at most the room left in a chunk.
StueckSchreiber::StueckSchreiber(Spur spur, std::string aufnahmeId, Tresor tresor, Ablage& ablage,
                                 BeiStueck beiStueck, std::int64_t ersteSeq, std::uint32_t proStueck,
                                 std::shared_ptr<Speicherlage> lage, std::size_t speicherGrenze)
    : spur_(spur),
      format_(spurFormat(kanaele(spur))),
      aufnahmeId_(std::move(aufnahmeId)),
      tresor_(std::move(tresor)),
      ablage_(ablage),
      beiStueck_(std::move(beiStueck)),
      proStueck_(proStueck),
      seq_(ersteSeq),
      lage_(lage ? std::move(lage) : std::make_shared<Speicherlage>()),
      speicherGrenze_(speicherGrenze),
      vermerke_(std::make_unique<SerielleSchlange>("quendira.vermerk")) {}

// `vermerke_` is the last member and so is destroyed first. Its tasks hold a reference to the
// `Ablage`, which therefore has to outlive the writer.
StueckSchreiber::~StueckSchreiber() = default;

void StueckSchreiber::schreibe(const TonPuffer& puffer) {
    if (puffer.format().kanaele != format_.kanaele || puffer.format().verschraenkt) {
        kodieren(puffer);  // the encoder refuses it with its own log line
        return;
    }
    const std::uint32_t n = puffer.frames();
    std::uint32_t ab = 0;
    while (ab < n) {
        // `frames()` is the size of the room here; how much of it is filled stands in
        // `vorratFrames_`.
        if (vorrat_.frames() == 0) vorrat_ = TonPuffer::ungefuellt(format_, sicherungsFrames);
        // The room ends at the full second or at the chunk's end, whichever comes first. With
        // 1410000 frames encoded and 20000 waiting, 28000 would fill the second but only 10000
        // remain up to 1440000, so 10000 are taken. The inner `min` keeps the unsigned difference
        // from wrapping.
        const std::uint32_t platz = std::min(sicherungsFrames - vorratFrames_,
                                             proStueck_ - std::min(proStueck_, imStueck_ + vorratFrames_));
        if (platz == 0) {  // no room left where there always is: encode the rest as it is
            vorratKodieren();
            kodieren(puffer.ausschnitt(ab, n - ab));
            return;
        }
        const std::uint32_t k = std::min(platz, n - ab);
        for (std::uint32_t c = 0; c < format_.kanaele; ++c)
            std::memcpy(vorrat_.kanal(c) + vorratFrames_, puffer.kanal(c) + ab,
                        std::size_t(k) * sizeof(float));
        vorratFrames_ += k;
        ab += k;
        if (vorratFrames_ == sicherungsFrames || imStueck_ + vorratFrames_ >= proStueck_) vorratKodieren();
    }
}

void StueckSchreiber::vorratKodieren() {
    if (vorratFrames_ == 0) return;
    // The audio is taken out and the count set to 0 before encoding, because `kodieren` may close
    // the chunk and `schliessen` calls this method again. That inner call must find nothing
    // waiting, or the same audio would be encoded twice.
    TonPuffer puffer = std::move(vorrat_);
    puffer.setzeFrames(std::exchange(vorratFrames_, 0));
    kodieren(puffer);
    puffer.setzeFrames(sicherungsFrames);
    vorrat_ = std::move(puffer);  // the same room for the next second
}

void StueckSchreiber::kodieren(const TonPuffer& puffer) {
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
        // At least 1, since a chunk that reaches `proStueck_` is closed at once. If 1400000 of
        // 1440000 frames are in and 48000 come, 40000 finish this chunk and the next turn opens a
        // new one for the other 8000.
        const std::uint32_t k = std::min(proStueck_ - imStueck_, n - ab);
        std::vector<Paket> neu;
        // A buffer that fits whole goes to the encoder without a copy.
        if (ab == 0 && k == n) {
            neu = kodierer_->ziehen(&puffer, false);
        } else {
            const TonPuffer stueck = puffer.ausschnitt(ab, k);
            neu = kodierer_->ziehen(&stueck, false);
        }
        for (Paket& p : neu) {
            // Copy first, move second: the other way round the journal would get an emptied
            // packet.
            ungesichert_.push_back(p);
            pakete_.push_back(std::move(p));
        }
        imStueck_ += k;
        seitSicherung_ += k;
        geschrieben_ += k;
        ab += k;
        // A chunk that closes needs no save before it, as `schliessen` stores it or completes its
        // journal.
        if (imStueck_ >= proStueck_)
            schliessen();
        else if (seitSicherung_ >= sicherungsFrames)
            sichernOhneVorrat();
    }
}

// Goes through `schreibe` in pieces of at most a second, so a long gap needs no large buffer:
// 120000 frames become 48000, 48000 and 24000. Zero or less writes nothing.
void StueckSchreiber::stille(std::int64_t frames) {
    while (frames > 0) {
        const auto k = std::uint32_t(std::min<std::int64_t>(frames, sicherungsFrames));
        schreibe(TonPuffer(format_, k));
        frames -= k;
    }
}

void StueckSchreiber::oeffnen() {
    // Comes first: the journal is made from the encoder, and if this throws, the state of the
    // writer is untouched and no chunk counts as open.
    kodierer_ = std::make_unique<AacKodierer>(format_);
    pakete_.clear();
    ungesichert_.clear();
    seitSicherung_ = 0;
    imStueck_ = 0;
    stueckAnfang_ = geschrieben_;
    journalFrames_ = 0;
    journalGanz_ = false;
    syncGemeldet_ = false;
    // A chunk without a journal is still recorded; `sichernOhneVorrat` tries to make the journal
    // later.
    try {
        journalAnlegen();
    } catch (const std::exception& e) {
        Protokoll::schreibe("Spur " + std::string(text(spur_)) + ": Journal für Stück " +
                            std::to_string(seq_) + " ließ sich nicht anlegen: " + e.what());
    }
    speicherMelden();
}

// Throws what the journal throws and leaves `journal_` absent then.
void StueckSchreiber::journalAnlegen() {
    const std::string stelle = "journal-" + std::string(text(spur_));
    try {
        journal_ = std::make_unique<Journal>(ablage_.wurzel(), aufnahmeId_, std::string(text(spur_)), seq_,
                                             tresor_, *kodierer_);
        journalGanz_ = true;
        lage_->gelungen(stelle);
    } catch (const std::exception& e) {
        journal_.reset();
        if (auto nummer = fehlernummer(e)) lage_->fehlgeschlagen(stelle, *nummer);
        throw;
    }
}

void StueckSchreiber::sichern() {
    vorratKodieren();
    sichernOhneVorrat();
}

void StueckSchreiber::sichernOhneVorrat() {
    seitSicherung_ = 0;
    // A data root whose disk went away is told at once, not only when the chunk closes: the
    // open journal still writes to the detached disk, the next files could not.
    if (Ablageort::erreichbar(ablage_.wurzel()))
        lage_->gelungen("wurzel");
    else
        lage_->fehlgeschlagen("wurzel", ENODEV);
    // About once a second of audio: a disk that refused chunks may take them by now.
    if (!nachzuholen_.empty()) nachholen(false);
    if (kodierer_ && !journal_) {
        // A journal made late holds everything of the chunk so far.
        try {
            journalAnlegen();
            ungesichert_ = pakete_;
        } catch (const std::exception&) {
            // Told at the chunk's opening; the next second tries again.
        }
    }
    if (journal_ && !ungesichert_.empty()) {
        const std::string stelle = "journal-" + std::string(text(spur_));
        try {
            // The frame count is the chunk's total so far, not the increase. If this throws,
            // `ungesichert_` keeps its packets and the next attempt brings them along with the
            // newer ones.
            journal_->anhaengen(imStueck_, ungesichert_);
            ungesichert_.clear();
            journalFrames_ = imStueck_;
            journalGanz_ = true;
            lage_->gelungen(stelle);
        } catch (const std::exception& e) {
            journalGanz_ = false;
            if (auto nummer = fehlernummer(e)) lage_->fehlgeschlagen(stelle, *nummer);
            // Logged once in the writer's life, as the flag is not reset; `lage_` hears of each
            // failure.
            if (!journalFehlerGemeldet_)
                Protokoll::schreibe("Spur " + std::string(text(spur_)) +
                                    ": Journal schreiben fehlgeschlagen: " + e.what());
            journalFehlerGemeldet_ = true;
        }
    }
    // Has to follow the append, which marks the journal as whole; a refused sync takes that back.
    syncPruefen();
    speicherMelden();
}

// A journal whose sync the disk refused holds nothing safely: a power cut may take all of it.
void StueckSchreiber::syncPruefen() {
    if (!journal_) return;
    const auto fehler = journal_->syncFehler();
    if (!fehler) return;
    journalGanz_ = false;
    // Counts all frames of the open chunk as unsaved, including those appended earlier.
    journalFrames_ = 0;
    lage_->fehlgeschlagen("sync-" + std::string(text(spur_)), *fehler);
    if (syncGemeldet_) return;
    syncGemeldet_ = true;
    Protokoll::schreibe("Spur " + std::string(text(spur_)) + ": Journal für Stück " + std::to_string(seq_) +
                        " nicht auf dem Datenträger gesichert: " + Datei::grundText(*fehler));
}

bool StueckSchreiber::journalSicher() const {
    return journal_ && journalGanz_ && !journal_->syncFehler();
}

void StueckSchreiber::schliessen() {
    // Audio shorter than a second may not have opened a chunk yet: 20000 waiting frames open one
    // here and are then stored as a chunk of 20000 frames.
    vorratKodieren();
    if (!kodierer_) return;
    const double anfang = hostZeit();
    // Draws out what the encoder still holds. The packets go into both lists, since the journal
    // needs them too if storing fails.
    for (Paket& p : kodierer_->ziehen(nullptr, true)) {
        ungesichert_.push_back(p);
        pakete_.push_back(std::move(p));
    }
    // Takes everything needed from the encoder before it is reset. `gesichert` stays 0 until
    // storing has failed and the journal's share is known.
    Fertig fertig{seq_,
                  kodierer_->kanaele(),
                  kodierer_->cookie(),
                  kodierer_->vorlauf(),
                  std::move(pakete_),
                  imStueck_,
                  std::nullopt,
                  stueckAnfang_,
                  0};
    kodierer_.reset();
    if (journal_) fertig.journal = journal_->pfad();
    // Older chunks get their try first. If they fail again, this one is tried all the same.
    if (!nachzuholen_.empty()) nachholen(false);
    if (ablegen(fertig, anfang, false, true)) {
        // Only after the chunk is stored; deleted earlier, a crash in between would take the audio
        // with it.
        if (journal_) journal_->entfernen();
        // Stored whole and synced: what the journal's sync did not take is safe now.
        lage_->gelungen("sync-" + std::string(text(spur_)));
    } else {
        if (journal_) {
            // The chunk lives on in its journal: give the journal the chunk's last packets as
            // well, so that the rescue finds all of it if the process ends before the disk
            // takes the chunk.
            try {
                if (!ungesichert_.empty()) journal_->anhaengen(imStueck_, ungesichert_);
                journalGanz_ = true;
                journalFrames_ = imStueck_;
            } catch (const std::exception&) {
                // The earlier records still hold everything up to the last save.
            }
            syncPruefen();
        }
        // `journalFrames_` is final only now, after the last append and the sync check. If a full
        // chunk's last append failed at 1392000 of 1440000 frames, 48000 count as held by memory
        // alone.
        fertig.gesichert = journal_ ? journalFrames_ : 0;
        behalten(std::move(fertig));
    }
    journal_.reset();
    pakete_.clear();
    ungesichert_.clear();
    // Moves on even if storing failed, as the waiting chunk keeps its number for the later try.
    ++seq_;
    imStueck_ = 0;
    seitSicherung_ = 0;
    journalFrames_ = 0;
    journalGanz_ = false;
    speicherMelden();
}

void StueckSchreiber::verwerfen() {
    vorratFrames_ = 0;
    if (journal_) journal_->entfernen();
    journal_.reset();
    kodierer_.reset();
    pakete_.clear();
    ungesichert_.clear();
    imStueck_ = 0;
    seitSicherung_ = 0;
}

// Takes over a chunk that could not be stored, or gives it up if its packets would push the sum
// past `speicherGrenze_`; reaching the limit exactly is allowed.
void StueckSchreiber::behalten(Fertig fertig) {
    const std::size_t groesse = bytes(fertig.pakete);
    if (nachzuholenBytes_ + groesse > speicherGrenze_) {
        Protokoll::schreibe(fmt::format(
            "Stück {}/{} aufgegeben: der Arbeitsspeicher für ungespeicherten Ton "
            "ist voll ({} Byte){}",
            text(spur_), fertig.seq, nachzuholenBytes_, fertig.journal ? ", Journal bleibt" : ""));
        lage_->verloren();
        // Only the part missing from the journal counts as lost audio. A chunk starting at 2880000
        // with 1392000 of 1440000 frames saved is lost from 4272000 on, for 48000 frames.
        if (fertig.gesichert < fertig.gueltig) {
            const std::int64_t ab = fertig.anfang + fertig.gesichert;
            verlorenAb_ = verlorenAb_ ? std::min(*verlorenAb_, ab) : ab;
            verlorenFrames_ += fertig.gueltig - fertig.gesichert;
        }
        speicherMelden();
        return;
    }
    nachzuholenBytes_ += groesse;
    nachzuholen_.push_back(std::move(fertig));
    speicherMelden();
}

// What only memory holds, or what was given up, is what a quit or a crash would lose: the
// parts of waiting chunks their journals do not hold, and of the open chunk while its journal
// fails.
void StueckSchreiber::speicherMelden() {
    const std::string spur(text(spur_));
    lage_->imSpeicher(spur, std::int64_t(nachzuholen_.size()));
    std::optional<std::int64_t> ab = verlorenAb_;
    std::int64_t frames = verlorenFrames_;
    auto dazu = [&](std::int64_t von, std::int64_t anzahl) {
        if (anzahl <= 0) return;
        ab = ab ? std::min(*ab, von) : von;
        frames += anzahl;
    };
    // Example: a waiting chunk from 1440000 with none of its 1440000 frames saved, and an open one
    // from 2880000 with 96000 unsaved, give a start of 30000 ms and a length of 32000 ms.
    for (const Fertig& f : nachzuholen_) dazu(f.anfang + f.gesichert, f.gueltig - f.gesichert);
    if (kodierer_ && !journalSicher()) dazu(stueckAnfang_ + journalFrames_, imStueck_ - journalFrames_);
    // Multiplies before dividing, so that 24000 frames give 500 ms and not 0.
    auto ms = [](std::int64_t f) { return f * 1000 / 48000; };
    lage_->ungesichert(spur, ab ? std::optional(ms(*ab)) : std::nullopt, ms(frames));
}

// Returns false on any failure, but only file errors reach `lage_`. The caller keeps `fertig` and
// decides what becomes of its journal.
bool StueckSchreiber::ablegen(Fertig& fertig, double anfang, bool nachgeholt, bool melden) {
    const StueckId id{std::string(text(spur_)), fertig.seq};
    const std::string schluessel = id.schluessel();
    std::vector<std::uint8_t> m4a;
    std::string hash;
    try {
        m4a =
            M4a::zusammensetzen(fertig.kanaele, fertig.cookie, fertig.pakete, fertig.gueltig, fertig.vorlauf);
        hash = tresor_.legeAb(aufnahmeId_, id.spur, id.seq, m4a);
    } catch (const std::exception& e) {
        if (auto nummer = fehlernummer(e)) lage_->fehlgeschlagen(id.spur, *nummer);
        if (melden)
            Protokoll::schreibe(
                "Stück " + schluessel +
                (nachgeholt ? " ließ sich auch beim Beenden nicht ablegen: " : " ließ sich nicht ablegen: ") +
                e.what());
        return false;
    }
    lage_->gelungen(id.spur);
    hashes_[schluessel] = hash;
    // Runs on its own queue so that noting the hash does not hold up the audio. The task gets
    // copies and shares `lage_`, and touches no member of the writer from that other thread.
    vermerke_->async([&ablage = ablage_, lage = lage_, aufnahme = aufnahmeId_, id, hash] {
        if (auto fehler = ablage.stueckVermerken(aufnahme, id, hash))
            lage->fehlgeschlagen("aufnahme", *fehler);
        else
            lage->gelungen("aufnahme");
    });
    Protokoll::schreibe(fmt::format("Stück {} abgelegt{}: {:.1f} s, {} Byte, {}, Abschluss {:.1f} ms",
                                    schluessel, nachgeholt ? " (nachgeholt)" : "",
                                    double(fertig.gueltig) / 48000.0, m4a.size(), hash.substr(0, 12),
                                    (hostZeit() - anfang) * 1000.0));
    // Called from within closing or retrying, while the writer's own state is still being updated
    // and possibly before the record has the note.
    if (beiStueck_) beiStueck_(id);
    return true;
}

void StueckSchreiber::nachholen(bool melden) {
    std::size_t fertig = 0;
    for (; fertig < nachzuholen_.size(); ++fertig) {
        Fertig& stueck = nachzuholen_[fertig];
        // Stops at the first failure: if the second of three chunks fails, only the first is
        // removed below and the others keep their order.
        if (!ablegen(stueck, hostZeit(), true, melden)) break;
        if (stueck.journal) {
            std::error_code egal;
            std::filesystem::remove(*stueck.journal, egal);
        }
        // Takes back exactly what `behalten` added, so the packets must still be there after
        // storing.
        nachzuholenBytes_ -= bytes(stueck.pakete);
    }
    nachzuholen_.erase(nachzuholen_.begin(), nachzuholen_.begin() + std::ptrdiff_t(fertig));
    // The place is shared by all journals of the track, so it is not cleared while the open
    // journal's sync is refused.
    if (fertig > 0 && (!journal_ || !journal_->syncFehler()))
        lage_->gelungen("sync-" + std::string(text(spur_)));
    speicherMelden();
}

}  // namespace quendira
