#pragma once

#include "app/menue/MenueAbschnitt.h"

class QLabel;

namespace quendira {

// The note lines: that no bot joins the meeting, the model's note and its error message.
class MenueHinweise : public MenueAbschnitt {
    Q_OBJECT

public:
    MenueHinweise(AppModell& modell, QWidget* eltern);
    void zeigen(const AppModell& modell) override;

private:
    QLabel* hinweis_ = nullptr;
    QLabel* fehler_ = nullptr;
};

}  // namespace quendira
