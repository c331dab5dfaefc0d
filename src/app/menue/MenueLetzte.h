#pragma once

#include <functional>

#include <QPointer>
#include <QUrl>

#include "app/menue/MenueAbschnitt.h"

namespace quendira {

class Rollbereich;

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

    // More than four rows scroll in an area of their own, unless the popover's middle scrolls:
    // then they stand whole in it, one scroll area and not one inside another.
    void setzeGanz(bool ganz);
    // How much taller the rows stand whole than in their own area, px; 0 while they are in it.
    int ueberstand() const;

private:
    static constexpr int eigeneHoehe = 220;  // px, of the rows' own area
    void begrenzen();
    QWidget* kopfBauen(bool angemeldet);
    QWidget* zeileBauen(const AppModell::Eintrag& e, std::optional<ServerAufnahme> server, bool laeuft,
                        QWidget* inhalt);

    std::function<void(const QUrl&)> oeffnen_;
    QPointer<Rollbereich> liste_;
    bool rollt_ = false;  // more than four rows
    bool ganz_ = false;
};

}  // namespace quendira
