#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quendira {

struct Aufnahme;

// The status line of a row in the recent-recordings list: the start as day, month, hour and
// minute in the current locale, ", " and the state in German (or its translation).
namespace Statustexte {

std::string statusText(const Aufnahme& aufnahme);
std::string statusText(std::chrono::system_clock::time_point beginn,
                       const std::optional<std::string>& serverStatus);

// Whether the recording's state is this computer's own: on its route, with the transcript not
// yet at the service. Then its texts are this computer's, whatever the service reports.
bool aufDiesemComputer(const Aufnahme& aufnahme);

// The date prefix alone.
std::string datum(std::chrono::system_clock::time_point zeit);

}  // namespace Statustexte

}  // namespace quendira
