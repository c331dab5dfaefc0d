/*
 * Words the reasons why a start cannot go on and shows them in a window. `sperrfehlerText` chooses
 * cause and remedy by the system's error number, `uebergabefehlerText` by who holds the running
 * program's place. Both only build text, which a caller can hand to `startfehlerZeigen`.
 */
#include "app/Startfehler.h"

#include <cerrno>

#include <QMessageBox>

#include "app/Befehlszeile.h"
#include "kit/Datei.h"

namespace quendira {

// The window is a widget with its own event loop, so a QApplication must exist before this is
// called outside a test run.
void startfehlerZeigen(const Befehlszeile& befehle, const std::string& grund,
                       const std::string& einzelheiten) {
    if (befehle.testlauf()) return;
    QMessageBox fenster(QMessageBox::Critical, QStringLiteral("Quendira"), QString::fromStdString(grund),
                        QMessageBox::Ok);
    fenster.setObjectName(QStringLiteral("startfehler"));
    // The reason often ends in the command that mends it: it can be selected and copied.
    fenster.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (!einzelheiten.empty()) fenster.setDetailedText(QString::fromStdString(einzelheiten));
    fenster.exec();
}

// The first matching case returns, and every text closes with the data folder. EROFS, for example,
// gives the common opening, "Der Datenträger ist schreibgeschützt", the advice to mount it
// writable, and the folder.
std::string sperrfehlerText(const DateiFehler& fehler, const std::filesystem::path& wurzel) {
    const int nummer = fehler.fehlernummer();
    const std::string ordner = "\n\nDatenordner: " + wurzel.string();
    const std::string kopf = "Quendira kann seinen Datenordner nicht benutzen";
    if (Datei::platzFehlt(nummer))
        return kopf +
               ": Auf dem Datenträger ist kein Platz mehr frei.\n\nGeben Sie Platz frei und "
               "starten Sie Quendira dann noch einmal." +
               ordner;
    if (nummer == EROFS)
        return kopf +
               ": Der Datenträger ist schreibgeschützt.\n\nBinden Sie ihn wieder beschreibbar ein "
               "und starten Sie Quendira dann noch einmal." +
               ordner;
    if (nummer == EACCES || nummer == EPERM)
        return kopf +
               ": Quendira darf darin nicht schreiben.\n\nPrüfen Sie, dass der Ordner Ihnen gehört "
               "und Sie darin schreiben dürfen, und starten Sie Quendira dann noch einmal." +
               ordner;
    // These numbers mean that the file system offers no locking. Trying again or changing rights
    // would not help, so the advice is to move the data.
    if (nummer == ENOLCK || nummer == EOPNOTSUPP || nummer == ENOSYS)
        return kopf +
               ": Sein Laufwerk kann Dateien nicht sperren, wie es bei manchen Netzlaufwerken "
               "ist.\n\nLegen Sie die Daten auf ein Laufwerk dieses Computers und starten Sie "
               "Quendira dann noch einmal." +
               ordner;
    // Every other number ends here, with the system's own reason in brackets and the lock file
    // named, since no particular remedy follows from it.
    return kopf + " (" + Datei::grundText(nummer) +
           ").\n\nPrüfen Sie den Ordner und die Datei "
           "„quendira.sperre“ darin und starten Sie Quendira dann noch einmal." +
           ordner;
}

std::string uebergabefehlerText(bool fremd, std::optional<int> halter) {
    // Carries its own leading space, so the sentences read properly with or without it: 4711 gives
    // " (Prozess 4711)", an unknown process gives nothing.
    const std::string prozess = halter ? " (Prozess " + std::to_string(*halter) + ")" : "";
    // Waiting does not remove another user's listener, so this text asks for a restart at once,
    // while the one below advises patience first.
    if (fremd)
        return "Quendira läuft schon, aber ein anderer Benutzer dieses Computers hat sich an seine Stelle "
               "gesetzt. Quendira übergibt ihm nichts.\n\nBeenden Sie das laufende Quendira" +
               prozess +
               " und starten Sie es neu. Hilft das nicht, wenden Sie sich an die Verwaltung dieses "
               "Computers.";
    return "Quendira läuft schon, antwortet aber nicht.\n\nWarten Sie einen Moment und starten Sie es dann "
           "noch einmal. Hilft das nicht, beenden Sie das laufende Quendira mit „Beenden“ im Menü seines "
           "Symbols oder, wenn es nicht reagiert, in der Systemüberwachung" +
           prozess + ", und starten Sie es neu.";
}

}  // namespace quendira
