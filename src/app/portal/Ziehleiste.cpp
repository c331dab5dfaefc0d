/*
 * Lets a strip at the top of a window stand in for a title bar. A left press only stores its
 * global point; the first move past the drag distance uses that point up and asks the system to
 * move the window, and where that fails the same event begins a move by hand. Release clears both
 * stored points, so no drag outlives its button. A double click and the maximise button share one
 * path, zoomen, which also keeps that button's symbol and labels in step.
 */
#include "app/portal/Ziehleiste.h"

#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/aussehen/Symbole.h"

#include <QApplication>
#include <QMouseEvent>
#include <QToolButton>
#include <QWindow>

namespace quendira {

namespace {

constexpr int knopfSeite = 24;
constexpr int knopfAbstand = 4;
constexpr int randRechts = 6;

QToolButton* fensterKnopf(QWidget* leiste, const char* art, const char* symbol, const QString& beschriftung) {
    auto* knopf = new QToolButton(leiste);
    knopf->setProperty("fensterknopf", QString::fromLatin1(art));  // window pictures list them
    knopf->setObjectName(beschriftung);
    knopf->setToolTip(beschriftung);
    knopf->setAccessibleName(beschriftung);
    knopf->setFocusPolicy(Qt::NoFocus);
    knopf->setAutoRaise(true);
    knopf->setFixedSize(knopfSeite, knopfSeite);
    knopf->setIconSize(QSize(16, 16));
    knopf->setIcon(Symbole::symbol(symbol, leiste->palette().color(QPalette::ButtonText)));
    knopf->setProperty("symbol", QString::fromLatin1(symbol));
    knopf->setStyleSheet(Gestaltung::leistenKnopf());
    return knopf;
}

}  // namespace

Ziehleiste::Ziehleiste(QWidget* parent) : QWidget(parent) {
    setObjectName("Ziehleiste");
    setFixedHeight(hoehe);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName({});
    minimieren_ = fensterKnopf(this, "minimieren", "minus", text("Minimieren"));
    maximieren_ = fensterKnopf(this, "maximieren", "square", text("Maximieren"));
    schliessen_ = fensterKnopf(this, "schliessen", "xmark", text("Schließen"));
    connect(schliessen_, &QToolButton::clicked, this, [this] { window()->close(); });
    connect(minimieren_, &QToolButton::clicked, this, [this] { window()->showMinimized(); });
    connect(maximieren_, &QToolButton::clicked, this, &Ziehleiste::zoomen);
    knoepfeAnordnen();
}

// 3 * 24 + 2 * 4 + 6 = 86 px. PortalView keeps this much free at the right end, so a change to the
// row in knoepfeAnordnen has to be made here too.
int Ziehleiste::knopfBreite() {
    return 3 * knopfSeite + 2 * knopfAbstand + randRechts;
}

void Ziehleiste::knoepfeAnordnen() {
    const int oben = (hoehe - knopfSeite) / 2;
    // Placed from the right edge inwards: at a width of 1100 the buttons start at x = 1070, 1042
    // and 1014, each 2 px from the top.
    int x = width() - randRechts - knopfSeite;
    for (QToolButton* knopf : {schliessen_, maximieren_, minimieren_}) {
        knopf->move(x, oben);
        x -= knopfSeite + knopfAbstand;
    }
}

void Ziehleiste::resizeEvent(QResizeEvent* ereignis) {
    QWidget::resizeEvent(ereignis);
    knoepfeAnordnen();
}

void Ziehleiste::zoomen() {
    QWidget* fenster = window();
    if (fenster->isMaximized())
        fenster->showNormal();
    else
        fenster->showMaximized();
    // Read back after the switch, so the symbol and labels follow the state the window has now.
    const bool gross = fenster->windowState() & Qt::WindowMaximized;
    maximieren_->setIcon(
        Symbole::symbol(gross ? "square.on.square" : "square", palette().color(QPalette::ButtonText)));
    maximieren_->setProperty("symbol", QString::fromLatin1(gross ? "square.on.square" : "square"));
    const QString beschriftung = gross ? text("Wiederherstellen") : text("Maximieren");
    maximieren_->setToolTip(beschriftung);
    maximieren_->setAccessibleName(beschriftung);
}

bool Ziehleiste::systemVerschieben() {
    // The handle is null until the window has a native counterpart; the false that follows sends
    // mouseMoveEvent to its move by hand.
    QWindow* fenster = window()->windowHandle();
    return fenster && fenster->startSystemMove();
}

void Ziehleiste::mousePressEvent(QMouseEvent* ereignis) {
    ereignis->accept();
    if (ereignis->button() != Qt::LeftButton) return;
    // The move starts only once the mouse moves: a window manager that takes the pointer at the
    // press would swallow the second click of a double click.
    gedrueckt_ = ereignis->globalPosition().toPoint();
}

void Ziehleiste::mouseMoveEvent(QMouseEvent* ereignis) {
    ereignis->accept();
    if (!(ereignis->buttons() & Qt::LeftButton)) return;
    const QPoint jetzt = ereignis->globalPosition().toPoint();
    if (gedrueckt_ && (jetzt - *gedrueckt_).manhattanLength() >= QApplication::startDragDistance()) {
        const QPoint anfang = *gedrueckt_;
        gedrueckt_.reset();
        if (systemVerschieben()) return;
        // The grip is measured from the press, not from the current point, so the window catches
        // up with the distance already dragged. Pressed at (500, 310) on a window at (400, 300),
        // the grip is (100, 10); a mouse at (520, 330) then puts the window at (420, 320).
        griff_ = anfang - window()->frameGeometry().topLeft();
    }
    if (griff_) window()->move(jetzt - *griff_);
}

void Ziehleiste::mouseReleaseEvent(QMouseEvent* ereignis) {
    ereignis->accept();
    gedrueckt_.reset();
    griff_.reset();
}

void Ziehleiste::mouseDoubleClickEvent(QMouseEvent* ereignis) {
    ereignis->accept();
    // With no press point kept, moving the mouse before the second release does not drag the
    // window just zoomed.
    gedrueckt_.reset();
    if (ereignis->button() == Qt::LeftButton) zoomen();
}

}  // namespace quendira
