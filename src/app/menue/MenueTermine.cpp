/*
 * Rebuilds the section of upcoming events from the model on each call of `zeigen`: the old rows
 * go, visibility is decided, then come a heading, a status line or one clickable row per event,
 * and a separator. Nothing is updated in place, and the only event data kept afterwards is the
 * copy in each row's click handler. The row times depend on the clock, so `MenueView` also calls
 * `zeigen` when the popover is shown.
 */
#include "app/menue/MenueTermine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/aussehen/Abgekuerzt.h"
#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/menue/MenueBausteine.h"
#include "app/menue/MenueTexte.h"

namespace quendira {

using namespace MenueBausteine;

MenueTermine::MenueTermine(AppModell& modell, QWidget* eltern) : MenueAbschnitt(modell, "termine", eltern) {
    saeule(this, 4);
}

void MenueTermine::zeigen(const AppModell& modell) {
    leeren(this);
    const auto liste = modell.naechsteTermine();
    const auto& status = modell.kalenderStatus();
    // An empty list alone does not hide the section: with "nicht_verbunden" the status line still
    // has something to say. Only an empty list with no status, or with "fehler", hides it, while
    // events already listed stay visible despite "fehler".
    const bool sichtbar = modell.token() && modell.zustand() == AufnahmeZustand::ruhe &&
                          !(liste.empty() && (!status || *status == "fehler"));
    setVisible(sichtbar);
    if (!sichtbar) return;
    auto* s = layout();
    s->addWidget(
        textZeile(text("Nächste Termine"), this, Gestaltung::beschriftung, true, false, "ueberschrift"));
    if (liste.empty()) {
        s->addWidget(
            textZeile(MenueTexte::kalenderZeile(status), this, Gestaltung::hinweis, true, true, "status"));
    }
    const auto jetzt = modell.uhr().jetzt();
    for (const auto& termin : liste) {
        auto* zeile = new Zeile(this);
        zeile->setObjectName(QStringLiteral("termin"));
        zeile->setProperty("terminId", q(termin.id));
        zeile->setToolTip(MenueTexte::terminHilfe(termin));
        auto* reihe = new QHBoxLayout(zeile);
        reihe->setContentsMargins(2, 2, 2, 2);
        reihe->setSpacing(8);
        auto* spalte = new QVBoxLayout;
        spalte->setSpacing(1);
        spalte->addWidget(kurzZeile(MenueTexte::terminTitel(termin), zeile, 1.0, false, "titel"));
        spalte->addWidget(
            kurzZeile(MenueTexte::terminZeit(termin, jetzt), zeile, Gestaltung::beschriftung, true, "zeit"));
        reihe->addLayout(spalte, 1);
        reihe->addSpacing(4);
        reihe->addWidget(symbolBild(MenueTexte::terminSymbol(termin),
                                    Gestaltung::nebenschrift(zeile->palette()), 16, zeile),
                         0, Qt::AlignVCenter);
        durchlassen(zeile);
        // The handler holds its own copy of the event, because the loop variable is gone by the
        // time of a click. The model is set before the window is asked for.
        connect(zeile, &QAbstractButton::clicked, this, [this, termin] {
            modell_.setzeVorgemerkt(termin);
            modell_.setzeFortsetzenVon(std::nullopt);
            fenster(FensterId::einwilligung);
        });
        s->addWidget(zeile);
    }
    s->addWidget(Gestaltung::trenner(this));
}

}  // namespace quendira
