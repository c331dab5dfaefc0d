#pragma once

#include <QPoint>
#include <QWidget>

#include <optional>

class QToolButton;

namespace quendira {

// The top strip of the frameless portal window: it moves the window when dragged, zooms it on
// a double click, and holds the close, minimise and maximise buttons in the width the page
// leaves free for them. The page never sees a click on it.
class Ziehleiste : public QWidget {
    Q_OBJECT

public:
    explicit Ziehleiste(QWidget* parent);

    QToolButton* schliessenKnopf() const { return schliessen_; }
    QToolButton* minimierenKnopf() const { return minimieren_; }
    QToolButton* maximierenKnopf() const { return maximieren_; }

    // Maximises the window, or brings a maximised one back to its normal size.
    void zoomen();

protected:
    void mousePressEvent(QMouseEvent* ereignis) override;
    void mouseMoveEvent(QMouseEvent* ereignis) override;
    void mouseReleaseEvent(QMouseEvent* ereignis) override;
    void mouseDoubleClickEvent(QMouseEvent* ereignis) override;

private:
    QToolButton* schliessen_;
    QToolButton* minimieren_;
    QToolButton* maximieren_;
    std::optional<QPoint> griff_;   // where a drag by hand grabbed the window, when the system cannot move it
};

}  // namespace quendira
