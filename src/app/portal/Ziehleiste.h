#pragma once

#include <QPoint>
#include <QWidget>

#include <optional>

class QToolButton;

namespace quendira {

// The top strip of the frameless portal window: it moves the window when dragged, zooms it on
// a double click, and holds the window buttons as a Linux desktop draws them: minimise,
// maximise and close at the right end, close rightmost, in the program's own symbols. The page
// never sees a click on it.
class Ziehleiste : public QWidget {
    Q_OBJECT

public:
    static constexpr int hoehe = 28;  // px

    explicit Ziehleiste(QWidget* parent);

    QToolButton* schliessenKnopf() const { return schliessen_; }
    QToolButton* minimierenKnopf() const { return minimieren_; }
    QToolButton* maximierenKnopf() const { return maximieren_; }

    // The width the buttons take at the right end, their margin included.
    static int knopfBreite();

    // Maximises the window, or brings a maximised one back to its normal size.
    void zoomen();

protected:
    void mousePressEvent(QMouseEvent* ereignis) override;
    void mouseMoveEvent(QMouseEvent* ereignis) override;
    void mouseReleaseEvent(QMouseEvent* ereignis) override;
    void mouseDoubleClickEvent(QMouseEvent* ereignis) override;
    void resizeEvent(QResizeEvent* ereignis) override;
    // Hands the drag to the window manager; false where it cannot move windows for us.
    virtual bool systemVerschieben();

private:
    void knoepfeAnordnen();

    QToolButton* schliessen_;
    QToolButton* minimieren_;
    QToolButton* maximieren_;
    std::optional<QPoint> gedrueckt_;  // where the left button went down, until it moves or goes up
    std::optional<QPoint> griff_;  // where a drag by hand grabbed the window, when the system cannot move it
};

}  // namespace quendira
