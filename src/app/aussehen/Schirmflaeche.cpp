#include "app/aussehen/Schirmflaeche.h"

#include <algorithm>
#include <cmath>

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>

#include "platform/Fensterlage.h"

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

bool platziert(const QWidget& fenster) {
    const QWindow* flaeche = fenster.windowHandle();
    if (!fenster.isVisible() || !flaeche) return false;
    // On X the server is asked: the window's exposure and its position as Qt has them can come
    // in either order, and a window not yet placed stands where it asked to be.
    if (const auto lage = fensterlage(fenster.winId())) {
        const QPointF bekannt = QPointF(fenster.geometry().topLeft()) * flaeche->devicePixelRatio();
        return lage->sichtbar && std::abs(bekannt.x() - lage->x) < flaeche->devicePixelRatio() &&
               std::abs(bekannt.y() - lage->y) < flaeche->devicePixelRatio();
    }
    return flaeche->isExposed();
}

bool zurueckholen(QWidget& fenster) {
    // Between framing a window and placing it a window manager can take a while on a busy
    // machine; the window's position is then still the one it asked for, and a move from there
    // would reach the window manager as the program's own choice of place (the screen's corner).
    if (!platziert(fenster) || !gemessenerRahmen(fenster)) return false;
    const QRect aussen = fenster.frameGeometry();
    const QRect flaeche = von(fenster);
    if (flaeche.contains(aussen) || aussen.width() > flaeche.width() || aussen.height() > flaeche.height())
        return true;
    fenster.move(std::clamp(aussen.left(), flaeche.left(), flaeche.right() - aussen.width() + 1),
                 std::clamp(aussen.top(), flaeche.top(), flaeche.bottom() - aussen.height() + 1));
    return true;
}

QRect leistenPlatz(const QRect& flaeche) {
    const int links = qRound(flaeche.x() + flaeche.width() / 2.0 - leisteSchmal / 2.0);
    return {links, flaeche.y() + 8, std::max(leisteBreit, leisteCountdown), leisteHoehe};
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
    // Only its first place and a change of size bring it back: a window the user dragged half
    // off the screen stays there.
    if (Schirmflaeche::zurueckholen(*inhalt_.window())) ungesetzt_ = false;
}

ImSchirm::ImSchirm(QWidget& fenster) : QObject(&fenster), fenster_(fenster), warten_(new QTimer(this)) {
    warten_->setInterval(50);
    connect(warten_, &QTimer::timeout, this, [this] {
        if (++versuche_ > 60 || !fenster_.isVisible()) warten_->stop();
        nachsehen();
    });
    fenster_.installEventFilter(this);
}

void ImSchirm::nachsehen() {
    if (!offen_ || !Schirmflaeche::zurueckholen(fenster_)) return;
    offen_ = false;
    warten_->stop();
}

void ImSchirm::nachsehenAbJetzt() {
    nachsehen();
    if (!offen_ || !Schirmflaeche::platziert(fenster_)) return;
    versuche_ = 0;
    warten_->start();
}

bool ImSchirm::eventFilter(QObject* ziel, QEvent* ereignis) {
    if (ziel == &fenster_) {
        switch (ereignis->type()) {
            case QEvent::Show:
                offen_ = true;
                // Its surface exists from now on; it is placed at the earliest when it is exposed.
                if (QWindow* flaeche = fenster_.windowHandle(); flaeche && flaeche != flaeche_) {
                    if (flaeche_) flaeche_->removeEventFilter(this);
                    flaeche_ = flaeche;
                    flaeche_->installEventFilter(this);
                }
                break;
            case QEvent::Move:
                nachsehenAbJetzt();
                break;
            case QEvent::Resize:
                offen_ = true;
                nachsehenAbJetzt();
                break;
            default:
                break;
        }
    } else if (ziel == flaeche_ && ereignis->type() == QEvent::Expose && offen_) {
        nachsehenAbJetzt();
    }
    return QObject::eventFilter(ziel, ereignis);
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
