#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QCoro/QCoroTask>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include "app/Kurzbefehl.h"
#include "app/modell/Auftrag.h"

class QAction;
class QMenu;
class QPoint;
class QRect;
class QSize;

namespace quendira {

class AppModell;
class Menueleiste;

// The tray icon's context menu: open the portal, start, pause, continue or end a recording,
// the live window, the recent recordings, switching and adding accounts, settings, permissions,
// help, about and quit. The menu on the icon is emptied and built anew from the model each
// time it opens, so it shows the model as it was when the click arrived.
//
// With "--kontextmenue-test" it writes the menu's lines to the log after "--kontextmenue-nach"
// seconds (4 when missing or not a number), then opens the about window with "--ueber-test",
// else pops the menu up below the icon. Without a tray icon it logs nothing.
class SymbolKontextmenue : public QObject, public Kontextmenue {
    Q_OBJECT

public:
    // What the menu needs beyond the model's fields.
    struct Zugang {
        std::function<void(const QUrl&)> oeffnen;  // opens an address in the browser
        std::function<void()> programmEnde;        // ends the program; none: the Qt loop quits
    };

    // `leiste` may be absent: then nothing is attached.
    SymbolKontextmenue(AppModell& modell, Menueleiste* leiste, Zugang zugang = {}, QObject* eltern = nullptr);
    ~SymbolKontextmenue() override;

    // A new menu reflecting the model now.
    std::unique_ptr<QMenu> menue();
    // Empties `menue` (with its submenus) and fills it from the model.
    void fuellen(QMenu& menue);
    // The action of every item: runs the item's effect; an item without one does nothing.
    void los(QAction& eintrag);
    // The menu as log lines: two blanks per depth, "---" for a separator, else the title, then
    // " [key]" and " (aus)" for a disabled item; a submenu's lines follow its item.
    static QStringList zeilen(const QMenu& menue, int tiefe = 0);

    // Where a menu of `groesse` pops up for the icon at `symbol` on a screen with `flaeche`:
    // at the icon's left edge, 5 px below it, or 5 px above it when the icon sits in the lower
    // half of the screen (a panel at the bottom); always within the screen.
    static QPoint ort(const QRect& symbol, const QSize& groesse, const QRect& flaeche);
    // Fills the menu and pops it up at the tray icon (at the cursor where the tray gives no
    // geometry).
    void aufzeigen(QMenu& menue);

protected:
    // An open menu holds the keyboard, and Qt does not run the shortcuts of its own items then:
    // the menu runs them itself.
    bool eventFilter(QObject* ziel, QEvent* ereignis) override;

private:
    // An item that runs `aktion`; with `taste`, it shows `folge` and the open menu runs it on
    // that key.
    QAction* eintragAnlegen(QMenu& in, const QString& titel, bool an, std::function<void()> aktion,
                            const QString& taste = {}, const QKeySequence& folge = {});
    QMenu* untermenueAnlegen(QMenu& in, const QString& titel, bool an);
    // The parts of `fuellen`: start, pause or resume, end and the live window; the recent
    // recordings; the accounts, fixed to the active one while a recording runs (`nimmtAuf`).
    void aufnahmeEintraege(QMenu& menue, bool angemeldet, bool laeuft, bool pausiert);
    void letzteAufnahmen(QMenu& menue, bool angemeldet);
    void kontenMenue(QMenu& menue, bool nimmtAuf);

    QCoro::Task<> testhilfe();
    void browser(const QUrl& adresse);

    AppModell& modell_;
    QPointer<Menueleiste> leiste_;
    Zugang zugang_;
    std::unique_ptr<QMenu> symbolMenue_;
    Wache wache_;
};

}  // namespace quendira
