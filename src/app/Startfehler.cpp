#include "app/Startfehler.h"

#include <QMessageBox>

#include "app/Befehlszeile.h"

namespace quendira {

void startfehlerZeigen(const Befehlszeile& befehle, const std::string& grund) {
    if (befehle.testlauf()) return;
    QMessageBox fenster(QMessageBox::Critical, QStringLiteral("Quendira"), QString::fromStdString(grund),
                        QMessageBox::Ok);
    fenster.setObjectName(QStringLiteral("startfehler"));
    // The reason often ends in the command that mends it: it can be selected and copied.
    fenster.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    fenster.exec();
}

}  // namespace quendira
