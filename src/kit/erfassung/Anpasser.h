#pragma once

#include <optional>
#include <string>

#include "kit/erfassung/Ffmpeg.h"
#include "kit/erfassung/TonPuffer.h"

namespace quendira {

// Brings the buffers of one source format into a track's format (48 kHz float, planar, the
// track's channels) with libswresample. The converter keeps its state across buffers, so a
// stream cut into buffers converts as one stream; surplus channels are mixed down, not dropped.
class Anpasser {
public:
    Anpasser(TonFormat von, TonFormat nach);
    ~Anpasser();

    Anpasser(const Anpasser&) = delete;
    Anpasser& operator=(const Anpasser&) = delete;

    // The converted buffer (the input itself when the formats already agree); nothing when the
    // conversion fails or no converter could be made. It may hold fewer frames than the input.
    std::optional<TonPuffer> wandle(TonPuffer ein);

    const TonFormat& von() const { return von_; }
    const TonFormat& nach() const { return nach_; }
    // Why no converter could be made for this pair; the buffers are then dropped, never
    // handed on in a format the track does not have.
    const std::optional<std::string>& fehler() const { return fehler_; }

private:
    TonFormat von_;
    TonFormat nach_;
    SwrZeiger wandler_;
    std::optional<std::string> fehler_;
};

}  // namespace quendira
