#include "app/Anwendung.h"

#include "app/Kindstart.h"
#include "app/Sprache.h"
#include "app/aussehen/Gestaltung.h"
#include "kit/Protokoll.h"

#include <QApplication>
#include <QIcon>

namespace quendira {

void anwendungEinrichten(QApplication& app) {
    QApplication::setApplicationName(QStringLiteral("Quendira"));
    // The desktop matches windows and the tray to the installed menu entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.lorvanth.quendira"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/programm/com.lorvanth.quendira.svg")));
    QApplication::setQuitOnLastWindowClosed(false);
    // Before anything can open an address.
    desktopOeffnerEinrichten();
    Gestaltung::einrichten();
    if (!Sprache::einrichten(app))
        Protokoll::schreibe("Start: Qts deutsche Texte fehlen (qt6-translations-l10n)");
}

}  // namespace quendira
