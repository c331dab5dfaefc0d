#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScrollArea>
#include <QSize>
#include <QTimer>
#include <QWindow>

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

// Whether the window manager has placed `fenster` and Qt knows where: on X the server has it
// viewable (a window manager maps a window only once it has framed and placed it) at the position
// Qt has for it; elsewhere it is exposed. Until then the window's position is still the one it
// asked for, while its frame may already be measured.
bool platziert(const QWidget& fenster);
// Moves a framed window that lies partly outside the free area of its screen back into it, when
// it fits there: a window mapped taller than it turned out to be was placed where the taller one
// fitted (often over a panel) and stays there when it shrinks. False while it is not placed and
// framed.
bool zurueckholen(QWidget& fenster);

// The floating recording bar's widths (narrow, with the title, during the auto-stop countdown)
// and height.
inline constexpr int leisteSchmal = 276;
inline constexpr int leisteBreit = 420;
inline constexpr int leisteCountdown = 330;
inline constexpr int leisteHoehe = 40;
// Where the bar opens unless the user moved it: the narrow bar centred 8 px below the top of the
// free area `flaeche`, with room for its wider forms, which grow to the right. Other floating
// windows leave it free, also while the bar is not shown.
QRect leistenPlatz(const QRect& flaeche);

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

// Brings `fenster` back into the free area of its screen at its first place and whenever its size
// changes (`Schirmflaeche::zurueckholen`); a move alone leaves it where the user put it. Owned by
// the window.
class ImSchirm : public QObject {
    Q_OBJECT

public:
    explicit ImSchirm(QWidget& fenster);

protected:
    bool eventFilter(QObject* ziel, QEvent* ereignis) override;

private:
    void nachsehen();
    void nachsehenAbJetzt();

    QWidget& fenster_;
    // Its first place or a new size has not yet been checked.
    bool offen_ = false;
    // The window's surface: its exposure starts the looking.
    QPointer<QWindow> flaeche_;
    // The frame's size can come from the window manager after the window was placed or resized,
    // often with no further event: until then it is looked for at short intervals, a few seconds
    // from the window's last exposure, move or new size.
    QTimer* warten_;
    int versuche_ = 0;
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
