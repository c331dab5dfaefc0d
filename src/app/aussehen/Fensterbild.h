#pragma once

#include <string>

class QWidget;

namespace quendira {

// Pictures of the program's visible windows for screenshots and tests: one PNG per window,
// "<prefix>-<title with '-' for blanks and '/'>.png" (untitled: "fenster<id>"), and one log
// line with the file, the size, whether the window manager gives the window a title bar, and the
// frames of the window's own close and maximise buttons (only the portal has them).
namespace Fensterbild {

void schreiben(const std::string& praefix);

// Whether a top-level widget is pictured: visible, neither a tooltip nor a popup, and not the
// tray icon's own window.
bool abzubilden(const QWidget& fenster);

// The frames of the window's own close and maximise buttons in window coordinates,
// "{{x, y}, {w, h}} bis {{x, y}, {w, h}}"; empty for a window without them.
std::string knoepfe(const QWidget& fenster);

// The file name part for a window title.
std::string name(const std::string& titel, unsigned long long nummer);

}  // namespace Fensterbild
}  // namespace quendira
