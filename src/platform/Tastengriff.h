#pragma once

#include <functional>
#include <memory>

namespace quendira {

// The one global hot key on X11: Ctrl+Alt+Super+R, grabbed on the root window with every
// combination of Caps Lock and Num Lock, so that it also works while those are on. Presses
// are reported on the Qt main loop; releases and other keys are ignored. Uses a connection
// of its own to the X server named by DISPLAY.
class Tastengriff {
public:
    Tastengriff();
    ~Tastengriff();
    Tastengriff(const Tastengriff&) = delete;
    Tastengriff& operator=(const Tastengriff&) = delete;

    // False when there is no X server or another program holds the key already.
    bool greifen(std::function<void()> gedrueckt);
    void loslassen();
    bool gegriffen() const;

private:
    struct Inneres;
    std::unique_ptr<Inneres> innen_;
};

}  // namespace quendira
