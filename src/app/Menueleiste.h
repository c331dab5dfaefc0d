#pragma once

#include <memory>
#include <string>

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QRect>

#include "app/menue/MenueView.h"

class QSystemTrayIcon;
class QMenu;

namespace quendira {

class AppModell;
class MenueFenster;

// The program's icon in the desktop's tray. A left click opens or closes the popover at the
// icon (at the cursor where the tray gives no geometry); a right click, or a left click with
// Ctrl held, opens the context menu that the program attaches. A tray shows no text beside
// the icon, so the label's text (the next event) and the accessibility text go to the icon's
// tooltip. Where no tray exists the icon waits for one; the program then shows the popover as
// an ordinary window (`menueFenster().zeigenAlsFenster()`).
// At the root with the assembly rather than in menue/: it is the program's surface in the tray,
// made at start beside the window registry (main.cpp, AppStart.h), and it owns the popover it
// opens, so it includes that from menue/ (MenueFenster, and MenueView::Zugang, which the program
// hands through); the context menu in menue/ only listens to its clicks.
class Menueleiste : public QObject {
    Q_OBJECT

public:
    Menueleiste(AppModell& modell, MenueView::Zugang zugang = {}, QObject* eltern = nullptr);
    ~Menueleiste() override;

    // True while a tray shows the icon.
    bool hatSymbol() const;
    QSystemTrayIcon* symbol() const { return symbol_.get(); }
    // The icon's place on the screen; empty without an icon or where the tray does not tell.
    QRect geometrie() const;
    MenueFenster& menueFenster() const { return *menue_; }

    // The menu of a right click; none removes it. The tray is not given the menu: it would pop
    // it up over the icon at the cursor, not below the icon.
    void kontextmenueSetzen(QMenu* menue);

    // "Quendira" while idle, "Quendira nimmt auf" while recording.
    std::string zugangsText() const;
    // The accessibility text, then the event text when there is one.
    std::string hinweisText() const;
    // The picture of a resource name of the model's `symbol`; the idle template is tinted in
    // the colour of the desktop's text.
    static QIcon bild(const std::string& name);

    // What a left click on the icon does.
    void angeklickt();

signals:
    // A right click, or a left click with Ctrl: the menu's owner pops it up at the icon.
    void kontextmenueVerlangt();

private:
    void abgleichen();

    AppModell& modell_;
    std::unique_ptr<MenueFenster> menue_;
    std::unique_ptr<QSystemTrayIcon> symbol_;
    QPointer<QMenu> kontextmenue_;
};

}  // namespace quendira
