#pragma once

#include <cstdint>

#include "kit/Daten.h"
#include "kit/erfassung/Spur.h"

namespace quendira {

// The m4a that stands in for a chunk whose file is lost for good (it no longer opens): silence
// of the chunk's length in the track's format, so that the service gets every chunk number and
// both tracks keep their timeline, while the record names the loss as a gap. The same length
// always gives the same bytes, so a stand-in sent twice is the same chunk to the service.
// Throws RekorderFehler when the encoder cannot be made.
Daten ersatzStueck(Spur spur, std::int64_t frames);

}  // namespace quendira
