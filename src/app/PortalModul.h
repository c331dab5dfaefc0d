#pragma once

#include <filesystem>
#include <memory>

class QWidget;

namespace quendira {

class AppModell;

// The portal window of the program, from the module that carries the web engine. The module is
// loaded when the portal is first asked for and stays loaded; until then nothing of the web
// engine or of OpenGL is in the process. It lies in lib/quendira/ beside the program's bin
// folder, in the build tree as after install. A module that cannot be loaded gives a window
// that says so, and a log line.
std::unique_ptr<QWidget> portalAusModul(AppModell& modell);

// Ends the portal's web session: through the loaded module, whose engine holds the profile, or
// on disk while no portal was opened in this run.
void portalSitzungBeenden();

// Where the module is expected.
std::filesystem::path portalModulPfad();

}  // namespace quendira
