#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quendira {

struct TerminTeilnehmer {
    std::string name;
    std::optional<std::string> email;
    bool operator==(const TerminTeilnehmer&) const = default;
};

// One calendar event of the signed-in user as the service reports it; lists key it by `id`.
struct Termin {
    std::string id;
    std::string title;
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    bool allDay = false;
    std::optional<std::string> location;
    std::optional<std::string> joinUrl;
    std::optional<std::string> recordingId;
    std::optional<std::vector<TerminTeilnehmer>> attendees;
    std::optional<std::string> aufnahme;  // "nein": the event must not be recorded
    std::optional<bool> widerspruch;      // an attendee objected to recording

    bool nichtAufnehmen() const { return aufnahme && *aufnahme == "nein"; }
    bool operator==(const Termin&) const = default;

    // Strict; an unreadable date fails with the text "Datum " and the date text.
    static Termin ausJson(const nlohmann::json& json);
};

struct TerminAntwort {
    std::string status;  // the service's word for the state of the calendar link
    std::vector<Termin> termine;

    // The calendar answer: "status" and "termine" both required, every event strict.
    static TerminAntwort ausJson(const nlohmann::json& json);
};

// One recording as the service lists it.
struct ServerAufnahme {
    std::string id;
    std::string titel;
    std::string status;  // "uploading", "queued", "transcribing", "summarizing", "ready", "failed"
    std::chrono::system_clock::time_point beginn;
    std::optional<std::string> quelle;
    std::optional<std::string> besitzer;
    bool operator==(const ServerAufnahme&) const = default;

    // Forgiving: the first `limit` entries of "aufnahmen", each dropped when it lacks "id" or
    // a readable "startedAt".
    static std::vector<ServerAufnahme> listeAusJson(const nlohmann::json& antwort, std::size_t limit);
};

}  // namespace quendira
