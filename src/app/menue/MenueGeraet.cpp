/*
 * Shows the state of local transcription as a stack of blocks, rebuilt from the model on each
 * `zeigen`. The running job comes first, then one block for each interrupted recording, then
 * possibly the offer to load models. The block builders create the widgets and connect their
 * buttons straight to the model's methods; they keep no state in this class. The section's
 * visibility follows from whether a block was added, so the layout must be emptied before the
 * blocks are built.
 */
#include "app/menue/MenueGeraet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/aussehen/Abgekuerzt.h"
#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/menue/MenueBausteine.h"
#include "app/menue/MenueTexte.h"

namespace quendira {

using namespace MenueBausteine;
using Gestaltung::beschriftung;
using Gestaltung::klein;
using Gestaltung::unterTitel;

MenueGeraet::MenueGeraet(AppModell& modell, QWidget* eltern) : MenueAbschnitt(modell, "geraet", eltern) {
    saeule(this, 10);
}

void MenueGeraet::zeigen(const AppModell& modell) {
    leeren(this);
    auto* s = layout();
    const auto& anzeige = modell.geraetAnzeige();
    if (anzeige) s->addWidget(anzeigeBlock(*anzeige));

    const auto aktiv = modell.aktiv();
    // False as well when there is no active account or its `wege` are not there; the interrupted
    // blocks then come without the server button.
    const bool serverWeg = aktiv && aktiv->wege && aktiv->wege->serverWeg();
    for (const auto& a : modell.unterbrochen()) s->addWidget(unterbrochenBlock(a, serverWeg));

    // The offer gives way to a running job, but interrupted recordings do not hold it back. It
    // also needs a token and an account that permits work on the device.
    if (!anzeige && modell.modelleFehlen() >= 1 && modell.token() && aktiv && aktiv->wege &&
        aktiv->wege->geraetErlaubt())
        s->addWidget(angebotBlock(modell.modelleFehlen()));
    setVisible(s->count() > 0);
}

// The transcription that runs: its recording, progress and stage, and "Abbrechen".
QWidget* MenueGeraet::anzeigeBlock(const GeraetAnzeige& anzeige) {
    auto* block = bereich(this, "geraetAnzeige", 6);
    // The cast is unchecked and relies on `bereich` having set a QVBoxLayout. It is needed for
    // `addLayout`, which the QLayout base does not have.
    auto* b = static_cast<QVBoxLayout*>(block->layout());
    b->addWidget(textZeile(text("Transkription auf diesem Computer"), block, beschriftung, true, false,
                           "ueberschrift"));
    b->addWidget(kurzZeile(anzeige.titel.empty() ? text("Modelle für die Transkription") : q(anzeige.titel),
                           block, unterTitel, false, "titel"));
    auto* balken = new QProgressBar(block);
    balken->setObjectName(QStringLiteral("fortschritt"));
    balken->setTextVisible(false);
    balken->setFixedHeight(6);
    balken->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: %1; border-radius: 3px; }"
                                         " QProgressBar::chunk { background: %2; border-radius: 3px; }")
                              .arg(Gestaltung::flaeche(63), Marke::graublau().name()));
    // The bar counts in thousandths, so a value of 250 fills a quarter. Without a value the range
    // 0 to 0 puts Qt's bar into its busy state.
    if (auto teil = MenueTexte::fortschritt(anzeige.anteil)) {
        balken->setRange(0, 1000);
        balken->setValue(*teil);
    } else {
        balken->setRange(0, 0);  // moving
    }
    b->addWidget(balken);
    auto* reihe = new QHBoxLayout;
    reihe->setSpacing(8);
    // The stretch of 1 gives the stage text the spare width and keeps the button at the right
    // edge.
    reihe->addWidget(kurzZeile(MenueTexte::stufeText(anzeige), block, beschriftung, false, "stufe"), 1);
    auto* abbrechen = knopf(text("Abbrechen"), block, "abbrechen", nullptr, true);
    connect(abbrechen, &QPushButton::clicked, this, [this] { modell_.geraetAbbrechen(); });
    reihe->addWidget(abbrechen);
    b->addLayout(reihe);
    b->addWidget(textZeile(text("Der Computer bleibt wach, bis die Verarbeitung fertig ist. Der Ton verlässt "
                                "dafür diesen Computer nicht."),
                           block, klein, true, true, "wach"));
    return block;
}

