#include "app/menue/MenueView.h"

#include <QVBoxLayout>

#include "app/Gestaltung.h"
#include "app/menue/MenueAufnahme.h"
#include "app/menue/MenueFuss.h"
#include "app/menue/MenueGeraet.h"
#include "app/menue/MenueHinweise.h"
#include "app/menue/MenueKopf.h"
#include "app/menue/MenueLetzte.h"
#include "app/menue/MenueTermine.h"
#include "app/menue/MenueWarteschlange.h"

namespace quendira {

MenueView::MenueView(AppModell& modell, Zugang zugang, QWidget* eltern) : QWidget(eltern), modell_(modell) {
    setObjectName(QStringLiteral("menue"));
    setFixedWidth(breite);
    auto* rahmen = new QVBoxLayout(this);
    rahmen->setContentsMargins(16, 16, 16, 16);
    rahmen->setSpacing(12);

    kopf_ = new MenueKopf(modell_, this);
    termine_ = new MenueTermine(modell_, this);
    aufnahme_ = new MenueAufnahme(modell_, std::move(zugang.liveLaeuft), this);
    geraet_ = new MenueGeraet(modell_, this);
    hinweise_ = new MenueHinweise(modell_, this);
    warteschlange_ = new MenueWarteschlange(modell_, this);
    letzte_ = new MenueLetzte(modell_, std::move(zugang.oeffnen), this);
    fuss_ = new MenueFuss(modell_, std::move(zugang.programmEnde), this);

    rahmen->addWidget(kopf_);
    rahmen->addWidget(Gestaltung::trenner(this));
    rahmen->addWidget(termine_);
    rahmen->addWidget(aufnahme_);
    rahmen->addWidget(geraet_);
    rahmen->addWidget(hinweise_);
    rahmen->addWidget(Gestaltung::trenner(this));
    rahmen->addWidget(warteschlange_);
    rahmen->addWidget(letzte_);
    rahmen->addWidget(Gestaltung::trenner(this));
    rahmen->addWidget(fuss_);

    for (MenueAbschnitt* abschnitt : std::initializer_list<MenueAbschnitt*>{
             kopf_, termine_, aufnahme_, geraet_, hinweise_, warteschlange_, letzte_, fuss_}) {
        connect(abschnitt, &MenueAbschnitt::fensterVerlangt, this, &MenueView::fensterVerlangt);
        abschnitt->zeigen(modell_);
    }
    connect(&modell_, &AppModell::geaendert, this, [this](AppModell::Feld feld) { geaendert(feld); });
}

MenueView::~MenueView() = default;

void MenueView::kontenMenueBauen() {
    kopf_->kontenMenueBauen();
}

QMenu* MenueView::kontenMenue() const {
    return kopf_->kontenMenue();
}

QUrl MenueView::alleAdresse() const {
    return letzte_->alleAdresse();
}

void MenueView::showEvent(QShowEvent* ereignis) {
    QWidget::showEvent(ereignis);
    modell_.termineAuffrischen();
    // "Now" moved since the last drawing: the events and the retry time are read anew.
    termine_->zeigen(modell_);
    warteschlange_->zeigen(modell_);
    aufnahme_->autostoppZeigen(modell_);
    aufnahme_->werteZeigen(modell_);
}

// Which section reads which field.
void MenueView::geaendert(AppModell::Feld feld) {
    using F = AppModell::Feld;
    switch (feld) {
        case F::konten:
        case F::aktivId:
            kopf_->zeigen(modell_);
            geraet_->zeigen(modell_);
            warteschlange_->zeigen(modell_);
            letzte_->zeigen(modell_);
            break;
        case F::token:
            termine_->zeigen(modell_);
            geraet_->zeigen(modell_);
            letzte_->zeigen(modell_);
            fuss_->zeigen(modell_);
            break;
        case F::zustand:
            termine_->zeigen(modell_);
            aufnahme_->zeigen(modell_);
            letzte_->zeigen(modell_);
            break;
        case F::termine:
        case F::kalenderStatus:
            termine_->zeigen(modell_);
            break;
        case F::titel:
        case F::laufzeit:
        case F::pegel:
        case F::liveStand:
            // Ten times a second while recording: a hidden popover catches up when it is shown.
            if (isVisible()) aufnahme_->werteZeigen(modell_);
            break;
        case F::autostoppBis:
        case F::autostoppMinuten:
            aufnahme_->autostoppZeigen(modell_);
            break;
        case F::geraetAnzeige:
        case F::modelleFehlen:
            geraet_->zeigen(modell_);
            break;
        case F::aufnahmen:
            geraet_->zeigen(modell_);
            warteschlange_->zeigen(modell_);
            letzte_->zeigen(modell_);
            break;
        case F::serverAufnahmen:
        case F::ich:
            letzte_->zeigen(modell_);
            break;
        case F::stand:
            warteschlange_->zeigen(modell_);
            break;
        case F::hinweis:
        case F::fehlermeldung:
            hinweise_->zeigen(modell_);
            break;
        default:
            break;
    }
}

}  // namespace quendira
