#pragma once

#include "app/menue/MenueAbschnitt.h"

namespace quendira {

// The upload queue: how many pieces wait, the recordings waiting for a sign-in, and why the
// upload waits or when it tries again.
class MenueWarteschlange : public MenueAbschnitt {
    Q_OBJECT

public:
    MenueWarteschlange(AppModell& modell, QWidget* eltern);
    void zeigen(const AppModell& modell) override;
};

}  // namespace quendira
