#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRect>

#include "app/menue/MenueView.h"

namespace quendira {

class AppModell;

// The window around the popover. At the tray icon it is a frameless popup that closes when
// the user clicks elsewhere or a button asks for another window; where the desktop has no
// tray it is an ordinary window titled "Quendira". The view inside lives as long as this
// object, so what is being typed survives closing and reopening.
class MenueFenster : public QObject {
    Q_OBJECT

public:
    explicit MenueFenster(AppModell& modell, MenueView::Zugang zugang = {}, QObject* eltern = nullptr);
    ~MenueFenster() override;

    // As a popup at the tray icon's geometry: below the icon when it sits in the upper half of
    // its screen, above it otherwise, centred on it and kept within the screen. An empty
    // rectangle (a tray that gives no geometry) places it at the mouse cursor.
    void zeigenBei(const QRect& symbol);
    // As an ordinary window, for desktops without a tray.
    void zeigenAlsFenster();
    // For the tray's left click: opens the popup, or closes it when it is open. The click
    // that closed the popup by landing outside it does not open it again.
    void umschalten(const QRect& symbol);
    void schliessen();

    bool offen() const;
    bool alsPopup() const { return popup_; }
    QWidget* fenster() const;
    MenueView* view() const { return view_; }

    // Where a popup of `groesse` goes for an icon at `symbol` on a screen with `flaeche`.
    static QPoint ort(const QRect& symbol, const QSize& groesse, const QRect& flaeche);

private:
    class Huelle;
    void modus(bool popup);
    // The free area of the screen it opens on: at the tray icon as a popup, else its own.
    QRect flaeche() const;
    // The height the window may take there, its frame left out.
    int hoechstens() const;
    void platzieren();

    std::unique_ptr<Huelle> huelle_;
    MenueView* view_ = nullptr;
    bool popup_ = true;
    bool modusGesetzt_ = false;
    QRect symbol_;
    QElapsedTimer geschlossen_;
};

}  // namespace quendira
