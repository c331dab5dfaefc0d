#pragma once

namespace quendira {

class Fenster;

// Gives the window registry the contents of the dialogs and windows: "einwilligung",
// "anmelden", "abmelden", "einstellungen", "ueber", "rechte" and "live". The program adds
// "portal" itself, from the module that carries the web engine (PortalModul.h).
void oberflaecheEintragen(Fenster& fenster);

}  // namespace quendira
