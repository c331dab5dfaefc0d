#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/Ablage.h"
#include "kit/SerielleSchlange.h"
#include "kit/Tresor.h"
#include "kit/erfassung/AacKodierer.h"
#include "kit/erfassung/Journal.h"
#include "kit/erfassung/Speicherlage.h"
#include "kit/erfassung/Spur.h"
#include "kit/erfassung/TonPuffer.h"

namespace quendira {

// Cuts one track's continuous 48 kHz audio into chunks of exactly 30 s (the last one of a
// recording is shorter), encodes it a second at a time (the audio comes in pieces of about
// 100 ms; the encoder costs noticeably less when it runs ten times as long, ten times as
// rarely, and the journal takes the packets once a second anyway), journals its packets then,
// and on closing assembles the m4a, seals and stores it as the chunk file, notes its hash in the
// record and announces it. Driven only from the recorder's queue; takes no lock.
// A chunk that the disk does not take stays in memory (besides its journal, if that could be
// written) and is stored again about once a second of audio, so that it lands as soon as the disk
// has room; each failed and successful write goes to the recording's `Speicherlage`.
class StueckSchreiber {
public:
    using BeiStueck = std::function<void(const StueckId&)>;
    static constexpr std::uint32_t proStueckStandard = 1440000;
    // Encoded audio of closed chunks held in memory while the disk refuses it: over an hour of
    // the system track. A chunk beyond it is given up (its journal stays, if it has one).
    static constexpr std::size_t speicherGrenzeStandard = std::size_t(64) << 20;

    StueckSchreiber(Spur spur, std::string aufnahmeId, Tresor tresor, Ablage& ablage, BeiStueck beiStueck,
                    std::int64_t ersteSeq, std::uint32_t proStueck = proStueckStandard,
                    std::shared_ptr<Speicherlage> lage = nullptr,
                    std::size_t speicherGrenze = speicherGrenzeStandard);
    ~StueckSchreiber();  // waits for the store notes still under way; the open chunk's journal stays

    StueckSchreiber(const StueckSchreiber&) = delete;
    StueckSchreiber& operator=(const StueckSchreiber&) = delete;

    // In the track format. Encoded once a second of audio has come, at a chunk's end, or when
    // the chunk is saved or closed.
    void schreibe(const TonPuffer& puffer);
    void stille(std::int64_t frames);
    void schliessen();  // closes and stores the open chunk, if there is one
    // Journals the packets not journalled yet, with the frames written so far (the writer does
    // it by itself about once a second; the recorder also does it when the audio stops coming).
    void sichern();
    // Drops the open chunk and deletes its journal: for a recording that never started.
    void verwerfen();

    // Tries once more to store the chunks whose storing failed, in their order, up to the first
    // that fails again; those keep their journal for the rescue. `melden` logs that failure (the
    // stop's attempt); the writer's own retries while recording stay quiet.
    void nachholen(bool melden = true);

    Spur spur() const { return spur_; }
    const TonFormat& format() const { return format_; }
    std::int64_t geschrieben() const { return geschrieben_ + vorratFrames_; }
    std::int64_t seq() const { return seq_; }
    const std::map<std::string, std::string>& hashes() const { return hashes_; }
    bool offen() const { return kodierer_ != nullptr || vorratFrames_ > 0; }
    std::uint32_t imStueck() const { return imStueck_ + vorratFrames_; }
    std::size_t ungesichert() const { return ungesichert_.size(); }
    std::size_t nachzuholen() const { return nachzuholen_.size(); }

private:
    struct Fertig {  // a closed chunk, ready to be stored
        std::int64_t seq;
        std::uint32_t kanaele;
        std::vector<std::uint8_t> cookie;
        std::int64_t vorlauf;
        std::vector<Paket> pakete;
        std::int64_t gueltig;
        std::optional<std::filesystem::path> journal;
        std::int64_t anfang = 0;     // the chunk's first frame in the track
        std::int64_t gesichert = 0;  // of its frames, those its journal holds safely
    };

    void kodieren(const TonPuffer& puffer);
    void vorratKodieren();  // what waits to be encoded
    void sichernOhneVorrat();
    void oeffnen();
    void journalAnlegen();
    bool ablegen(Fertig& fertig, double anfang, bool nachgeholt, bool melden);
    void behalten(Fertig fertig);
    void speicherMelden();
    void syncPruefen();
    bool journalSicher() const;

    Spur spur_;
    TonFormat format_;
    std::string aufnahmeId_;
    Tresor tresor_;
    Ablage& ablage_;
    BeiStueck beiStueck_;
    std::uint32_t proStueck_;
    std::int64_t seq_;
    std::int64_t geschrieben_ = 0;
    std::map<std::string, std::string> hashes_;
    std::uint32_t imStueck_ = 0;
    std::unique_ptr<AacKodierer> kodierer_;
    TonPuffer vorrat_;  // audio not encoded yet, at most a second and never past the chunk's end
    std::uint32_t vorratFrames_ = 0;
    std::unique_ptr<Journal> journal_;
    std::vector<Paket> pakete_;
    std::vector<Paket> ungesichert_;
    std::uint32_t seitSicherung_ = 0;
    bool journalFehlerGemeldet_ = false;
    std::int64_t stueckAnfang_ = 0;           // the open chunk's first frame in the track
    std::uint32_t journalFrames_ = 0;         // frames of the open chunk in its journal, as far as it is safe
    bool journalGanz_ = false;                // the journal took the last record (and was not refused a sync)
    bool syncGemeldet_ = false;               // the open journal's failed sync has been logged
    std::optional<std::int64_t> verlorenAb_;  // first frame of audio given up for good
    std::int64_t verlorenFrames_ = 0;
    std::vector<Fertig> nachzuholen_;
    std::size_t nachzuholenBytes_ = 0;
    std::shared_ptr<Speicherlage> lage_;
    std::size_t speicherGrenze_;
    std::unique_ptr<SerielleSchlange> vermerke_;  // the store notes, apart from the recorder's queue
};

}  // namespace quendira
