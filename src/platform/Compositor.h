#pragma once

#include <string>

namespace quendira {

// Whether a compositing manager runs on an X display: one owns the selection
// "_NET_WM_CM_S<screen>" of the default screen. Without one, the transparent pixels of a window
// show black, so round corners need a window shape instead. `anzeige` names the display (empty:
// DISPLAY); false when no X server answers. Uses a short connection of its own.
bool compositorLaeuft(const std::string& anzeige = {});

}  // namespace quendira
