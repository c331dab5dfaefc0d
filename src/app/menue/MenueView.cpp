#include "app/menue/MenueView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Schirmflaeche.h"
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
    constexpr int rand = 16;
    auto* rahmen = new QVBoxLayout(this);
    // The side margins belong to the rows: the middle's scroll bar takes the right one.
    rahmen->setContentsMargins(0, 16, 0, 16);
    rahmen->setSpacing(12);

    kopf_ = new MenueKopf(modell_, this);
    termine_ = new MenueTermine(modell_, this);
    aufnahme_ = new MenueAufnahme(modell_, std::move(zugang.liveLaeuft), this);
    geraet_ = new MenueGeraet(modell_, this);
    hinweise_ = new MenueHinweise(modell_, this);
    warteschlange_ = new MenueWarteschlange(modell_, this);
    letzte_ = new MenueLetzte(modell_, std::move(zugang.oeffnen), this);
    fuss_ = new MenueFuss(modell_, std::move(zugang.programmEnde), this);

    // Header and footer stay in place; what lies between scrolls when the popover would be
    // taller than the screen.
    auto* mitte = new QWidget(this);
    auto* saeule = new QVBoxLayout(mitte);
    saeule->setSpacing(12);
    saeule->addWidget(termine_);
    saeule->addWidget(aufnahme_);
    saeule->addWidget(geraet_);
    saeule->addWidget(hinweise_);
    saeule->addWidget(Gestaltung::trenner(mitte));
    saeule->addWidget(warteschlange_);
    saeule->addWidget(letzte_);
    mitte_ = new Rollbereich(mitte, this);
    mitte_->setObjectName(QStringLiteral("mitte"));
    mitte_->setzeSeitenrand(rand);

    auto seitlich = [&](QWidget* teil) {
        auto* reihe = new QHBoxLayout;
        reihe->setContentsMargins(rand, 0, rand, 0);
        reihe->addWidget(teil);
        rahmen->addLayout(reihe);
    };
    seitlich(kopf_);
    seitlich(Gestaltung::trenner(this));
    rahmen->addWidget(mitte_);
    seitlich(Gestaltung::trenner(this));
    seitlich(fuss_);

    for (MenueAbschnitt* abschnitt : std::initializer_list<MenueAbschnitt*>{
             kopf_, termine_, aufnahme_, geraet_, hinweise_, warteschlange_, letzte_, fuss_}) {
        connect(abschnitt, &MenueAbschnitt::fensterVerlangt, this, &MenueView::fensterVerlangt);
        abschnitt->zeigen(modell_);
    }
    connect(&modell_, &AppModell::geaendert, this, [this](AppModell::Feld feld) { geaendert(feld); });
}

MenueView::~MenueView() = default;

void MenueView::einpassen(int hoechstens) {
    // Header, footer and margins keep their height whatever the limit: only the middle gives
    // way, down to a few lines.
    const int rest = heightForWidth(breite) - mitte_->heightForWidth(breite);
    const int grenze = std::max(hoechstens - rest, 3 * fontMetrics().height());
    // Whether the middle fits is asked with the recent recordings in their own area; where it
    // does not, it scrolls and they stand whole in it.
    const bool passt = mitte_->inhaltHoehe(breite) - letzte_->ueberstand() <= grenze;
    letzte_->setzeGanz(!passt);
    mitte_->setzeHoechstens(passt ? QWIDGETSIZE_MAX : grenze);
}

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
