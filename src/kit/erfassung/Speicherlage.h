#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kit/Speichermarke.h"

namespace quendira {

// How far a recording's audio has reached the disk.
struct Speicherstand {
    std::optional<int> fehlernummer;  // errno of a write that still fails; absent once writes go through
    std::int64_t imSpeicher = 0;      // closed chunks held in memory until the disk takes them
    std::int64_t verloren = 0;        // chunks given up because the memory for them ran out
    // Audio that neither a chunk file nor a journal holds: from where on (recorder time, the
    // earliest of both tracks) and how much (the longer track). It is what quitting would lose.
    std::optional<std::int64_t> ungesichertAbMs;
    std::int64_t ungesichertMs = 0;
    std::string ordner;  // the data root, named to the user

    bool gut() const { return !fehlernummer && imSpeicher == 0 && verloren == 0 && !ungesichertAbMs; }
    bool platzFehlt() const;         // the disk is full or the quota used up
    bool datentraegerFehlt() const;  // the disk of the data root is gone
    bool operator==(const Speicherstand&) const = default;

    // For the user, in German; empty when all is well. `ursache` is the cause alone ("Kein Platz
    // mehr auf dem Datenträger (<Ordner>)"), `kurz` the few words that fit the recording bar.
    std::string meldung() const;
    std::string ursache() const;
    std::string kurz() const;
    // The record's error: what failed and what became of the audio; names the disk.
    std::string aufnahmeFehler() const;
};

// What of one recording has not reached the disk. Its two chunk writers report every failed and
// every successful write, each for its own place ("<spur>" for chunks, "journal-<spur>",
// "sync-<spur>" for a journal the disk did not sync, and "aufnahme" for the record), and the
// audio only memory holds, on their own threads; the model reads it from any thread. With a
// marker (`markeAnlegen`) every change of what would be lost is written to it at once.
class Speicherlage {
public:
    explicit Speicherlage(std::filesystem::path ordner = {});

    void fehlgeschlagen(const std::string& stelle, int fehlernummer);
    void gelungen(const std::string& stelle);
    void imSpeicher(const std::string& spur, std::int64_t anzahl);
    void verloren();  // one chunk more given up
    // The track's audio that only memory holds (or that was given up): from where, how much.
    void ungesichert(const std::string& spur, std::optional<std::int64_t> abMs, std::int64_t ms);

    // Makes the recording's marker in its folder; a failure is logged, the recording goes on.
    void markeAnlegen(const std::filesystem::path& aufnahmeOrdner);
    void beendet();  // the recording was stopped: what is lost now is not a crash's doing

    Speicherstand stand() const;

private:
    Speicherstand standOhneSperre() const;
    void markeNachziehen();

    mutable std::mutex mutex_;
    std::string ordner_;
    std::map<std::string, int> fehler_;
    std::map<std::string, std::int64_t> imSpeicher_;
    std::map<std::string, std::pair<std::optional<std::int64_t>, std::int64_t>> ungesichert_;
    std::int64_t verloren_ = 0;
    std::optional<int> letzterFehler_;  // the disk's last refusal, for the marker
    std::unique_ptr<Speichermarke> marke_;
    std::optional<Speichermarke::Stand> markeStand_;
    bool beendet_ = false;
};

}  // namespace quendira
