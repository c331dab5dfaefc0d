#include "app/aussehen/Fensterbild.h"

#include <filesystem>

#include <QApplication>
#include <QPixmap>
#include <QToolButton>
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
    return !QString::fromLatin1(fenster.metaObject()->className()).contains(tray) &&
           !fenster.objectName().contains(tray);
}

std::string knoepfe(const QWidget& fenster) {
    // Only the frameless portal draws window buttons of its own (its strip marks them, and lives
    // in the portal module); the window manager's are not ours.
    std::string liste;
    for (const char* art : {"schliessen", "maximieren"}) {
        const QToolButton* knopf = nullptr;
        for (const QToolButton* k : fenster.findChildren<const QToolButton*>())
            if (k->property("fensterknopf").toString() == QLatin1String(art)) knopf = k;
        if (!knopf) continue;
        const QRect ort(knopf->mapTo(&fenster, QPoint(0, 0)), knopf->size());
        if (!liste.empty()) liste += " bis ";
        liste += "{{" + std::to_string(ort.x()) + ", " + std::to_string(ort.y()) + "}, {" +
                 std::to_string(ort.width()) + ", " + std::to_string(ort.height()) + "}}";
    }
    return liste;
}

void schreiben(const std::string& praefix) {
    for (QWidget* fenster : QApplication::topLevelWidgets()) {
        if (!abzubilden(*fenster)) continue;
        QPixmap bild = fenster->grab();
        if (bild.isNull()) continue;
        auto pfad = std::filesystem::absolute(
            praefix + "-" +
            name(fenster->windowTitle().toStdString(), static_cast<unsigned long long>(fenster->winId())) +
            ".png");
        bild.save(QString::fromStdString(pfad.string()), "PNG");
        // The window manager draws the title bar; a framed window is larger than its content.
        bool rahmen = !(fenster->windowFlags() & Qt::FramelessWindowHint) &&
                      fenster->frameGeometry().size() != fenster->geometry().size();
        Protokoll::schreibe("Fensterbild " + pfad.string() + ": " + std::to_string(fenster->width()) + "x" +
                            std::to_string(fenster->height()) + ", Titelleiste sichtbar " +
                            (rahmen ? "ja" : "nein") + ", Ampel " + knoepfe(*fenster));
    }
}

}  // namespace quendira::Fensterbild
