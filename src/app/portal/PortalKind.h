#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace quendira {

class PortalQuelle;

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
