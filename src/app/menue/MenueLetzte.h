#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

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

    // What the rows were built from. The model reports its recordings changed many times while a
    // recording is uploaded, mostly in what no row shows; the rows are built again only when
    // what they show (or do on a click) has changed.
    struct Gezeigt {
        bool angemeldet = false;
        bool laeuft = false;
        std::size_t anzahl = 0;  // all entries, also those past the rows
        std::vector<std::pair<AppModell::Eintrag, std::optional<ServerAufnahme>>> zeilen;
        bool operator==(const Gezeigt&) const = default;
    };

    std::function<void(const QUrl&)> oeffnen_;
    std::optional<Gezeigt> gezeigt_;
    QPointer<Rollbereich> liste_;
    bool rollt_ = false;  // more than four rows
    bool ganz_ = false;
};

}  // namespace quendira
