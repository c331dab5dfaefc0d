#pragma once

#include <string>

class QWidget;

namespace quendira {

// Pictures of the program's visible windows for screenshots and tests: one PNG per window,
// "<prefix>-<title with '-' for blanks and '/'>.png" (untitled: "fenster<id>"), and one log
// line with the file, the size and whether the window manager gives the window a title bar.
// There are no title-bar buttons of the program's own, so the button list stays empty.
namespace Fensterbild {

void schreiben(const std::string& praefix);

// Whether a top-level widget is pictured: visible, neither a tooltip nor a popup, and not the
// tray icon's own window.
bool abzubilden(const QWidget& fenster);

// The file name part for a window title.
std::string name(const std::string& titel, unsigned long long nummer);

}  // namespace Fensterbild
}  // namespace quendira
