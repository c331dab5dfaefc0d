#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quendira {

// Dates as the service writes and reads them: internet date-times (RFC 3339).
namespace Dienstdatum {

using Zeitpunkt = std::chrono::system_clock::time_point;

// UTC with milliseconds: "2026-03-04T09:05:07.250Z".
std::string schreiben(Zeitpunkt zeit);

// With a fraction of a second first, then without; a zone designator ("Z" or "+01:00") is
// required. Anything else is no date.
std::optional<Zeitpunkt> lesen(std::string_view text);

}  // namespace Dienstdatum
}  // namespace quendira
