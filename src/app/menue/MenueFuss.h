#pragma once

#include <functional>

#include "app/menue/MenueAbschnitt.h"

class QPushButton;

namespace quendira {

// The popover's footer: "Quendira öffnen" (the portal, or the sign-in while signed out), the
// rights and settings windows, and "Beenden", which closes a running recording first.
class MenueFuss : public MenueAbschnitt {
    Q_OBJECT

public:
    // `programmEnde` ends the program; none: the Qt loop quits.
    MenueFuss(AppModell& modell, std::function<void()> programmEnde, QWidget* eltern);
    void zeigen(const AppModell& modell) override;

private:
    std::function<void()> programmEnde_;
    QPushButton* oeffnenKnopf_ = nullptr;
};

}  // namespace quendira
