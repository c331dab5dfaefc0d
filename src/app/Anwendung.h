#pragma once

class QApplication;

namespace quendira {

// What the program and its portal window's process set up alike on their application object:
// the name the desktop matches windows and the tray by, the icon, the desktop's opener for
// addresses, the look and Qt's German texts.
void anwendungEinrichten(QApplication& app);

}  // namespace quendira
