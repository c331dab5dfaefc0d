#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quendira {

using Zeitpunkt = std::chrono::system_clock::time_point;

// A gap in one track: audio that the capture could not deliver, or the pause before a continuation.
struct Luecke {
    std::string spur;
    std::int64_t beiMs = 0;
    std::int64_t dauerMs = 0;
    std::string grund;

    // The reason of a gap where a stored chunk of the track no longer opened.
    static constexpr const char* unlesbar = "Stück nicht lesbar";
    // The gap as the user reads it: "in der Spur mic fehlen 1:00 bis 1:12".
    std::string alsText() const;

    bool operator==(const Luecke&) const = default;
};

// A note the user took while recording; `id` is a lower-case UUID.
struct Stichpunkt {
    std::string id;
    std::int64_t beiMs = 0;
    std::string text;

    bool operator==(const Stichpunkt&) const = default;
};

// Where a continued recording starts: what the service already had, and the first chunk number
// of each track in this continuation.
struct Fortsetzung {
    std::int64_t abMs = 0;
    std::map<std::string, std::int64_t> abStueck;
};

// State of the transcription on this computer.
struct GeraetStand {
    bool fertig = false;       // the transcript side file is stored
    bool hochgeladen = false;  // the transcript reached the service
    bool abgebrochen = false;  // given up for good
    std::int64_t versuche = 0;
    std::optional<std::string> fehler;
    std::optional<std::string> anServer;  // route handed over to the service
    bool anServerGemeldet = false;
    std::optional<std::map<std::string, double>> zeiten;  // seconds per phase

    bool operator==(const GeraetStand&) const = default;
};

// One chunk of a track. Ordered by number first, then by track, so the chunks of both tracks
// interleave as they were recorded. Its text form "mic/12" is the chunk key of records, hashes and
// associated data; only file names pad the number.
struct StueckId {
    std::string spur;
    std::int64_t seq = 0;

    bool operator==(const StueckId&) const = default;
    std::strong_ordering operator<=>(const StueckId& andere) const {
        if (auto c = seq <=> andere.seq; c != 0) return c;
        return spur.compare(andere.spur) <=> 0;
    }
    std::string schluessel() const;  // "mic/12"
};

// The local record of one recording. Every component changes only its own fields, and only
// through `Ablage::aendere` on a record read afresh.
struct Aufnahme {
    Aufnahme(std::string id, std::string titel, Zeitpunkt beginn, std::vector<std::string> spuren);

    std::string id;  // lower-case UUID; the name of the recording's folder
    std::optional<std::string> serverId;
    std::string titel;
    Zeitpunkt beginn;
    bool einwilligung = true;
    std::vector<std::string> spuren;              // "system" then "mic"
    std::map<std::string, std::int64_t> stuecke;  // per track: one past the highest chunk known
    std::map<std::string, std::string> hashes;    // chunk key -> SHA-256 hex of the plain chunk
    std::vector<std::string> bestaetigt;          // chunk keys, in the order the service confirmed them
    std::vector<Luecke> luecken;
    std::optional<std::int64_t> dauerMs;
    bool lokalFertig = false;
    bool fertigGemeldet = false;
    std::optional<std::string> serverStatus;
    std::optional<std::string> fehler;  // a text beginning with "Server: " sets the record aside
    // The error while none of the recording's chunks opens with the buffer key: the chunks wait
    // where they are and the finish is not sent, until the key opens them again.
    static constexpr const char* schluesselFehler =
        "Pufferschlüssel passt nicht: kein Stück der Aufnahme lässt sich entschlüsseln";
    std::optional<std::vector<std::string>> gerettet;
    std::optional<std::string> terminId;
    std::optional<std::string> weg;  // "geraet": transcribed on this computer
    std::optional<bool> tonAnServer;
    std::optional<GeraetStand> geraet;
    std::optional<std::string> konto;
    std::optional<Fortsetzung> fortsetzung;
    std::optional<std::vector<Stichpunkt>> notizen;
    std::optional<bool> notizenGesendet;
    std::optional<bool> geloescht;

    // A record without an account belongs to every account, also to none.
    bool gehoert(const std::optional<std::string>& kontoSchluessel) const;
    // On this computer's route and not handed to the service.
    bool aufDemGeraet() const;
    // The audio may go to the service (allowed unless said otherwise).
    bool tonHoch() const { return tonAnServer.value_or(true); }
};

// A record file that cannot be read: not JSON, or a required field missing or of the wrong type.
class AufnahmeLesefehler : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The record file "aufnahme.json": pretty-printed, keys sorted, "/" escaped, absent optionals left
// out, dates in UTC with whole seconds. Invalid UTF-8 is written as U+FFFD, so writing never fails.
namespace AufnahmeJson {

std::string schreiben(const Aufnahme& aufnahme);
std::string schreiben(const GeraetStand& stand);
Aufnahme lesen(std::string_view text);  // throws AufnahmeLesefehler

std::string datumText(Zeitpunkt zeit);                       // 2026-03-04T08:15:02Z
std::optional<Zeitpunkt> datumLesen(std::string_view text);  // the form above, also with a fraction

}  // namespace AufnahmeJson
}  // namespace quendira

template <>
struct std::hash<quendira::StueckId> {
    std::size_t operator()(const quendira::StueckId& id) const noexcept {
        return std::hash<std::string>()(id.spur) ^
               (std::hash<std::int64_t>()(id.seq) * 0x9e3779b97f4a7c15ULL);
    }
};

template <>
struct std::hash<quendira::Luecke> {
    std::size_t operator()(const quendira::Luecke& l) const noexcept {
        std::size_t h = std::hash<std::string>()(l.spur);
        for (std::size_t teil : {std::hash<std::int64_t>()(l.beiMs), std::hash<std::int64_t>()(l.dauerMs),
                                 std::hash<std::string>()(l.grund)})
            h = h * 31 + teil;
        return h;
    }
};
