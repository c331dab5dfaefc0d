/*
 * Stacks three lines of small text, the first fixed and the other two filled from the model. The
 * constructor builds the widgets once, and `zeigen` then swaps texts and visibility without
 * rebuilding anything. A line without a message is hidden, so it takes no room in the column.
 */
#include "app/menue/MenueHinweise.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/menue/MenueBausteine.h"

namespace quendira {

using namespace MenueBausteine;
using Gestaltung::beschriftung;

MenueHinweise::MenueHinweise(AppModell& modell, QWidget* eltern)
    : MenueAbschnitt(modell, "hinweise", eltern) {
    // The popover's own spacing: the lines stand as if placed in it one by one.
    auto* s = saeule(this, 12);
    auto* bot = new QWidget(this);
    bot->setObjectName(QStringLiteral("botZeile"));
    auto* botReihe = new QHBoxLayout(bot);
    botReihe->setContentsMargins(0, 0, 0, 0);
    botReihe->setSpacing(6);
    // Aligned to the top so that the icon stays beside the first line when the text wraps.
    botReihe->addWidget(symbolBild("person.2.slash", Gestaltung::nebenschrift(bot->palette()), 14, bot), 0,
                        Qt::AlignTop);
    botReihe->addWidget(textZeile(text("Kein Bot im Meeting: Quendira nimmt auf diesem Computer auf, niemand "
                                       "tritt dem Gespräch bei."),
                                  bot, beschriftung, true, true, "text"),
                        1);
    s->addWidget(bot);
    auto* hinweisZeile = new QWidget(this);
    hinweisZeile->setObjectName(QStringLiteral("hinweisZeile"));
    auto* hinweisReihe = new QHBoxLayout(hinweisZeile);
    hinweisReihe->setContentsMargins(0, 0, 0, 0);
    hinweisReihe->setSpacing(6);
    hinweisReihe->addWidget(
        symbolBild("info.circle", Gestaltung::nebenschrift(hinweisZeile->palette()), 14, hinweisZeile), 0,
        Qt::AlignTop);
    // Starts empty; the label sits in a row of its own together with its icon.
    hinweis_ = textZeile({}, hinweisZeile, beschriftung, true, true, "text");
    hinweisReihe->addWidget(hinweis_, 1);
    s->addWidget(hinweisZeile);
    fehler_ = textZeile({}, this, beschriftung, true, true, "fehlerZeile");
    s->addWidget(fehler_);
}

void MenueHinweise::zeigen(const AppModell& modell) {
    hinweis_->setText(q(modell.hinweis().value_or("")));
    // Hides the whole row through the label's parent, as hiding the label alone would leave the
    // icon standing. The error line has no icon and is hidden directly.
    hinweis_->parentWidget()->setVisible(modell.hinweis().has_value());
    fehler_->setText(q(modell.fehlermeldung().value_or("")));
    fehler_->setVisible(modell.fehlermeldung().has_value());
}

}  // namespace quendira
