#pragma once

#include <functional>

#include <QUrl>

#include "app/menue/MenueAbschnitt.h"

namespace quendira {

// The recent recordings: up to 20 rows that open their note or record on, scrolling past four,
// and "Alle" to the list on the server while signed in.
class MenueLetzte : public MenueAbschnitt {
    Q_OBJECT

public:
    // `oeffnen` opens an address in the browser; none: the model's way, else the desktop's.
    MenueLetzte(AppModell& modell, std::function<void(const QUrl&)> oeffnen, QWidget* eltern);
    void zeigen(const AppModell& modell) override;

    // The address behind "Alle": the active account's server, else the configured service,
    // with the path component "aufnahmen".
    QUrl alleAdresse() const;

private:
    std::function<void(const QUrl&)> oeffnen_;
};

}  // namespace quendira
