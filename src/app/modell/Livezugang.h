#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/erfassung/Aufnahmewerte.h"
#include "kit/geraet/LiveStand.h"
#include "kit/geraet/LiveTranskript.h"

namespace quendira {

// What the model hands over to make the live transcript of one recording.
struct LiveAuftrag {
    std::string aufnahmeId;
    // The service of the active account, for the download of the live models.
    std::string basis;
    std::optional<std::string> token;
    // The recording's word list, or nothing (yet); called from the engine's own threads.
    LiveTranskript::WortlisteHolen wortliste;
};

// The live transcript as the model drives it. The program wraps the kit's engine (`KitLive`,
// Livezugang.cpp); tests hand
// in one whose state they set.
class Livezugang {
public:
    virtual ~Livezugang() = default;

    virtual void starten() = 0;
    // What the recorder feeds with its converted buffers.
    virtual std::shared_ptr<TonAbnehmer> abnehmer() = 0;
    virtual bool aussetzen() const = 0;
    virtual void aussetzen(bool wert) = 0;
    virtual LiveStand stand() const = 0;
    virtual std::int64_t fassung() const = 0;
    // The lines a question carries: the live lines without echo lines.
    virtual std::vector<LiveZeile> text() const = 0;
    // Returns at once; the last state stays readable.
    virtual void beenden() = 0;
};

// The kit's engine with the standard recogniser settings, loading the live models from the
// given service.
std::unique_ptr<Livezugang> kitLive(const LiveAuftrag& auftrag);

}  // namespace quendira
