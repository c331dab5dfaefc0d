#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quendira {

// The program's one log. A line is the caller's local time with milliseconds and zone offset,
// a blank and the text; it goes to standard error and is appended to "protokoll.log" in the
// data root, on the queue "quendira.protokoll", so no caller ever waits for the disk.
// Never log a token, a note, a question or an answer: their lengths at most.
namespace Protokoll {

void schreibe(std::string_view text);

// The line as `schreibe` forms it, for a given time (the zone is the process's local zone).
std::string zeile(std::chrono::system_clock::time_point zeit, std::string_view text);

// Waits until every line written so far has reached the file, at most `hoechstens`.
bool leeren(std::chrono::milliseconds hoechstens);

// Lets a test read along: while the returned handle lives, every text passed to `schreibe`
// is also handed to `hoerer` on the caller's thread (the text alone, without the time).
using Hoerer = std::function<void(const std::string&)>;
std::shared_ptr<void> mithoeren(Hoerer hoerer);

}  // namespace Protokoll
}  // namespace quendira
