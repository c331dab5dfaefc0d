#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

namespace quendira {

class PortalQuelle;

// The portal window from the click on: loading the module and starting its engine take longer
// than a click may wait, so the window, in the portal's size and without the desktop's frame as
// the page draws its own, is on screen first, and what `inhaltBauen` makes (the page) goes into
// it once the window has drawn itself once. Closing it deletes it and what it holds.
class PortalRahmen : public QWidget {
public:
    explicit PortalRahmen(std::function<QWidget*()> inhaltBauen);

    QWidget* inhalt() const { return inhalt_; }

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    void fuellen();

    std::function<QWidget*()> inhaltBauen_;
    QVBoxLayout* anordnung_ = nullptr;
    QWidget* inhalt_ = nullptr;
    bool gefuellt_ = false;
};

// The portal's process around its window (PortalProzess.h): it shows the window when the
// program's state has come and brings it forward when the program asks, ends the web session
// and pictures the window on request, and ends once the window has closed and no download that
// the page started is still running, or as soon as the program has gone. A download outlives its
// window, as it does in the profile; asked for meanwhile, the process shows a new window.
class PortalKind : public QObject {
    Q_OBJECT

public:
    struct Teile {
        std::function<QWidget*()> fensterBauen;  // a new portal window that deletes itself when closed
        std::function<void()> sitzungBeenden;
        std::function<int()> laufendeDownloads;
    };

    PortalKind(PortalQuelle& quelle, Teile teile, QObject* eltern = nullptr);

    QWidget* fenster() const { return fenster_; }

signals:
    // The process may end now.
    void ende();

private:
    void zeigen();
    void zu();
    void endenWennFertig();

    PortalQuelle& quelle_;
    Teile teile_;
    QPointer<QWidget> fenster_;
    QTimer downloadsAbwarten_;
    bool endet_ = false;
};

}  // namespace quendira
