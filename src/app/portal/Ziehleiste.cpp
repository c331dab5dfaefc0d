#include "app/portal/Ziehleiste.h"

#include "app/portal/PortalWeb.h"

#include <QMouseEvent>
#include <QToolButton>
#include <QWindow>

namespace quendira {

namespace {

QToolButton* fensterKnopf(QWidget* leiste, const char* farbe, const QString& text, int links) {
    auto* knopf = new QToolButton(leiste);
    knopf->setObjectName(text);
    knopf->setToolTip(text);
    knopf->setAccessibleName(text);
    knopf->setFocusPolicy(Qt::NoFocus);
    constexpr int durchmesser = 12;
    knopf->setFixedSize(durchmesser, durchmesser);
    knopf->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid rgba(0,0,0,60); border-radius: 6px;"
                                        " background: %1; } QToolButton:pressed { background: palette(mid); }")
                             .arg(farbe));
    knopf->move(links, (PortalWeb::titelleiste - durchmesser) / 2);
    return knopf;
}

}  // namespace

Ziehleiste::Ziehleiste(QWidget* parent) : QWidget(parent) {
    setObjectName("Ziehleiste");
    setFixedHeight(PortalWeb::titelleiste);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName({});
    // Three 12 px buttons with 8 px between them, centred in the width the page leaves free.
    const int anfang = (PortalWeb::ampelBreite - 3 * 12 - 2 * 8) / 2;
    schliessen_ = fensterKnopf(this, "#ff5f57", "Schließen", anfang);
    minimieren_ = fensterKnopf(this, "#febc2e", "Minimieren", anfang + 20);
    maximieren_ = fensterKnopf(this, "#28c840", "Maximieren", anfang + 40);
    connect(schliessen_, &QToolButton::clicked, this, [this] { window()->close(); });
    connect(minimieren_, &QToolButton::clicked, this, [this] { window()->showMinimized(); });
    connect(maximieren_, &QToolButton::clicked, this, &Ziehleiste::zoomen);
}

void Ziehleiste::zoomen() {
    QWidget* fenster = window();
    if (fenster->isMaximized()) fenster->showNormal();
    else fenster->showMaximized();
}

void Ziehleiste::mousePressEvent(QMouseEvent* ereignis) {
    ereignis->accept();
    if (ereignis->button() != Qt::LeftButton) return;
    QWindow* fenster = window()->windowHandle();
    if (fenster && fenster->startSystemMove()) return;
    griff_ = ereignis->globalPosition().toPoint() - window()->frameGeometry().topLeft();
}

void Ziehleiste::mouseMoveEvent(QMouseEvent* ereignis) {
    ereignis->accept();
    if (griff_ && (ereignis->buttons() & Qt::LeftButton))
        window()->move(ereignis->globalPosition().toPoint() - *griff_);
}

void Ziehleiste::mouseReleaseEvent(QMouseEvent* ereignis) {
    ereignis->accept();
    griff_.reset();
}

void Ziehleiste::mouseDoubleClickEvent(QMouseEvent* ereignis) {
    ereignis->accept();
    if (ereignis->button() == Qt::LeftButton) zoomen();
}

}  // namespace quendira
