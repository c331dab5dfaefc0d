/*
 * Shows either the start button or the full set of recording controls, and swaps one for the other
 * when the model's recording state changes. zeigen() decides between a rebuild and a mere update;
 * after a rebuild, werteZeigen() and autostoppZeigen() fill the new widgets, which are made
 * without values. The widget pointers double as state: null means that the part does not exist
 * now, and both update methods return early on it. The buttons call the model and leave the
 * display to later updates.
 */
#include "app/menue/MenueAufnahme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/aussehen/Abgekuerzt.h"
#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/aussehen/Symbole.h"
#include "app/menue/MenueBausteine.h"
#include "app/menue/MenueTexte.h"
#include "app/menue/NotizFeld.h"
#include "app/menue/PegelBalken.h"

namespace quendira {

using namespace MenueBausteine;

MenueAufnahme::MenueAufnahme(AppModell& modell, std::function<bool()> liveLaeuft, QWidget* eltern)
    : MenueAbschnitt(modell, "aufnahme", eltern), liveLaeuft_(std::move(liveLaeuft)) {
    // The column must exist before the first zeigen(), which empties and refills this layout.
    saeule(this, 8);
    // The timer belongs to the section, not to the silence box, so it outlives each rebuild. It
    // stands still until autostoppZeigen() starts it.
    autostoppTakt_ = new QTimer(this);
    autostoppTakt_->setObjectName(QStringLiteral("autostoppTakt"));
    autostoppTakt_->setInterval(1000);
    connect(autostoppTakt_, &QTimer::timeout, this, [this] { autostoppZeigen(modell_); });
}

void MenueAufnahme::zeigen(const AppModell& modell) {
    const bool laeuft = modell.laeuftAufnahme();
    // On the first call both pointers are null, so the controls are built even though laeuft_
    // already equals false. Later calls in the same state keep the widgets, and with them the note
    // field and its focus.
    if ((startKnopf_ || titel_) && laeuft == laeuft_) {
        werteZeigen(modell);
        return;
    }
    laeuft_ = laeuft;
    leeren(this);
    // leeren() has handed the old widgets over for deletion, so each pointer to them is cleared
    // before anything can use it.
    startKnopf_ = nullptr;
    titel_ = nullptr;
    laufzeit_ = nullptr;
    pegelSystem_ = pegelMic_ = nullptr;
    autostopp_ = nullptr;
    autostoppText_ = nullptr;
    notizFeld_ = nullptr;
    liveKnopf_ = pauseKnopf_ = nullptr;
    // The new pause button has neither text nor symbol. If the old pair stayed, werteZeigen()
    // could find it unchanged and leave the button blank.
    pauseGezeigt_.reset();
    autostoppTakt_->stop();
    // The cast holds because saeule() in the constructor installed a QVBoxLayout.
    auto* s = static_cast<QVBoxLayout*>(layout());
    if (!laeuft) {
        startKnopfBauen();
        s->addWidget(startKnopf_);
        return;
    }

    s->addWidget(kopfBauen());

    pegelSystem_ = new PegelBalken(text("Systemton"), this);
    pegelSystem_->setObjectName(QStringLiteral("pegelSystem"));
    s->addWidget(pegelSystem_);
    pegelMic_ = new PegelBalken(text("Mikrofon"), this);
    pegelMic_->setObjectName(QStringLiteral("pegelMikrofon"));
    s->addWidget(pegelMic_);

    autostoppBauen();
    s->addWidget(autostopp_);

    notizFeld_ = new NotizFeld(modell_, this);
    notizFeld_->setObjectName(QStringLiteral("notizFeld"));
    s->addWidget(notizFeld_);

    liveKnopf_ = knopf({}, this, "liveKnopf", "sidebar.right", true);
    connect(liveKnopf_, &QPushButton::clicked, this, [this] { fenster(FensterId::live); });
    auto* liveReihe = new QHBoxLayout;
    liveReihe->addWidget(liveKnopf_);
    liveReihe->addStretch(1);
    s->addLayout(liveReihe);

    s->addWidget(steuerungBauen());
    werteZeigen(modell);
    // This also hides the box when the model asks nothing; without it the freshly built box would
    // show up empty.
    autostoppZeigen(modell);
}

void MenueAufnahme::startKnopfBauen() {
    startKnopf_ = knopf(text("Aufnahme starten"), this, "aufnahmeStarten");
    startKnopf_->setIcon(Symbole::symbol("record.circle", Marke::aufFarbe()));
    startKnopf_->setStyleSheet(Gestaltung::starkerKnopf(Gestaltung::Mass::menue) +
                               QStringLiteral(" QPushButton { padding: 9px 12px; font-weight: 600; }"));
    startKnopf_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(startKnopf_, &QPushButton::clicked, this, [this] {
        // The model gets the request before the signal lets the popup make way. No window is named
        // here, unlike with fenster().
        modell_.aufnahmeAnfragen();
        emit fensterVerlangt();
    });
}

// Title and run time.
QWidget* MenueAufnahme::kopfBauen() {
    auto* kopf = new QWidget(this);
    auto* reihe = new QHBoxLayout(kopf);
    reihe->setContentsMargins(0, 0, 0, 0);
    reihe->setSpacing(8);
    // The title takes the spare width through its stretch of 1, while the run time keeps its own
    // size.
    titel_ = kurzZeile({}, kopf, Gestaltung::unterTitel, false, "titel");
    reihe->addWidget(titel_, 1);
    laufzeit_ = new QLabel(kopf);
    laufzeit_->setObjectName(QStringLiteral("laufzeit"));
    laufzeit_->setFont(Gestaltung::ziffern(1.25));
    reihe->addWidget(laufzeit_, 0);
    return kopf;
}

// The silence box with its two answers; autostoppZeigen shows it while the model asks.
void MenueAufnahme::autostoppBauen() {
    autostopp_ = new QFrame(this);
    autostopp_->setObjectName(QStringLiteral("autostopp"));
    // The selector names the box itself, so that the label inside, which is a QFrame too, does not
    // get the background and round corners.
    autostopp_->setStyleSheet(QStringLiteral("QFrame#autostopp { background: %1; border-radius: 6px; }")
                                  .arg(Gestaltung::flaeche(45)));
    auto* box = new QVBoxLayout(autostopp_);
    box->setContentsMargins(8, 8, 8, 8);
    box->setSpacing(6);
    autostoppText_ = textZeile({}, autostopp_, Gestaltung::hinweis, false, true, "autostoppText");
    box->addWidget(autostoppText_);
    auto* antworten = new QHBoxLayout;
    auto* weiter = knopf(text("Weiter aufnehmen"), autostopp_, "weiterAufnehmen", nullptr, true);
    auto* jetzt = knopf(text("Jetzt beenden"), autostopp_, "jetztBeenden", nullptr, true);
    antworten->addWidget(weiter);
    antworten->addWidget(jetzt);
    antworten->addStretch(1);
    box->addLayout(antworten);
    connect(weiter, &QPushButton::clicked, this, [this] { modell_.autostoppWeiter("Weiter aufnehmen"); });
    connect(jetzt, &QPushButton::clicked, this, [this] { modell_.autostoppBeenden(); });
}

// Pause or resume, and end.
QWidget* MenueAufnahme::steuerungBauen() {
    auto* steuer = new QWidget(this);
    auto* knoepfe = new QHBoxLayout(steuer);
    knoepfe->setContentsMargins(0, 0, 0, 0);
    pauseKnopf_ = knopf({}, steuer, "pauseKnopf");
    connect(pauseKnopf_, &QPushButton::clicked, this, [this] {
        // The state is read at the click, not when the button is built, so one connection serves
        // both meanings. Every state other than laeuft leads to fortsetzen().
        if (modell_.zustand() == AufnahmeZustand::laeuft)
            modell_.pause();
        else
            modell_.fortsetzen();
    });
    auto* stopp = knopf(text("Beenden"), steuer, "stoppKnopf");
    stopp->setIcon(Symbole::symbol("stop", Marke::aufFarbe()));
    stopp->setStyleSheet(Gestaltung::starkerKnopf(Gestaltung::Mass::menue));
    connect(stopp, &QPushButton::clicked, this, [this] { nebenher(modell_.beenden()); });
    knoepfe->addWidget(pauseKnopf_);
    knoepfe->addStretch(1);
    knoepfe->addWidget(stopp);
    return steuer;
}

void MenueAufnahme::werteZeigen(const AppModell& modell) {
    // At rest there is no title and none of the other widgets used below.
    if (!titel_) return;
    titel_->setzeText(q(modell.titel()));
    const bool pausiert = modell.zustand() == AufnahmeZustand::pausiert;
    laufzeit_->setText(q(laufzeit(modell.laufzeit())));
    QPalette p = laufzeit_->palette();
    // Both colours come from the section's palette, not the label's own, which may still carry the
    // paused tint; so the normal colour returns on resuming.
    p.setColor(QPalette::WindowText,
               pausiert ? Gestaltung::nebenschrift(palette()) : palette().color(QPalette::WindowText));
    laufzeit_->setPalette(p);
    laufzeit_->setProperty("zweitfarbe", pausiert);
    pegelSystem_->setzeWert(modell.pegel().system);
    pegelMic_->setzeWert(modell.pegel().mic);
    // Calling an empty std::function would throw, so it is tested first; without one the button
    // offers the notes alone.
    const bool live = liveLaeuft_ && liveLaeuft_();
    liveKnopf_->setText(live ? text("Notizen und Live-Transkript") : text("Alle Notizen"));
    // The symbol is drawn anew only when it changes, not at every tick of the run time.
    const QColor farbe = pauseKnopf_->palette().color(QPalette::ButtonText);
    // The colour is part of the comparison, so a new desktop palette redraws the symbol even if
    // the pause state stays. Anything that must be refreshed on each call belongs above this
    // return.
    if (pauseGezeigt_ == std::pair(pausiert, farbe.rgba())) return;
    pauseGezeigt_ = std::pair(pausiert, farbe.rgba());
    if (pausiert) {
        pauseKnopf_->setText(text("Fortsetzen"));
        pauseKnopf_->setIcon(Symbole::symbol("play", farbe));
        pauseKnopf_->setProperty("symbol", QStringLiteral("play"));
    } else {
        pauseKnopf_->setText(text("Pause"));
        pauseKnopf_->setIcon(Symbole::symbol("pause", farbe));
        pauseKnopf_->setProperty("symbol", QStringLiteral("pause"));
    }
}

void MenueAufnahme::autostoppZeigen(const AppModell& modell) {
    if (!autostopp_) return;
    const auto& bis = modell.autostoppBis();
    autostopp_->setVisible(bis.has_value());
    if (!bis) {
        autostoppTakt_->stop();
        return;
    }
    // The rest is worked out anew from the end time and the model's clock, so a late or missed
    // tick does not add up to an error.
    autostoppText_->setText(MenueTexte::autostoppText(modell.autostoppMinuten(),
                                                      MenueTexte::restSekunden(*bis, modell.uhr().jetzt())));
    // Starting a running timer would begin its second again, and frequent updates could then keep
    // putting off the tick.
    if (!autostoppTakt_->isActive()) autostoppTakt_->start();
}

}  // namespace quendira
