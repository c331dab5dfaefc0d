#pragma once

#include "app/menue/MenueAbschnitt.h"

namespace quendira {

// The next events, signed in and not recording: a row per event that prepares its recording,
// or the calendar's state while there are none.
class MenueTermine : public MenueAbschnitt {
    Q_OBJECT

public:
    MenueTermine(AppModell& modell, QWidget* eltern);
    void zeigen(const AppModell& modell) override;
};

}  // namespace quendira
