#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScrollArea>
#include <QSize>

#include <optional>

class QWidget;

namespace quendira {

// Every window fits the free area (without panels) of the screen it opens on; a small laptop
// screen or a large scale factor must never push a window's buttons off the screen.
namespace Schirmflaeche {

// The free area of the screen that `fenster` is on, or will open on: the one under its position
// once shown, else the one under the mouse (where the user just clicked), else the primary.
QRect von(const QWidget& fenster);
// What the window manager's frame adds around `fenster` as measured: none until it is mapped and
// framed, nor while the frame has not yet followed a new size of the window.
std::optional<QMargins> gemessenerRahmen(const QWidget& fenster);
// What the frame adds: as measured where it can be; else a usual title bar and border.
// Frameless windows and popups have none.
QMargins rahmen(const QWidget& fenster);
// `gewuenscht`, made smaller where the window with its frame (and `abstand` to every edge) would
// not fit its screen, but never below the window's minimum size.
QSize begrenzt(const QWidget& fenster, QSize gewuenscht, int abstand = 0);

}  // namespace Schirmflaeche

// A vertical scroll area as tall as its content, up to a limit: a list that fits shows whole,
// one that does not scrolls. Its content is its widget, laid out at the area's width.
class Rollbereich : public QScrollArea {
    Q_OBJECT

public:
    explicit Rollbereich(QWidget* inhalt, QWidget* eltern = nullptr);

    void setzeHoechstens(int hoehe);  // QWIDGETSIZE_MAX: no limit
    // The content's side margins, px: when the area scrolls, its scroll bar takes the right one
    // rather than narrowing content of a fixed width.
    void setzeSeitenrand(int rand);
    int hoechstens() const { return hoechstens_; }
    // The height the content needs at `breite`.
    int inhaltHoehe(int breite) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int breite) const override;

protected:
    // A change of the content changes what the area asks for.
    bool eventFilter(QObject* ziel, QEvent* ereignis) override;
    void resizeEvent(QResizeEvent* ereignis) override;

private:
    void anpassen();
    void randSetzen();

    int hoechstens_ = QWIDGETSIZE_MAX;
    int rand_ = -1;  // -1: the content keeps its own margins
};

// Keeps the window of `inhalt` (sized to its content) within its screen by limiting the height of
// one scroll area in it: when the window is shown, whenever the content changes and when the
// window manager has framed or moved it; a window that changes size while partly outside the free
// area is moved back into it. Owned by `inhalt`, which may be the window itself or a
// page inside one (a tab of the settings).
class Einpassung : public QObject {
    Q_OBJECT

public:
    Einpassung(QWidget& inhalt, Rollbereich& bereich);
    void anwenden();

protected:
    bool eventFilter(QObject* ziel, QEvent* ereignis) override;

private:
    void zurueckholen();

    QWidget& inhalt_;
    Rollbereich& bereich_;
    QPointer<QWidget> fenster_;  // the window whose moves are watched
    bool amWerk_ = false;
    bool ungesetzt_ = false;  // shown, but not yet framed where the window manager placed it
};

}  // namespace quendira
