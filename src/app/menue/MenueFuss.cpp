/*
 * Builds a row of four link-like buttons and connects each to the model, to another window or to
 * the end of the program. The buttons are made once in the constructor; `zeigen` later changes
 * just the enabled state of the first one. Quitting is asynchronous: the click starts a coroutine
 * that waits for the model to finish and then ends the program.
 */
#include "app/menue/MenueFuss.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>

#include <QCoro/QCoroTask>

#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/menue/MenueBausteine.h"

namespace quendira {

namespace {

// A coroutine outlives the click that starts it, so it takes both arguments by value and keeps
// them in its own frame. If the model is already gone the wait is skipped, and the program still
// ends.
QCoro::Task<> beendenUndSchluss(QPointer<AppModell> modell, std::function<void()> ende) {
    if (modell) co_await modell->beenden();
    if (ende)
        ende();
    else
        QCoreApplication::quit();
}

}  // namespace

MenueFuss::MenueFuss(AppModell& modell, std::function<void()> programmEnde, QWidget* eltern)
    : MenueAbschnitt(modell, "fuss", eltern), programmEnde_(std::move(programmEnde)) {
    using MenueBausteine::verweis;
    auto* fuss = new QHBoxLayout(this);
    fuss->setContentsMargins(0, 0, 0, 0);
    fuss->setSpacing(12);
    oeffnenKnopf_ = verweis(text("Quendira öffnen"), this, "quendiraOeffnen");
    auto* rechte = verweis(text("Rechte"), this, "rechteKnopf");
    rechte->setToolTip(text("Mikrofon, Systemton und Mitteilungen prüfen"));
    auto* einstellungen = verweis(text("Einstellungen"), this, "einstellungenKnopf");
    auto* ende = verweis(text("Beenden"), this, "beendenKnopf");
    ende->setToolTip(text("Quendira beenden"));
    for (QPushButton* k : {oeffnenKnopf_, rechte, einstellungen, ende})
        Gestaltung::schrift(k, Gestaltung::beschriftung);
    fuss->addWidget(oeffnenKnopf_);
    fuss->addStretch(1);
    fuss->addWidget(rechte);
    fuss->addWidget(einstellungen);
    fuss->addWidget(ende);
    connect(oeffnenKnopf_, &QPushButton::clicked, this, [this] {
        modell_.portalOderAnmelden("/");
        emit fensterVerlangt();
    });
    connect(rechte, &QPushButton::clicked, this, [this] { fenster(FensterId::rechte); });
    connect(einstellungen, &QPushButton::clicked, this, [this] { fenster(FensterId::einstellungen); });
    // `nebenher` receives the task, so the click handler does not wait for it to finish.
    connect(ende, &QPushButton::clicked, this,
            [this] { nebenher(beendenUndSchluss(&modell_, programmEnde_)); });
}

void MenueFuss::zeigen(const AppModell& modell) {
    oeffnenKnopf_->setEnabled(modell.token().has_value());
}

}  // namespace quendira
