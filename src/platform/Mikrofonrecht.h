#pragma once

namespace quendira {

// The permission to record from the microphone as a start asks for it. On Linux the sound
// server grants every program of the user access to its sources, so there is nothing to ask:
// the answer is always "erlaubt". Whether a microphone exists at all is RechteAbfrage's question.
namespace Mikrofonrecht {

enum class Status { unbestimmt, verweigert, eingeschraenkt, erlaubt };

Status status();
void anfragen();  // asks the user where the desktop would; here there is nothing to ask

}  // namespace Mikrofonrecht
}  // namespace quendira
