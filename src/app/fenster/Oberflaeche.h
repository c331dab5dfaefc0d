#pragma once

#include <functional>

namespace quendira {

class Fenster;

// Gives the window registry the contents of the dialogs and windows: "einwilligung",
// "anmelden", "abmelden", "einstellungen", "ueber", "rechte" and "live". The program adds
// "portal" itself, from the module that carries the web engine (PortalModul.h).
// `kurzbefehlAbgleichen` re-registers the hot key after the settings changed its switch.
void oberflaecheEintragen(Fenster& fenster, std::function<void()> kurzbefehlAbgleichen);

}  // namespace quendira
