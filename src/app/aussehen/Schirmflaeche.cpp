#include "app/aussehen/Schirmflaeche.h"

#include <algorithm>

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>

namespace quendira {

namespace Schirmflaeche {

QRect von(const QWidget& fenster) {
    QScreen* schirm = nullptr;
    if (fenster.isVisible()) schirm = QGuiApplication::screenAt(fenster.frameGeometry().center());
    if (!schirm) schirm = QGuiApplication::screenAt(QCursor::pos());
    if (!schirm) schirm = QGuiApplication::primaryScreen();
    return schirm ? schirm->availableGeometry() : QRect(0, 0, 1024, 600);
}

std::optional<QMargins> gemessenerRahmen(const QWidget& fenster) {
    const QRect innen = fenster.geometry();
    const QRect aussen = fenster.frameGeometry();
    if (!fenster.isVisible() || aussen == innen) return std::nullopt;  // not framed yet
    const QMargins rand{innen.left() - aussen.left(), innen.top() - aussen.top(),
                        aussen.right() - innen.right(), aussen.bottom() - innen.bottom()};
    // The frame is read from the window manager's frame window, which follows a new size of the
    // window only a little later: until then a grown window reads as taller than its frame.
    if (rand.left() < 0 || rand.top() < 0 || rand.right() < 0 || rand.bottom() < 0) return std::nullopt;
    return rand;
}

QMargins rahmen(const QWidget& fenster) {
    const Qt::WindowFlags art = fenster.windowFlags();
    if ((art & Qt::FramelessWindowHint) || fenster.windowType() == Qt::Popup) return {};
    // Until the window manager has framed it: a title bar and thin borders as most draw them.
    return gemessenerRahmen(fenster).value_or(QMargins{4, 32, 4, 4});
}

QSize begrenzt(const QWidget& fenster, QSize gewuenscht, int abstand) {
    const QRect flaeche = von(fenster);
    const QMargins r = rahmen(fenster);
    const int breite = flaeche.width() - r.left() - r.right() - 2 * abstand;
    const int hoehe = flaeche.height() - r.top() - r.bottom() - 2 * abstand;
    return {std::max(std::min(gewuenscht.width(), breite), fenster.minimumWidth()),
            std::max(std::min(gewuenscht.height(), hoehe), fenster.minimumHeight())};
}

}  // namespace Schirmflaeche

Rollbereich::Rollbereich(QWidget* inhalt, QWidget* eltern) : QScrollArea(eltern) {
    setFrameShape(QFrame::NoFrame);
    // The controls inside take the keyboard; the area follows them (QScrollArea scrolls the
    // focused one into view) and needs no focus of its own.
    setFocusPolicy(Qt::NoFocus);
    // The content takes the area's width exactly, whatever its own widest row would like; the
    // area sizes it itself (`anpassen`).
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The window's own background shows through, as if the content were laid out directly.
    viewport()->setAutoFillBackground(false);
    setWidget(inhalt);
    inhalt->setAutoFillBackground(false);
    inhalt->installEventFilter(this);
}

bool Rollbereich::eventFilter(QObject* ziel, QEvent* ereignis) {
    if (ziel == widget() && ereignis->type() == QEvent::LayoutRequest) {
        updateGeometry();
        anpassen();
    }
    return QScrollArea::eventFilter(ziel, ereignis);
}

void Rollbereich::resizeEvent(QResizeEvent* ereignis) {
    QScrollArea::resizeEvent(ereignis);
    anpassen();
}

void Rollbereich::anpassen() {
    if (QWidget* inhalt = widget()) {
        const int breite = viewport()->width();
        const QSize groesse(breite, inhaltHoehe(breite));
        if (inhalt->size() != groesse) inhalt->resize(groesse);
    }
}

void Rollbereich::setzeHoechstens(int hoehe) {
    if (hoehe == hoechstens_) return;
    hoechstens_ = hoehe;
    randSetzen();
    updateGeometry();
}

void Rollbereich::setzeSeitenrand(int rand) {
    rand_ = rand;
    randSetzen();
}

void Rollbereich::randSetzen() {
    QLayout* anordnung = widget() ? widget()->layout() : nullptr;
    if (rand_ < 0 || !anordnung) return;
    const bool rollt = hoechstens_ != QWIDGETSIZE_MAX;
    const int rechts = rollt ? std::max(0, rand_ - verticalScrollBar()->sizeHint().width()) : rand_;
    const QMargins alt = anordnung->contentsMargins();
    anordnung->setContentsMargins(rand_, alt.top(), rechts, alt.bottom());
}

int Rollbereich::inhaltHoehe(int breite) const {
    const QWidget* inhalt = widget();
    if (!inhalt) return 0;
    return inhalt->hasHeightForWidth() ? inhalt->heightForWidth(breite) : inhalt->sizeHint().height();
}

int Rollbereich::heightForWidth(int breite) const {
    return std::min(inhaltHoehe(breite), hoechstens_);
}

QSize Rollbereich::sizeHint() const {
    const QWidget* inhalt = widget();
    if (!inhalt) return QScrollArea::sizeHint();
    const int breite = inhalt->sizeHint().width();
    return {breite, heightForWidth(breite)};
}

QSize Rollbereich::minimumSizeHint() const {
    const QWidget* inhalt = widget();
    if (!inhalt) return QScrollArea::minimumSizeHint();
    // Any width: the content is laid out at the area's width.
    return {0, sizeHint().height()};
}

Einpassung::Einpassung(QWidget& inhalt, Rollbereich& bereich)
    : QObject(&inhalt), inhalt_(inhalt), bereich_(bereich) {
    inhalt_.installEventFilter(this);
}

void Einpassung::anwenden() {
    if (amWerk_) return;
    amWerk_ = true;
    QWidget& fenster = *inhalt_.window();
    const QRect flaeche = Schirmflaeche::von(fenster);
    const QMargins r = Schirmflaeche::rahmen(fenster);
    // The widths as the window is or will be laid out: its own, and the area's within it.
    const int fensterBreite = fenster.isVisible() ? fenster.width() : fenster.sizeHint().width();
    const int breite =
        bereich_.isVisible() ? bereich_.width() : std::min(bereich_.sizeHint().width(), fensterBreite);
    // What the rest of the window takes does not depend on the limit: only the area gives way.
    const int jetzt = bereich_.heightForWidth(breite);
    const int gesamt =
        fenster.hasHeightForWidth() ? fenster.heightForWidth(fensterBreite) : fenster.sizeHint().height();
    const int platz = flaeche.height() - r.top() - r.bottom() - (gesamt - jetzt);
    // However small the screen, a few lines of the list stay visible.
    const int grenze = std::max(platz, 3 * bereich_.fontMetrics().height());
    bereich_.setzeHoechstens(bereich_.inhaltHoehe(breite) <= grenze ? QWIDGETSIZE_MAX : grenze);
    amWerk_ = false;
}

void Einpassung::zurueckholen() {
    QWidget& fenster = *inhalt_.window();
    if (!Schirmflaeche::gemessenerRahmen(fenster)) return;  // not framed, or its frame not yet resized
    const QRect aussen = fenster.frameGeometry();
    ungesetzt_ = false;
    const QRect flaeche = Schirmflaeche::von(fenster);
    if (flaeche.contains(aussen) || aussen.width() > flaeche.width() || aussen.height() > flaeche.height())
        return;
    // A window mapped taller than the screen is placed where the window manager could put it,
    // often over a panel, and stays there when it is made smaller. Only its first place and a
    // change of size bring it back: a window the user dragged half off the screen stays there.
    fenster.move(std::clamp(aussen.left(), flaeche.left(), flaeche.right() - aussen.width() + 1),
                 std::clamp(aussen.top(), flaeche.top(), flaeche.bottom() - aussen.height() + 1));
}

bool Einpassung::eventFilter(QObject* ziel, QEvent* ereignis) {
    switch (ereignis->type()) {
        case QEvent::Show:
            // The window it is shown in is known now; its frame and screen come with its moves.
            if (QWidget* fenster = inhalt_.window(); fenster != fenster_) {
                if (fenster_) fenster_->removeEventFilter(this);
                fenster_ = fenster;
                if (fenster_ != &inhalt_) fenster_->installEventFilter(this);
            }
            ungesetzt_ = true;
            anwenden();
            // The show event comes before the window is mapped: laid out now, it is mapped at its
            // limited size, and the window manager places it where that fits, not where a first,
            // taller size would (over a panel).
            if (QLayout* anordnung = inhalt_.window()->layout()) anordnung->activate();
            break;
        case QEvent::Move:
            anwenden();
            if (ziel == inhalt_.window() && ungesetzt_) zurueckholen();
            break;
        case QEvent::LayoutRequest:
        case QEvent::ScreenChangeInternal:
            anwenden();
            break;
        case QEvent::Resize:
            if (ziel == inhalt_.window()) zurueckholen();
            break;
        default:
            break;
    }
    return QObject::eventFilter(ziel, ereignis);
}

}  // namespace quendira
