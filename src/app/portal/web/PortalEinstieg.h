#pragma once

class QWidget;

namespace quendira {
class PortalQuelle;
}

// The one entry of the portal module: a new portal window for the program's state as the
// portal's process has it, which deletes itself when it is closed. The portal's process looks
// it up by this name after loading the module (PortalModul.h); the tests, which link the
// portal, may call it directly.
extern "C" QWidget* quendira_portalFenster(quendira::PortalQuelle* quelle);

// Ends the web session of the portal's profile while the engine runs (PortalWeb::sitzungBeenden).
extern "C" void quendira_portalSitzungBeenden();

// The downloads of the portal's pages still running, also of pages whose window has closed.
extern "C" int quendira_portalDownloads();

namespace quendira {
inline constexpr const char* portalEinstiegName = "quendira_portalFenster";
using PortalEinstieg = decltype(&quendira_portalFenster);
inline constexpr const char* portalSitzungsEndeName = "quendira_portalSitzungBeenden";
using PortalSitzungsEnde = decltype(&quendira_portalSitzungBeenden);
inline constexpr const char* portalDownloadsName = "quendira_portalDownloads";
using PortalDownloads = decltype(&quendira_portalDownloads);
}  // namespace quendira
