#pragma once

#include <string>

namespace quendira {

struct Befehlszeile;

// A start that cannot go on says why in a message window as well as on standard error: started
// from the menu or at login, nobody reads the program's standard error, and without the window
// the program would just not appear. Test runs (the scripted run's flags) keep to the error
// line, so no window waits there for a click that never comes. Returns when the user has
// closed the window.
void startfehlerZeigen(const Befehlszeile& befehle, const std::string& grund);

}  // namespace quendira
