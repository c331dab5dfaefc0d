/*
 * Locates the portal's web profile on disk and deletes what belongs to a signed-in session: the
 * listed entries of the data folder, then the whole cache folder, with one joint result.
 */
#include "app/portal/PortalSpeicher.h"

#include "kit/Protokoll.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace quendira {

namespace {

constexpr const char* profilName = "portal";

// What of a profile belongs to a signed-in session: the cookie database and every kind of
// storage a site can fill. Preferences, visited links and the folder itself stay.
const char* const sitzungsTeile[] = {"Cookies",
                                     "Cookies-journal",
                                     "Local Storage",
                                     "Session Storage",
                                     "IndexedDB",
                                     "Service Worker",
                                     "databases",
                                     "WebStorage",
                                     "File System",
                                     "blob_storage",
                                     "Network Persistent State",
                                     "TransportSecurity"};

// True means nothing is left at the path, so a missing entry counts as removed. exists() follows
// links and is false for a dangling one, hence the second test; a link goes, its target stays.
bool entfernen(const QString& pfad) {
    const QFileInfo eintrag(pfad);
    if (!eintrag.exists() && !eintrag.isSymLink()) return true;
    if (eintrag.isDir() && !eintrag.isSymLink()) return QDir(pfad).removeRecursively();
    return QFile::remove(pfad);
}

}  // namespace

// Qt builds this path from the application's names, so both processes must set the same ones to
// meet here.
QString portalSpeicherOrt() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/QtWebEngine/" + profilName;
}

QString portalCacheOrt() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/QtWebEngine/" + profilName;
}

bool portalSitzungAufPlatteLoeschen() {
    bool alles = true;
    // The removal stands left of &&, so one failure does not keep later parts from being deleted.
    for (const char* teil : sitzungsTeile)
        alles = entfernen(QDir(portalSpeicherOrt()).filePath(teil)) && alles;
    alles = entfernen(portalCacheOrt()) && alles;
    if (!alles) Protokoll::schreibe("Portal: Web-Sitzung nicht vollständig gelöscht");
    return alles;
}

}  // namespace quendira
