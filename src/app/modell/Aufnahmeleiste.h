#pragma once

namespace quendira {

// The floating recording bar as the model drives it: after every assignment of the recording
// state or the auto-stop deadline the model asks it to match the model again. This base shows
// nothing; the window of the bar derives from it (`SchwebendeLeiste`, leiste/SchwebendeLeiste.h).
class Aufnahmeleiste {
public:
    virtual ~Aufnahmeleiste() = default;

    // Shows, updates or hides the bar to match the model and the bar's settings.
    virtual void abgleichen() {}
    // Whether the bar's panel is on screen; the recording tick samples levels only then.
    virtual bool sichtbar() const { return false; }
};

}  // namespace quendira
