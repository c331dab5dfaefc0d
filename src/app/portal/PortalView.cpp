/*
 * Lays out the portal page with a drag strip and a button row on top of it, and ties navigation
 * shortcuts to the page. Commands go from the actions to PortalWeb; its standGeaendert signal
 * comes back to standZeigen, which reads the state anew and lays the window out again, as a resize
 * does.
 */
#include "app/portal/PortalView.h"

#include "app/portal/PortalWeb.h"
#include "app/portal/Ziehleiste.h"

#include <QAction>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QToolButton>
#include <QWebEngineView>

namespace quendira {

PortalView::PortalView(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), web_(new PortalWeb(this)) {
    setObjectName("portal");
    setMinimumSize(minBreite, minHoehe);
    // Still hidden here, the window gets its resize event only before it is first shown; anordnen
    // would otherwise run on children that do not exist yet.
    resize(1100, 760);

    // The page fills the whole window, the strip's area included; the page keeps that area free.
    QWebEngineView* ansicht = web_->ansicht();
    ansicht->setParent(this);
    ansicht->setMinimumSize(minBreite, minHoehe);

    ziehleiste_ = new Ziehleiste(this);

    knopfZeile_ = new QWidget(this);
    auto* zeile = new QHBoxLayout(knopfZeile_);
    zeile->setContentsMargins(0, 0, 0, 0);
    zeile->setSpacing(8);
    ladeAnzeige_ = new QProgressBar(knopfZeile_);
    // An empty range makes the bar a busy indicator without a percentage.
    ladeAnzeige_->setRange(0, 0);
    ladeAnzeige_->setTextVisible(false);
    ladeAnzeige_->setFixedSize(48, 6);
    ladeAnzeige_->setVisible(false);
    aufnahmeKnopf_ = new QToolButton(knopfZeile_);
    aufnahmeKnopf_->setObjectName("aufnahmeKnopf");
    aufnahmeKnopf_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    aufnahmeKnopf_->setAutoRaise(false);
    zeile->addWidget(ladeAnzeige_, 0, Qt::AlignVCenter);
    zeile->addWidget(aufnahmeKnopf_, 0, Qt::AlignVCenter);

    zurueck_ = new QAction(tr("Zurück"), this);
    zurueck_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));
    vor_ = new QAction(tr("Vorwärts"), this);
    vor_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketRight));
    neuLaden_ = new QAction(tr("Neu laden"), this);
    neuLaden_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    for (QAction* befehl : {zurueck_, vor_, neuLaden_}) {
        // Holds for the whole window, so the keys also work while a child such as the page has the
        // focus.
        befehl->setShortcutContext(Qt::WindowShortcut);
        addAction(befehl);
    }
    connect(zurueck_, &QAction::triggered, web_, &PortalWeb::zurueckGehen);
    connect(vor_, &QAction::triggered, web_, &PortalWeb::vorGehen);
    connect(neuLaden_, &QAction::triggered, web_, &PortalWeb::neuLaden);
    connect(web_, &PortalWeb::standGeaendert, this, &PortalView::standZeigen);
    standZeigen();
    anordnen();
}

PortalView::~PortalView() = default;

void PortalView::standZeigen() {
    zurueck_->setEnabled(web_->zurueck());
    vor_->setEnabled(web_->vor());
    ladeAnzeige_->setVisible(web_->laedt());
    // A hidden indicator takes no room in the row, so the row's width changes with it and its
    // right edge has to be set again.
    anordnen();
}

void PortalView::resizeEvent(QResizeEvent* ereignis) {
    QWidget::resizeEvent(ereignis);
    anordnen();
}

void PortalView::anordnen() {
    web_->ansicht()->setGeometry(rect());
    ziehleiste_->setGeometry(0, 0, width(), PortalWeb::titelleiste);
    knopfZeile_->adjustSize();
    const QSize groesse = knopfZeile_->sizeHint();
    // Kept 12 px from the right edge: in a window 1100 wide, a row of 200 starts at 888.
    knopfZeile_->setGeometry(width() - 12 - groesse.width(), 8, groesse.width(), groesse.height());
    // The order matters: the strip must lie above the page, and the row above the strip, which
    // would otherwise cover its button.
    ziehleiste_->raise();
    knopfZeile_->raise();
}

}  // namespace quendira
