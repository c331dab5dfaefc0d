#pragma once

// Use:
//   Ablage& ablage = Ablage::geteilt();          // the program's store; Ablage(root) in tests
//   ablage.neu(aufnahme);                         // a recording's record, before its first chunk
//   ablage.stueckVermerken(id, stueck, hash);     // each sealed chunk, as the writer stores it
//   ablage.ausstehend(id); ablage.lies(...);      // what the upload still has to send
//   ablage.bestaetige(id, stueck);                // the service has it
//   ablage.aendere(id, ...); ablage.entfernen(id);

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/Aufnahme.h"
#include "kit/Daten.h"
#include "kit/Tresor.h"

namespace quendira {

// A chunk that could not be read or opened; the text names the chunk and the recording.
class AblageFehler : public std::runtime_error {
public:
    enum class Fall { lesen, oeffnen };
    AblageFehler(Fall fall, const std::string& beschreibung)
        : std::runtime_error(beschreibung), fall_(fall) {}
    Fall fall() const { return fall_; }

private:
    Fall fall_;
};

// Keeps the records of all recordings and the folder of each one under "<root>/aufnahmen/<id>".
// Records are read from disk once, held in memory and written through on every change; a chunk's
// state lives in its file name (".enc" still to upload, ".enc.behalten" confirmed and kept for the
// transcription on this computer, ".enc.konflikt" set aside), so pending chunks are found by
// listing a folder. Operations run one at a time; callers get copies of records.
class Ablage {
public:
    explicit Ablage(std::filesystem::path wurzel);  // tests: a fresh root each
    static Ablage& geteilt();                       // the program's store on Ablageort::wurzel()

    Ablage(const Ablage&) = delete;
    Ablage& operator=(const Ablage&) = delete;

    std::vector<Aufnahme> alle();  // newest start first
    std::optional<Aufnahme> hole(const std::string& id);
    // Replaces a record with the same id. Throws DateiFehler when the record's file cannot be
    // written; the store then does not keep it, so no recording starts without its record.
    void neu(const Aufnahme& aufnahme);

    // Runs `aenderung` on a copy of the record and saves it; does nothing for an unknown id.
    // The callback runs inside the store and must not call it.
    void aendere(const std::string& id, const std::function<void(Aufnahme&)>& aenderung);

    // Gives the errno when the record's file could not be written (it stays changed in memory
    // and its next save writes all of it).
    std::optional<int> stueckVermerken(const std::string& id, const StueckId& stueck,
                                       const std::string& hash);
    // The errno of the record's last failed save, absent when its file holds what the store holds.
    std::optional<int> sicherungsFehler(const std::string& id);

    std::vector<StueckId> ausstehend(const std::string& id);  // chunks still to upload, in order
    // Pending chunks of every record whose audio may go up, that is not deleted on the service and
    // whose owner (its account, else `aktiv`) is among `konten`.
    std::int64_t ausstehendGesamt(const std::set<std::string>& konten,
                                  const std::optional<std::string>& aktiv);

    // The plain chunks of one track, pending and kept ones, in chunk order. Throws AblageFehler.
    std::vector<Daten> stuecke(const std::string& id, const std::string& spur, const Tresor& tresor);
    // A chunk still to upload; does not wait for the other operations. Throws AblageFehler.
    Daten lies(const std::string& id, const StueckId& stueck, const Tresor& tresor);

    // Sealed side files "<name>.enc" ("transkript", "zwischen-<spur>"). Writing needs the folder
    // to exist and throws DateiFehler or TresorFehler; reading gives absent on any failure.
    void geheimSchreiben(const std::string& id, const std::string& name, const Daten& klar,
                         const Tresor& tresor);
    std::optional<Daten> geheimLesen(const std::string& id, const std::string& name, const Tresor& tresor);

    // After the service confirmed a chunk: kept for the transcription on this computer while that
    // is still to come, else deleted; the chunk key is added to `bestaetigt` once.
    void bestaetige(const std::string& id, const StueckId& stueck);
    // The same for several chunks, in their order, with one save of the record for all of them.
    // With `sichern` false the keys only enter the cached record and reach its file with the
    // record's next save, so that an upload need not rewrite the record once per chunk. A key
    // missing from the file after a crash loses nothing: the chunk's file is gone or kept
    // already, and its hash stands in `hashes` since it was noted.
    void bestaetige(const std::string& id, const std::vector<StueckId>& stuecke, bool sichern = true);
    // After a conflict with the service, or for a chunk that no longer opens: the file is kept
    // beside the others as ".enc.konflikt". False when it could not be moved.
    bool beiseite(const std::string& id, const StueckId& stueck);
    // The same as a copy: the chunk stays pending until something takes its place. False when
    // the copy could not be written.
    bool beiseiteKopieren(const std::string& id, const StueckId& stueck);
    // A kept chunk that the service reports missing goes back to the chunks still to upload;
    // false when no kept file of it exists.
    bool wiederAusstehend(const std::string& id, const StueckId& stueck);

    void geraetAufraeumen(const std::string& id);  // kept chunks, cache and transcript
    void tonLoeschen(const std::string& id);       // every chunk and side file, not the set-aside ones
    void entfernen(const std::string& id);         // the record and its whole folder

    // At start-up: closes the records left open by a program that ended while recording, hashing
    // the chunks they did not know yet when the key is there.
    void verwaisteAbschliessen(const std::optional<std::string>& ausser, const std::optional<Tresor>& tresor);

    const std::filesystem::path& wurzel() const { return wurzel_; }
    std::filesystem::path ordner(const std::string& id) const;

private:
    void laden();
    std::optional<int> sichern(const Aufnahme& aufnahme);  // the errno when the file was not written
    std::vector<StueckId> ausstehendOhneSperre(const std::string& id) const;
    Daten stueckOeffnen(const std::string& id, const StueckId& stueck, const std::filesystem::path& datei,
                        const Tresor& tresor) const;
    std::vector<std::string> eintraege(const std::string& id) const;

    std::mutex mutex_;
    std::filesystem::path wurzel_;
    std::map<std::string, Aufnahme> cache_;
    std::map<std::string, int> ungesichert_;  // records whose file is behind, with the errno
    bool geladen_ = false;
};

}  // namespace quendira
