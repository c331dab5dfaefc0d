#pragma once

#include <functional>

#include <QUrl>
#include <QWidget>

#include "app/menue/MenueBausteine.h"
#include "app/modell/AppModell.h"

class QMenu;

namespace quendira {

class MenueAufnahme;
class MenueFuss;
class MenueGeraet;
class MenueHinweise;
class MenueKopf;
class MenueLetzte;
class MenueTermine;
class MenueWarteschlange;
class Rollbereich;

// The popover of the tray icon, the program's everyday surface: who is signed in and the
// account menu, the next events, the recording controls, the work on this computer, the note
// lines, the upload queue, the recent recordings and a footer with the main windows and Quit.
// It keeps nothing of its own but what is being typed: it places one section widget per area
// (`MenueKopf`, `MenueTermine`, `MenueAufnahme`, `MenueGeraet`, `MenueHinweise`,
// `MenueWarteschlange`, `MenueLetzte`, `MenueFuss`) and has a section show the model again
// when a field it reads changes.
class MenueView : public QWidget {
    Q_OBJECT

public:
    // The popover's width: `MenueBausteine::breite` at Qt's own font, grown with the desktop's
    // font, and always as wide as the footer's row needs.
    int breite() const;

    // What the popover needs beyond the model's fields.
    struct Zugang {
        std::function<bool()> liveLaeuft;          // a live transcript runs now; none: never
        std::function<void(const QUrl&)> oeffnen;  // opens an address in the browser
        std::function<void()> programmEnde;        // ends the program; none: the Qt loop quits
    };

    explicit MenueView(AppModell& modell, Zugang zugang = {}, QWidget* eltern = nullptr);
    ~MenueView() override;
    // Lets the middle sections scroll where the popover would be higher than `hoechstens`.
    void einpassen(int hoechstens);

    // The account menu's content, built afresh each time it opens.
    void kontenMenueBauen();
    QMenu* kontenMenue() const;

    // The address behind "Alle": the active account's server, else the configured service,
    // with the path component "aufnahmen".
    QUrl alleAdresse() const;

signals:
    // A button asked for a window; the popup makes way for it.
    void fensterVerlangt();

protected:
    void showEvent(QShowEvent* ereignis) override;
    void changeEvent(QEvent* ereignis) override;

private:
    void geaendert(AppModell::Feld feld);

    AppModell& modell_;
    MenueKopf* kopf_ = nullptr;
    MenueTermine* termine_ = nullptr;
    MenueAufnahme* aufnahme_ = nullptr;
    MenueGeraet* geraet_ = nullptr;
    MenueHinweise* hinweise_ = nullptr;
    MenueWarteschlange* warteschlange_ = nullptr;
    MenueLetzte* letzte_ = nullptr;
    MenueFuss* fuss_ = nullptr;
    Rollbereich* mitte_ = nullptr;  // the sections between header and footer
};

}  // namespace quendira
