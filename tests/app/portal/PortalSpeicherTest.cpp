// Ending the portal's web session while no portal was opened: the profile's session files go
// from disk, the profile itself stays.
#include "app/portal/PortalSpeicher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace quendira {
namespace {

// The folders are made first because QFile::open() creates only the file, not the path to it. A
// failed ASSERT returns from this helper alone; the test that called it goes on.
void anlegen(const QString& pfad) {
    QDir().mkpath(QFileInfo(pfad).absolutePath());
    QFile datei(pfad);
    ASSERT_TRUE(datei.open(QIODevice::WriteOnly)) << pfad.toStdString();
    datei.write("x");
}

TEST(PortalSpeicher, SitzungAufPlatteGehtDasProfilBleibt) {
    QTemporaryDir ordner;
    ASSERT_TRUE(ordner.isValid());
    // Keeps an unset variable apart from an empty one: nullopt means unset, so the end can remove
    // it again instead of leaving it empty.
    const auto vorher = [](const char* name) {
        return qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    };
    const std::optional<QByteArray> daten = vorher("XDG_DATA_HOME"), cache = vorher("XDG_CACHE_HOME");
    // Set before portalSpeicherOrt() is first asked; the check below then shows that the profile
    // to be emptied lies in the temporary folder and not in the user's data.
    qputenv("XDG_DATA_HOME", ordner.filePath("daten").toUtf8());
    qputenv("XDG_CACHE_HOME", ordner.filePath("cache").toUtf8());
    const QString profil = portalSpeicherOrt();
    EXPECT_TRUE(profil.startsWith(ordner.filePath("daten"))) << profil.toStdString();
    const QStringList weg{"Cookies",
                          "Cookies-journal",
                          "Local Storage/leveldb/000003.log",
                          "Session Storage/CURRENT",
                          "IndexedDB/http_127.0.0.1_8080.indexeddb.leveldb/LOG",
                          "Service Worker/Database/CURRENT"};
    for (const QString& teil : weg) anlegen(profil + "/" + teil);
    anlegen(profil + "/Visited Links");
    anlegen(portalCacheOrt() + "/Cache/index");

    EXPECT_TRUE(portalSitzungAufPlatteLoeschen());
    for (const QString& teil : weg)
        EXPECT_FALSE(QFileInfo::exists(profil + "/" + teil)) << teil.toStdString();
    // The folder itself must go too, not just the file two levels below it.
    EXPECT_FALSE(QFileInfo::exists(profil + "/Local Storage"));
    EXPECT_FALSE(QFileInfo::exists(portalCacheOrt()));
    EXPECT_TRUE(QFileInfo::exists(profil + "/Visited Links"));
    // Nothing there to remove is no failure.
    EXPECT_TRUE(portalSitzungAufPlatteLoeschen());

    // The environment belongs to the whole process, so a later test would otherwise inherit paths
    // into a folder that is deleted with ordner.
    for (const auto& [name, wert] : {std::pair{"XDG_DATA_HOME", daten}, std::pair{"XDG_CACHE_HOME", cache}}) {
        if (wert)
            qputenv(name, *wert);
        else
            qunsetenv(name);
    }
}

}  // namespace
}  // namespace quendira