// An interrupted recording with its ways on: continue here, or hand it to the server when its
// audio is there and the account has that way.
QWidget* MenueGeraet::unterbrochenBlock(const Aufnahme& a, bool serverWeg) {
    auto* block = bereich(this, "unterbrochen", 4);
    // Ties the block to its recording, since the object name is the same for each interrupted one.
    block->setProperty("aufnahmeId", q(a.id));
    auto* b = static_cast<QVBoxLayout*>(block->layout());
    b->addWidget(
        textZeile(text("Verarbeitung unterbrochen"), block, beschriftung, true, false, "ueberschrift"));
    b->addWidget(kurzZeile(q(a.titel), block, unterTitel, false, "titel"));
    if (a.geraet && a.geraet->fehler) {
        const std::string& f = *a.geraet->fehler;
        // This one known message goes through `text` like the fixed labels; another error is shown
        // as the model holds it.
        auto* zeile = textZeile(
            f == "Verarbeitung zweimal unterbrochen" ? text("Verarbeitung zweimal unterbrochen") : q(f),
            block, klein, true, true, "fehler");
        // Room for two lines and 2 px more, so a long error cannot stretch the popover. With a
        // line spacing of 15 the limit is 32 px.
        zeile->setMaximumHeight(zeile->fontMetrics().lineSpacing() * 2 + 2);
        b->addWidget(zeile);
    }
    b->addWidget(
        textZeile(text("Der Ton liegt verschlüsselt auf diesem Computer."), block, klein, true, true, "ton"));
    auto* reihe = new QHBoxLayout;
    auto* weiter = knopf(text("Fortsetzen"), block, "fortsetzen", nullptr, true);
    // The lambda holds its own copy of the recording, because `a` is a reference and the button
    // outlives this call.
    connect(weiter, &QPushButton::clicked, this, [this, a] { modell_.geraetFortsetzen(a); });
    reihe->addWidget(weiter);
    // Handing over needs both conditions; if one fails, "Fortsetzen" stands alone in the row.
    if (a.tonAnServer != false && serverWeg) {
        auto* abgeben = knopf(text("An den Server geben"), block, "anServer", nullptr, true);
        abgeben->setToolTip(
            text("Der Ton ist schon beim Server. Dort wird die Aufnahme transkribiert, dieser "
                 "Computer rechnet nicht weiter."));
        connect(abgeben, &QPushButton::clicked, this, [this, a] { modell_.geraetAnServer(a); });
        reihe->addWidget(abgeben);
    }
    reihe->addStretch(1);
    b->addLayout(reihe);
    return block;
}

// The offer to load the `fehlen` missing models.
QWidget* MenueGeraet::angebotBlock(int fehlen) {
    auto* block = bereich(this, "modelleAngebot", 4);
    auto* b = static_cast<QVBoxLayout*>(block->layout());
    b->addWidget(textZeile(MenueTexte::modelleText(fehlen), block, beschriftung, true, true, "text"));
    auto* laden = knopf(text("Jetzt laden"), block, "jetztLaden", nullptr, true);
    connect(laden, &QPushButton::clicked, this, [this] { modell_.modelleLaden(); });
    auto* reihe = new QHBoxLayout;
    reihe->addWidget(laden);
    // Takes up the rest of the row so that the button keeps its own width at the left.
    reihe->addStretch(1);
    b->addLayout(reihe);
    return block;
}

}  // namespace quendira
