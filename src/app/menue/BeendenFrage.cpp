/*
 * Asks before quitting when the model supplies a question, and answers true at once when it has
 * none; exec() blocks the caller until the user has chosen.
 */
#include "app/menue/BeendenFrage.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/aussehen/Marke.h"
#include "app/modell/AppModell.h"

namespace quendira {

bool beendenBestaetigt(const AppModell& modell, QWidget* eltern) {
    const auto frage = modell.beendenFrage();
    if (!frage) return true;
    QMessageBox box(QMessageBox::Warning, text("Quendira beenden?"), QString::fromStdString(*frage),
                    QMessageBox::NoButton, eltern);
    box.setObjectName(QStringLiteral("beendenFrage"));
    QPushButton* trotzdem = box.addButton(text("Trotzdem beenden"), QMessageBox::DestructiveRole);
    trotzdem->setObjectName(QStringLiteral("trotzdemBeenden"));
    QPushButton* nicht = box.addButton(text("Nicht beenden"), QMessageBox::RejectRole);
    nicht->setObjectName(QStringLiteral("nichtBeenden"));
    box.setDefaultButton(nicht);
    // Return and Escape both land on staying, so only a deliberate click on the other button makes
    // the result true.
    box.setEscapeButton(nicht);
    box.exec();
    return box.clickedButton() == trotzdem;
}

}  // namespace quendira
