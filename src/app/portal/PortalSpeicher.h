#pragma once

#include <QString>

namespace quendira {

// Where the portal's persistent web profile keeps its data (cookies, site storage) and its cache.
// The program knows these without the web engine, so that it can end the portal's web session
// while no portal process runs; the portal module gives its profile the same places.
QString portalSpeicherOrt();
QString portalCacheOrt();

// Ends the portal's web session on disk: cookies, site storage and cache of the profile go, the
// profile itself (its folder and settings) stays. Only while no web engine runs on the profile;
// it would keep those files open. Returns false when something could not be removed.
bool portalSitzungAufPlatteLoeschen();

}  // namespace quendira
