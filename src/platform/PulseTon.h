#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kit/erfassung/Tonquelle.h"

namespace quendira {

// The recorder's two sides on PulseAudio (and PipeWire through its PulseAudio server): the system
// sound as a record stream on the monitor of the default sink, the microphone as a record stream
// on the default source, both float in the device's own rate and channels, about 100 ms per
// fragment. Each buffer's time comes from the server's own account of its stream (where its
// write index stands, and since when), never from when the buffer arrived. One main loop of
// our own (PulseSchleife: it takes the deliveries in rounds of 100 ms, not each of them) and
// context per recorder; the context never starts a server by itself. A stream that
// fails and a changed default sink or source are reported for a rebuild.
class PulseTonsystem : public Tonsystem {
public:
    // `server` as PULSE_SERVER writes it; absent means the user's default server.
    explicit PulseTonsystem(std::optional<std::string> server = std::nullopt);
    ~PulseTonsystem() override;

    std::unique_ptr<Tonquelle> oeffnen(Spur spur, Lieferung lieferung, Aenderung stoerung) override;
    std::shared_ptr<void> beobachten(Aenderung aenderung) override;

    struct Verbindung;

private:
    std::shared_ptr<Verbindung> verbindung_;
};

}  // namespace quendira
