#pragma once

#include <QWidget>

#include <functional>

class QProgressBar;

namespace quendira {

class Ziehleiste;

// The portal window from the click on: loading the web engine and making its page take longer
// than a click may wait, so this window, in the portal's size, title and place and without the
// desktop's frame, as the page draws its own strip, is on screen first, with that strip (drag,
// minimise, maximise, close) and the loading indicator where the page will have them. What
// `inhaltBauen` makes (the page) goes into it once it has drawn itself once, and fills it.
//
// The window is one native window from its first showing to its end, and drawn without OpenGL:
// Qt composes a window that holds an OpenGL-drawn child with OpenGL, and a window first made for
// plain drawing is destroyed and made again (a new X window) when such a child comes in, which
// leaves whatever held the old one (the window manager's place and stacking, a desktop's or a
// test's reference to it) with nothing. So the page is drawn without OpenGL too (PortalEinstieg).
// Made for OpenGL from the start instead, the window would wait for the OpenGL driver to load,
// which takes a second on a desktop drawn by the processor.
// Closing the window deletes it and what it holds.
class PortalRahmen : public QWidget {
public:
    explicit PortalRahmen(std::function<QWidget*()> inhaltBauen);

    // The page, once it is in.
    QWidget* inhalt() const { return inhalt_; }

protected:
    void paintEvent(QPaintEvent* ereignis) override;
    void resizeEvent(QResizeEvent* ereignis) override;

private:
    void fuellen();
    void anordnen();

    std::function<QWidget*()> inhaltBauen_;
    Ziehleiste* leiste_;
    QProgressBar* ladeAnzeige_;
    QWidget* inhalt_ = nullptr;
    bool gefuellt_ = false;
};

}  // namespace quendira
