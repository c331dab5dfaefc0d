#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/Tresor.h"
#include "kit/erfassung/AacKodierer.h"

namespace quendira {

// The crash journal of one open chunk: a file in "offen" under the data root into which the
// chunk writer appends the AAC packets of the chunk about once per second of audio, so that a
// crash or a power cut loses at most about a second. The file is a plain sequence of records,
// each a 4-byte big-endian length and a sealed box; the associated data of record n is
// "<id>/<spur>/<seq>/journal/<n>". Record 0 holds channels, priming and cookie; every later
// record the chunk's frame count so far and the packets since the record before.
// Each record is handed to the disk (fdatasync) on a background thread right after it is
// written, so that the recorder's queue never waits for the disk; a sync that fails is kept
// for the writer to learn of (`syncFehler`).
class Journal {
public:
    // Creates the folder (0700) and the file (0600) and writes record 0. Throws DateiFehler or
    // TresorFehler; without a thrown error the journal exists on disk.
    Journal(const std::filesystem::path& wurzel, const std::string& aufnahme, const std::string& spur,
            std::int64_t seq, const Tresor& tresor, const AacKodierer& kodierer);
    Journal(const std::filesystem::path& wurzel, const std::string& aufnahme, const std::string& spur,
            std::int64_t seq, const Tresor& tresor, std::uint32_t kanaele, std::int64_t vorlauf,
            const std::vector<std::uint8_t>& cookie);
    ~Journal();  // closes the file and leaves it on disk

    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // One record: the frames in the chunk so far and the packets not yet journalled. Throws;
    // a failed record leaves the file as it was before, so the next attempt appends cleanly.
    void anhaengen(std::int64_t frames, const std::vector<Paket>& pakete);

    // The errno of the first disk sync of this journal (its records or its name in the folder)
    // that failed, once the background thread has seen it; none while all went to the disk.
    std::optional<int> syncFehler() const;

    // Closes and deletes the file once the chunk is stored; never fails.
    void entfernen() noexcept;

    const std::filesystem::path& pfad() const { return pfad_; }

    struct Inhalt {
        std::uint32_t kanaele = 0;
        std::int64_t vorlauf = 0;
        std::vector<std::uint8_t> cookie;
        std::vector<Paket> pakete;
        std::int64_t frames = 0;                 // of the last readable record
        std::int64_t eintraege = 0;              // records read, record 0 included
        std::optional<std::int64_t> unlesbarAb;  // first damaged record, absent after a clean end
    };
    // Everything up to the first damage; nothing when record 0 is missing or damaged.
    static std::optional<Inhalt> lesen(const std::filesystem::path& datei, const std::string& aufnahme,
                                       const std::string& spur, std::int64_t seq, const Tresor& tresor);

    static std::filesystem::path ordner(const std::filesystem::path& wurzel);  // "<wurzel>/offen"
    static std::string dateiname(const std::string& aufnahme, const std::string& spur, std::int64_t seq);

    // Waits until every disk sync handed off so far has been done; true when it got there.
    static bool sicherungenAbwarten(std::chrono::milliseconds hoechstens);
    // Time spent inside fdatasync/fsync so far, over all journals: waits, not computing.
    static std::chrono::nanoseconds sicherungsDauer();

private:
    void eintrag(const Daten& klar);

    std::filesystem::path pfad_;
    Tresor tresor_;
    std::string zusatz_;
    struct Griff;
    std::shared_ptr<Griff> griff_;
    std::int64_t nummer_ = 0;
};

}  // namespace quendira
