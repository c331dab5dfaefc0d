#include "app/Fensterbild.h"

#include <filesystem>

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include "kit/Protokoll.h"

namespace quendira::Fensterbild {

std::string name(const std::string& titel, unsigned long long nummer) {
    if (titel.empty()) return "fenster" + std::to_string(nummer);
    std::string ergebnis = titel;
    for (char& c : ergebnis) {
        // A "/" would name a folder; neither it nor a blank reaches the file name.
        if (c == ' ' || c == '/') c = '-';
    }
    return ergebnis;
}

bool abzubilden(const QWidget& fenster) {
    if (!fenster.isVisible() || fenster.isHidden()) return false;
    if (fenster.windowType() == Qt::ToolTip || fenster.windowType() == Qt::Popup) return false;
    // The tray icon is a small window of Qt's own that the panel embeds; it is no window of ours.
    const QLatin1String tray("SystemTrayIcon");
    return !QString::fromLatin1(fenster.metaObject()->className()).contains(tray) && !fenster.objectName().contains(tray);
}

void schreiben(const std::string& praefix) {
    for (QWidget* fenster : QApplication::topLevelWidgets()) {
        if (!abzubilden(*fenster)) continue;
        QPixmap bild = fenster->grab();
        if (bild.isNull()) continue;
        auto pfad = std::filesystem::absolute(
            praefix + "-" + name(fenster->windowTitle().toStdString(), static_cast<unsigned long long>(fenster->winId())) +
            ".png");
        bild.save(QString::fromStdString(pfad.string()), "PNG");
        // The window manager draws the title bar; a framed window is larger than its content.
        bool rahmen = !(fenster->windowFlags() & Qt::FramelessWindowHint) &&
                      fenster->frameGeometry().size() != fenster->geometry().size();
        Protokoll::schreibe("Fensterbild " + pfad.string() + ": " + std::to_string(fenster->width()) + "x" +
                            std::to_string(fenster->height()) + ", Titelleiste sichtbar " + (rahmen ? "ja" : "nein") +
                            ", Ampel ");
    }
}

}  // namespace quendira::Fensterbild
