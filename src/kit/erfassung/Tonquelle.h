#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kit/erfassung/Spur.h"
#include "kit/erfassung/TonPuffer.h"

namespace quendira {

// One captured side of a recording as the sound server delivers it: the system sound (the
// monitor of the default output) or the microphone (the default input). The recorder sees the
// sound server only through these two small interfaces; the Linux implementation is
// PulseTonsystem in platform/PulseTon, tests use their own.
class Tonquelle {
public:
    virtual ~Tonquelle() = default;  // stops the capture; no callback runs after it returned
};

class Tonsystem {
public:
    // A copy of one captured buffer in the source's own format and the host time at which its
    // end was captured (audio that arrives late from a queue keeps its own time). Called on the
    // sound server's thread: only copy and enqueue.
    using Lieferung = std::function<void(TonPuffer puffer, double zeit)>;
    // Something the recorder must answer with a rebuild of that side (a changed default device,
    // a failed stream), with the reason for the log and the gaps.
    using Aenderung = std::function<void(Spur spur, std::string grund)>;

    virtual ~Tonsystem() = default;

    // Starts capturing one side. Throws RekorderFehler with the failed step.
    virtual std::unique_ptr<Tonquelle> oeffnen(Spur spur, Lieferung lieferung, Aenderung stoerung) = 0;
    // Watches the default devices while the returned handle lives.
    virtual std::shared_ptr<void> beobachten(Aenderung aenderung) = 0;
};

}  // namespace quendira
