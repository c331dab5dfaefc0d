#pragma once

#include <cstdint>

#include "app/menue/MenueAbschnitt.h"

namespace quendira {

struct Aufnahme;
struct GeraetAnzeige;

// The work on this computer: the running transcription with its progress and "Abbrechen", the
// interrupted recordings with their ways on, and the offer to load missing models. Hidden
// while there is none of these.
class MenueGeraet : public MenueAbschnitt {
    Q_OBJECT

public:
    MenueGeraet(AppModell& modell, QWidget* eltern);
    void zeigen(const AppModell& modell) override;

private:
    QWidget* anzeigeBlock(const GeraetAnzeige& anzeige);
    QWidget* unterbrochenBlock(const Aufnahme& a, bool serverWeg);
    QWidget* angebotBlock(std::int64_t fehlen);
};

}  // namespace quendira
