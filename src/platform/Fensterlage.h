#pragma once

#include <optional>

namespace quendira {

// A top-level window of this program as the X server has it now, whatever the toolkit has heard
// of it so far: whether it is viewable (its window manager maps a window's frame only once it
// has placed it) and where its inner area lies on the screen.
struct Fensterlage {
    bool sichtbar = false;
    int x = 0;
    int y = 0;
};

// `fenster` is the window's X id. Nothing when the program does not run on X or the server does
// not know the window. Asks over the application's own connection (one round trip each).
std::optional<Fensterlage> fensterlage(unsigned long fenster);

}  // namespace quendira
