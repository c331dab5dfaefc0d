#pragma once

#include <QWidget>

#include "app/modell/AppModell.h"

namespace quendira {

// One section of the popover. It shows what it reads from the model in `zeigen` (built afresh or
// brought up to date; the popover calls it when a field the section reads changes) and calls
// model operations from its buttons. A button that asks for a window sets the model's
// `fensterWunsch` and emits `fensterVerlangt`, so the popup makes way.
class MenueAbschnitt : public QWidget {
    Q_OBJECT

public:
    MenueAbschnitt(AppModell& modell, const char* name, QWidget* eltern) : QWidget(eltern), modell_(modell) {
        setObjectName(QString::fromLatin1(name));
    }

    virtual void zeigen(const AppModell& modell) = 0;

signals:
    void fensterVerlangt();

protected:
    void fenster(FensterId id) {
        modell_.setzeFensterWunsch(id);
        emit fensterVerlangt();
    }

    AppModell& modell_;
};

}  // namespace quendira
