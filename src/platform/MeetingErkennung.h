#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendira {

// Which known meeting program (or web browser) is using the microphone right now. Every question
// reads the sound server's record streams afresh; nothing is kept. A stream counts when it runs
// (not corked), belongs to a client and records from a real input, not from a monitor.
namespace MeetingErkennung {

// The identifiers of the programs recording now, in the server's order, one per stream:
// application.id, else pipewire.access.portal.app_id, else application.process.binary.
// Without a server the answer is empty, and quickly.
std::vector<std::string> mikrofonNutzer(const std::optional<std::string>& server = std::nullopt);

// The name of the first known program that matches (case-sensitive): by identifier prefix, or
// for the Linux names by the whole name, optionally followed by a separator and more.
std::optional<std::string> programm(std::string_view kennung);

// The name for the first microphone user that matches any known program.
std::optional<std::string> laufendesMeeting(const std::optional<std::string>& server = std::nullopt);

}  // namespace MeetingErkennung
}  // namespace quendira
