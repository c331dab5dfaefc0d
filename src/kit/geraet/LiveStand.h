#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/erfassung/Spur.h"

namespace quendira {

// What the live transcript reports to the rest of the program. The engine keeps one `LiveStand`
// behind its lock; the model copies it whenever `fassung` moved. All plain values.

// One line. `id` is the track, "-" and a number counted over the whole live transcript, so a
// provisional line made again by the next run has a new id. Times are milliseconds on the
// track's own clock (48 frames at 48 kHz, 16 samples at 16 kHz).
struct LiveZeile {
    std::string id;
    Spur spur = Spur::system;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;
    bool vorlaeufig = false;  // the newest line of a track, which the next run replaces
    bool echo = false;        // a microphone line repeating the system track

    bool operator==(const LiveZeile&) const = default;
};

// The state: downloading models (bytes so far and in all), failed (why), starting, running,
// or suspended while this computer transcribes a recording.
struct LiveZustand {
    struct ModelleLaden {
        std::int64_t geladen = 0;
        std::int64_t gesamt = 0;
        bool operator==(const ModelleLaden&) const = default;
    };
    struct Fehler {
        std::string text;
        bool operator==(const Fehler&) const = default;
    };
    struct Startet {
        bool operator==(const Startet&) const = default;
    };
    struct Laeuft {
        bool operator==(const Laeuft&) const = default;
    };
    struct Ausgesetzt {
        bool operator==(const Ausgesetzt&) const = default;
    };

    std::variant<ModelleLaden, Fehler, Startet, Laeuft, Ausgesetzt> fall = Startet{};

    template <typename T>
    bool ist() const {
        return std::holds_alternative<T>(fall);
    }
    bool operator==(const LiveZustand&) const = default;
};

struct LiveMessung {
    std::int64_t laeufe = 0;               // runs whose result was taken
    std::int64_t stillUebersprungen = 0;   // windows skipped as silent
    double tonSekunden = 0;                // window lengths of the runs
    double rechenSekunden = 0;             // wall-clock seconds in the runs
    double cpuSekunden = 0;                // user plus system seconds of the recogniser processes
    std::vector<double> verzoegerung;      // display delay of each line end that moved a track on
    std::vector<double> verzoegerungFest;  // the same for every committed line

    bool operator==(const LiveMessung&) const = default;

    // The sorted value at round(q * (n - 1)) (halves away from zero), no interpolation;
    // nothing for an empty list.
    static std::optional<double> quantil(std::vector<double> werte, double q);
    static std::optional<double> median(std::vector<double> werte) { return quantil(std::move(werte), 0.5); }

    // "Läufe 3 (1 still übersprungen), Ton 12.0 s, whisper ..." with numbers independent of
    // the locale and "-" for a quantile of no values.
    std::string zusammenfassung() const;
};

struct LiveStand {
    LiveZustand zustand;
    std::vector<LiveZeile> zeilen;  // committed and provisional, echo lines included
    LiveMessung messung;
    std::int64_t fassung = 0;   // raised by one with every published change
    bool mitWortliste = false;  // a prompt from the recording's word list is in use

    bool operator==(const LiveStand&) const = default;
};

}  // namespace quendira
