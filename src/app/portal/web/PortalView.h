#pragma once

#include <QWidget>

class QAction;
class QProgressBar;
class QToolButton;

namespace quendira {

class PortalQuelle;
class PortalWeb;
class Ziehleiste;

// The portal window: a frameless window filled by the portal page, with our drag strip over its
// top and, at the top right, a loading indicator and the record button. Its commands back,
// forward and reload act on its own page, so they always reach the window that has focus.
// With the program's state (PortalKanal.h), the window loads the portal target through its
// hand-over address whenever the target changes, and its record button follows the recording
// state.
class PortalView : public QWidget {
    Q_OBJECT

public:
    static constexpr int minBreite = 820;
    static constexpr int minHoehe = 560;

    explicit PortalView(PortalQuelle* quelle = nullptr, QWidget* parent = nullptr);
    ~PortalView() override;

    PortalWeb& web() const { return *web_; }
    Ziehleiste* ziehleiste() const { return ziehleiste_; }
    QToolButton* aufnahmeKnopf() const { return aufnahmeKnopf_; }
    QAction* zurueckBefehl() const { return zurueck_; }
    QAction* vorBefehl() const { return vor_; }
    QAction* neuLadenBefehl() const { return neuLaden_; }

protected:
    void resizeEvent(QResizeEvent* ereignis) override;

private:
    void standZeigen();
    void knopfZeigen();
    void zielLaden();
    void anordnen();

    PortalQuelle* quelle_;
    PortalWeb* web_;
    int ladung_ = 0;  // counts the loads asked for, so that only the newest target's address is loaded
    Ziehleiste* ziehleiste_;
    QWidget* knopfZeile_;
    QProgressBar* ladeAnzeige_;
    QToolButton* aufnahmeKnopf_;
    QAction* zurueck_;
    QAction* vor_;
    QAction* neuLaden_;
};

}  // namespace quendira
