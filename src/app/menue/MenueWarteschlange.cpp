/*
 * Draws the upload queue afresh from the model's `stand` on each `zeigen`: heading and piece count
 * always, the line on waiting recordings and the state line only when they have text. The retry
 * countdown is computed at drawing time and does not tick by itself; it moves on with the next
 * call.
 */
#include "app/menue/MenueWarteschlange.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/menue/MenueBausteine.h"
#include "app/menue/MenueTexte.h"

namespace quendira {

using namespace MenueBausteine;
using Gestaltung::beschriftung;

MenueWarteschlange::MenueWarteschlange(AppModell& modell, QWidget* eltern)
    : MenueAbschnitt(modell, "warteschlange", eltern) {
    saeule(this, 2);
}

void MenueWarteschlange::zeigen(const AppModell& modell) {
    leeren(this);
    auto* s = layout();
    const auto& stand = modell.stand();
    s->addWidget(textZeile(text("Warteschlange"), this, beschriftung, true, false, "ueberschrift"));
    s->addWidget(textZeile(MenueTexte::stueckeText(stand.ausstehend), this, Gestaltung::hinweis, false, false,
                           "stuecke"));
    if (auto warten = MenueTexte::wartenText(modell.wartenAufAnmeldung()); !warten.isEmpty()) {
        s->addWidget(textZeile(warten, this, beschriftung, true, true, "warten"));
    }
    QString zustand;
    // A missing sign-in takes precedence and hides the last error. Otherwise retry time and error
    // form one sentence pair, such as "Neuer Versuch in 5 s. Netz: ...".
    if (!stand.angemeldet) {
        zustand = text("Übertragung wartet auf Anmeldung");
    } else if (stand.letzterFehler) {
        zustand =
            MenueTexte::naechster(stand, modell.uhr().jetzt()) + MenueTexte::fehlerText(*stand.letzterFehler);
    }
    if (!zustand.isEmpty()) {
        auto* zeile = textZeile(zustand, this, beschriftung, true, true, "uebertragung");
        // Caps a long error at two lines: with a line spacing of 15 px the limit is 32 px.
        zeile->setMaximumHeight(zeile->fontMetrics().lineSpacing() * 2 + 2);
        s->addWidget(zeile);
    }
}

}  // namespace quendira
