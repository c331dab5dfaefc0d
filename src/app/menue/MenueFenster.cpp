/*
 * Wraps one MenueView in a top-level shell widget that can be a frameless popup or an ordinary
 * window. Both ways of opening run the same course: `modus` sets the window flags, `einpassen`
 * fits the height to the content, then the shell is shown, raised and activated. A popup is also
 * placed by `ort` from the remembered `symbol_`, and placed again when its content changes size
 * while it is visible. Hiding the shell starts `geschlossen_`, which `umschalten` reads to tell a
 * fresh click from the one that just closed the popup.
 */
#include "app/menue/MenueFenster.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "app/aussehen/Marke.h"
#include "app/aussehen/Schirmflaeche.h"

namespace quendira {

// The top-level widget itself, nested so that it can reach the owner's private members. It turns
// layout requests into a new size and records when it was hidden.
class MenueFenster::Huelle : public QWidget {
public:
    explicit Huelle(MenueFenster& eigner) : eigner_(eigner) {}

    // The popover grows and shrinks with its sections; the window follows, at the height the
    // view's wrapped texts need at its fixed width.
    void einpassen() {
        // `view_` is null until the owner's constructor body has created the view.
        if (!eigner_.view_) return;
        eigner_.view_->einpassen(eigner_.hoechstens());
        const int breite = MenueView::breite;
        const int hoehe = eigner_.view_->hasHeightForWidth() ? eigner_.view_->heightForWidth(breite)
                                                             : eigner_.view_->sizeHint().height();
        if (size() != QSize(breite, hoehe)) resize(breite, hoehe);
        // A popup above its icon has to move up as it grows. With the icon's top at 1040, a height
        // of 300 puts it at y 736 and a height of 400 at 636.
        if (eigner_.popup_ && isVisible()) eigner_.platzieren();
    }

protected:
    bool event(QEvent* ereignis) override {
        const bool erledigt = QWidget::event(ereignis);
        if (ereignis->type() == QEvent::LayoutRequest) einpassen();
        // Runs for each hide, whether it comes from Qt closing the popup, from `schliessen` or
        // from `modus`.
        if (ereignis->type() == QEvent::Hide) eigner_.geschlossen_.start();
        return erledigt;
    }
    bool eventFilter(QObject* ziel, QEvent* ereignis) override {
        // A section that changed reaches the view's layout, but the request to the window can
        // stop on the way: the view's own request asks the window to follow once the view has
        // handled it.
        if (ziel == eigner_.view_ && ereignis->type() == QEvent::LayoutRequest)
            QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
        return QWidget::eventFilter(ziel, ereignis);
    }

private:
    MenueFenster& eigner_;
};

MenueFenster::MenueFenster(AppModell& modell, MenueView::Zugang zugang, QObject* eltern)
    : QObject(eltern), huelle_(std::make_unique<Huelle>(*this)) {
    huelle_->setObjectName(QStringLiteral("menueFenster"));
    huelle_->setWindowTitle(QStringLiteral("Quendira"));
    auto* saeule = new QVBoxLayout(huelle_.get());
    saeule->setContentsMargins(0, 0, 0, 0);
    // The window takes the size `einpassen` gives it, not one that Qt derives from the content.
    saeule->setSizeConstraint(QLayout::SetNoConstraint);
    view_ = new MenueView(modell, std::move(zugang), huelle_.get());
    saeule->addWidget(view_);
    view_->installEventFilter(huelle_.get());
    // The popup gets out of the way of the window asked for; an ordinary window stays open.
    connect(view_, &MenueView::fensterVerlangt, this, [this] {
        if (popup_) schliessen();
    });
    modus(true);
}

// Defined here, where `Huelle` is a complete type, as the unique_ptr needs to delete it. The view
// is a child of the shell and goes with it.
MenueFenster::~MenueFenster() = default;

QWidget* MenueFenster::fenster() const {
    return huelle_.get();
}

bool MenueFenster::offen() const {
    return huelle_->isVisible();
}

void MenueFenster::modus(bool popup) {
    // `popup_` already starts as true, so without `modusGesetzt_` the constructor's `modus(true)`
    // would return here and the popup flags would not be set.
    if (modusGesetzt_ && popup == popup_) return;
    modusGesetzt_ = true;
    popup_ = popup;
    const bool war = huelle_->isVisible();
    // A change of flags leaves the window hidden, so the caller has to show it again.
    if (war) huelle_->hide();
    huelle_->setWindowFlags(popup ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window);
}

QPoint MenueFenster::ort(const QRect& symbol, const QSize& groesse, const QRect& flaeche) {
    const QPoint mitte = symbol.center();
    int x = mitte.x() - groesse.width() / 2;
    // `bottom()` is the last row inside the rectangle, hence the + 1 before the gap of 4. An icon
    // at y 0 with height 24 gives 23 + 1 + 4 = 28.
    int y = symbol.center().y() < flaeche.center().y() ? symbol.bottom() + 1 + 4
                                                       : symbol.top() - 4 - groesse.height();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow; a window wider than the area then starts at its left edge. In an area of 0 to
    // 1919, a window 360 wide is held at x 1560 at most.
    x = std::clamp(x, flaeche.left(), std::max(flaeche.left(), flaeche.right() + 1 - groesse.width()));
    y = std::clamp(y, flaeche.top(), std::max(flaeche.top(), flaeche.bottom() + 1 - groesse.height()));
    return {x, y};
}

QRect MenueFenster::flaeche() const {
    if (!popup_) return Schirmflaeche::von(*huelle_);
    QRect symbol = symbol_;
    if (symbol.isEmpty()) symbol = QRect(QCursor::pos(), QSize(1, 1));
    QScreen* schirm = QGuiApplication::screenAt(symbol.center());
    // `screenAt` gives null for a point outside every screen; the fixed rectangle below serves
    // when there is no primary screen either.
    if (!schirm) schirm = QGuiApplication::primaryScreen();
    return schirm ? schirm->availableGeometry() : QRect(0, 0, 1920, 1080);
}

int MenueFenster::hoechstens() const {
    const QMargins rahmen = Schirmflaeche::rahmen(*huelle_);
    return flaeche().height() - rahmen.top() - rahmen.bottom();
}

void MenueFenster::platzieren() {
    QRect symbol = symbol_;
    if (symbol.isEmpty()) symbol = QRect(QCursor::pos(), QSize(1, 1));
    huelle_->move(ort(symbol, huelle_->size(), flaeche()));
}

void MenueFenster::zeigenBei(const QRect& symbol) {
    modus(true);
    symbol_ = symbol;
    // `symbol_` must be set before this, because the height limit depends on the icon's screen.
    // `platzieren` comes after it because it uses the fitted size, and `einpassen` does not place
    // a shell that is still hidden.
    huelle_->einpassen();
    platzieren();
    huelle_->show();
    huelle_->raise();
    huelle_->activateWindow();
}

void MenueFenster::zeigenAlsFenster() {
    modus(false);
    huelle_->einpassen();
    huelle_->show();
    huelle_->raise();
    huelle_->activateWindow();
}

void MenueFenster::umschalten(const QRect& symbol) {
    if (offen()) {
        schliessen();
        return;
    }
    // A hide 120 ms ago swallows this click, one 400 ms ago does not. Before the first hide the
    // timer is invalid and the popup opens.
    if (popup_ && geschlossen_.isValid() && geschlossen_.elapsed() < 300) return;
    zeigenBei(symbol);
}

void MenueFenster::schliessen() {
    huelle_->hide();
}

}  // namespace quendira
