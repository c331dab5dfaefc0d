#pragma once

namespace quendira {

class Fenster;

// Gives the window registry the contents of the dialogs and windows: "einwilligung",
// "anmelden", "abmelden", "einstellungen", "ueber", "rechte" and "live". The program adds
// "portal" itself, as the window of its portal process (PortalProzess.h).
void oberflaecheEintragen(Fenster& fenster);

}  // namespace quendira
