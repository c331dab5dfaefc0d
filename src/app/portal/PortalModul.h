#pragma once

#include <filesystem>

namespace quendira {

// The portal's process (PortalProzess.h): quendira-portalfenster started with "--portal-kanal
// FD", after its application object is made. For the state that arrives on the channel `kanal`
// it shows the portal window at once (PortalRahmen.h), then loads the module that carries the
// web engine, which lies in lib/quendira/ beside the libexec folder of the portal's program, in
// the build tree as after install, and puts the page into that window; a module that cannot be
// loaded gives a note in it that says so, and a log line. It returns, and the process ends, when
// the window has closed or the program has gone.
int portalFensterprozess(int kanal);

// Where the module is expected.
std::filesystem::path portalModulPfad();

}  // namespace quendira
