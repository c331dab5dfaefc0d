#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quendira {

// How far a recording's audio has reached the disk.
struct Speicherstand {
    std::optional<int> fehlernummer;  // errno of a write that still fails; absent once writes go through
    std::int64_t imSpeicher = 0;      // closed chunks held in memory until the disk takes them
    std::int64_t verloren = 0;        // chunks given up because the memory for them ran out

    bool gut() const { return !fehlernummer && imSpeicher == 0 && verloren == 0; }
    bool platzFehlt() const;  // the disk is full or the quota used up
    bool operator==(const Speicherstand&) const = default;

    // For the user, in German; empty when all is well. `ursache` is the cause alone ("Kein Platz
    // mehr auf dem Datenträger"), `kurz` the few words that fit the recording bar.
    std::string meldung() const;
    std::string ursache() const;
    std::string kurz() const;
    // The record's error: what failed and what became of the audio; names the disk.
    std::string aufnahmeFehler() const;
};

// What of one recording has not reached the disk. Its two chunk writers report every failed and
// every successful write, each for its own place ("<spur>" for chunks, "journal-<spur>", and
// "aufnahme" for the record), on their own threads; the model reads it from any thread.
class Speicherlage {
public:
    void fehlgeschlagen(const std::string& stelle, int fehlernummer);
    void gelungen(const std::string& stelle);
    void imSpeicher(const std::string& spur, std::int64_t anzahl);
    void verloren();  // one chunk more given up

    Speicherstand stand() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> fehler_;
    std::map<std::string, std::int64_t> imSpeicher_;
    std::int64_t verloren_ = 0;
};

}  // namespace quendira
