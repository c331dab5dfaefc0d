#include "app/portal/PortalRahmen.h"

#include "app/portal/Ziehleiste.h"

#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>

#include <utility>

namespace quendira {

namespace {

// The loading indicator as the page's window has it (PortalView.cpp): 48 × 6, 12 px left of the
// window buttons, in the middle of the row 8 px below the top.
constexpr QSize anzeigeGroesse(48, 6);
constexpr int anzeigeMitte = 8 + 13;

}  // namespace

PortalRahmen::PortalRahmen(std::function<QWidget*()> inhaltBauen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), inhaltBauen_(std::move(inhaltBauen)) {
    setObjectName("portal");
    setAttribute(Qt::WA_DeleteOnClose);
    // The page's own least size and first size (PortalView.h).
    setMinimumSize(820, 560);
    resize(1100, 760);

    leiste_ = new Ziehleiste(this);
    ladeAnzeige_ = new QProgressBar(this);
    ladeAnzeige_->setRange(0, 0);
    ladeAnzeige_->setTextVisible(false);
    ladeAnzeige_->setFixedSize(anzeigeGroesse);
    anordnen();
    // Never drawn, as on a desktop that maps it late or not at all: the page comes anyway.
    QTimer::singleShot(300, this, &PortalRahmen::fuellen);
}

void PortalRahmen::paintEvent(QPaintEvent* ereignis) {
    // The page's ground before the page is there, in the desktop's colours.
    if (!gefuellt_) QPainter(this).fillRect(ereignis->rect(), palette().color(QPalette::Base));
    // After the window has reached the screen, not before it.
    if (!gefuellt_) QTimer::singleShot(0, this, &PortalRahmen::fuellen);
}

void PortalRahmen::resizeEvent(QResizeEvent* ereignis) {
    QWidget::resizeEvent(ereignis);
    anordnen();
}

void PortalRahmen::anordnen() {
    if (inhalt_) inhalt_->setGeometry(rect());
    if (ladeAnzeige_)
        ladeAnzeige_->move(width() - Ziehleiste::knopfBreite() - 12 - anzeigeGroesse.width(),
                           anzeigeMitte - anzeigeGroesse.height() / 2);
    if (leiste_) {
        leiste_->setGeometry(0, 0, width(), leiste_->height());
        leiste_->raise();
    }
}

void PortalRahmen::fuellen() {
    if (std::exchange(gefuellt_, true)) return;
    inhalt_ = inhaltBauen_();
    delete std::exchange(ladeAnzeige_, nullptr);
    // The page brings its own strip; what has none (the note that the page cannot be opened)
    // lies below this one, so the window can still be moved and closed.
    if (inhalt_->findChild<Ziehleiste*>()) delete std::exchange(leiste_, nullptr);
    inhalt_->setParent(this, Qt::Widget);
    anordnen();
    inhalt_->show();
    setFocusProxy(inhalt_);
    if (isActiveWindow()) inhalt_->setFocus();
}

}  // namespace quendira
