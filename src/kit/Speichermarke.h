#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kit/Deskriptor.h"

namespace quendira {

// A small file in a recording's folder that says, across the end of the process, what of the
// recording's audio never reached the disk. It is made with its room reserved when the recording
// starts, while the disk takes files, and from then on only overwritten in place, so it can still
// be written when the disk is full (when the record itself no longer can). The next start reads
// it: whether the recording was stopped or the program ended during it, and from where on the
// audio is missing. It is removed once the recording's record is closed with all its audio.
class Speichermarke {
public:
    struct Stand {
        bool beendet = false;              // the recording was stopped, the program did not crash in it
        std::optional<std::int64_t> abMs;  // audio from here on (recorder time) only in memory, or lost
        std::optional<int> fehlernummer;   // what the disk said
        bool operator==(const Stand&) const = default;
    };

    static std::filesystem::path datei(const std::filesystem::path& aufnahmeOrdner);

    // Creates the file with its room and the state of a running recording; throws DateiFehler.
    explicit Speichermarke(const std::filesystem::path& aufnahmeOrdner);

    // In place and synced; false when the disk refused even that.
    bool schreiben(const Stand& stand);

    // None when there is no marker, or it does not read.
    static std::optional<Stand> lesen(const std::filesystem::path& aufnahmeOrdner);
    static void entfernen(const std::filesystem::path& aufnahmeOrdner);

    // For the record: "Datenträger war voll, ab 0:07 fehlt der Ton" (`abMs` already on the record's
    // timeline); empty without `abMs`.
    static std::string text(const Stand& stand, std::int64_t abMs);

private:
    Deskriptor fd_;
};

}  // namespace quendira
