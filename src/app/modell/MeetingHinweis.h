#pragma once

#include <cstdint>
#include <string>

namespace quendira {

// The notification prompter as the model drives it: event-start planning, ready notes and the
// auto-stop question. This base posts nothing; the desktop's notifications derive from it (`DesktopHinweis`,
// hinweis/DesktopHinweis.h).
class MeetingHinweis {
public:
    virtual ~MeetingHinweis() = default;

    virtual void terminePlanen() {}
    virtual void notizFertig(const std::string& id, const std::string& titel) {
        static_cast<void>(id);
        static_cast<void>(titel);
    }
    virtual void autostoppFragen(std::int64_t minuten, std::int64_t sekunden) {
        static_cast<void>(minuten);
        static_cast<void>(sekunden);
    }
    virtual void autostoppWeg() {}
    // The running or just ended recording's audio does not reach the disk; `text` says why and
    // what becomes of it. A newer text replaces the older one; `speicherWeg` once all is written.
    virtual void speicherMelden(const std::string& text) { static_cast<void>(text); }
    virtual void speicherWeg() {}
};

}  // namespace quendira
