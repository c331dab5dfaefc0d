#pragma once

class QWidget;

namespace quendira {

class AppModell;

// Whether the program may end now. While audio of a recording lies only in memory because the
// disk refuses it, the user is asked first, with how much would be lost ("Trotzdem beenden" or
// "Nicht beenden"); otherwise it is true at once.
bool beendenBestaetigt(const AppModell& modell, QWidget* eltern);

}  // namespace quendira
