#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "app/AppModell.h"

class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace quendira {

class Abgekuerzt;
class NotizFeld;
class PegelBalken;

// The popover of the tray icon, the program's everyday surface: who is signed in and the
// account menu, the next events, the recording controls, the work on this computer, the upload
// queue, the recent recordings and a footer with the main windows and Quit. It keeps nothing
// of its own but what is being typed: every section is built from the model and rebuilt when
// a field it reads changes; every button calls a model operation, sets a model field or asks
// for a window through `fensterWunsch`.
class MenueView : public QWidget {
    Q_OBJECT

public:
    static constexpr int breite = 340;

    // What the popover needs beyond the model's fields.
    struct Zugang {
        std::function<bool()> liveLaeuft;          // a live transcript runs now; none: never
        std::function<void(const QUrl&)> oeffnen;  // opens an address in the browser
        std::function<void()> programmEnde;        // ends the program; none: the Qt loop quits
    };

    explicit MenueView(AppModell& modell, Zugang zugang = {}, QWidget* eltern = nullptr);
    ~MenueView() override;

    // The account menu's content, built afresh each time it opens.
    void kontenMenueBauen();
    QMenu* kontenMenue() const { return kontenMenue_.get(); }

    // The address behind "Alle": the active account's server, else the configured service,
    // with the path component "aufnahmen".
    QUrl alleAdresse() const;

signals:
    // A button asked for a window; the popup makes way for it.
    void fensterVerlangt();

protected:
    void showEvent(QShowEvent* ereignis) override;

private:
    void geaendert(AppModell::Feld feld);
    void kopfZeigen();
    void termineZeigen();
    void aufnahmeBauen();
    void aufnahmeZeigen();
    void autostoppZeigen();
    void geraetZeigen();
    void hinweiseZeigen();
    void warteschlangeZeigen();
    void letzteZeigen();
    void fussZeigen();
    void fenster(const char* id);

    AppModell& modell_;
    Zugang zugang_;
    std::unique_ptr<QMenu> kontenMenue_;

    Abgekuerzt* kontoZeile_ = nullptr;
    QToolButton* kontenKnopf_ = nullptr;
    QWidget* avatarPlatz_ = nullptr;
    QPushButton* anmeldenKnopf_ = nullptr;

    QWidget* termine_ = nullptr;

    QWidget* aufnahme_ = nullptr;
    bool aufnahmeLaeuft_ = false;
    QPushButton* startKnopf_ = nullptr;
    Abgekuerzt* titel_ = nullptr;
    QLabel* laufzeit_ = nullptr;
    PegelBalken* pegelSystem_ = nullptr;
    PegelBalken* pegelMic_ = nullptr;
    QWidget* autostopp_ = nullptr;
    QLabel* autostoppText_ = nullptr;
    QTimer* autostoppTakt_ = nullptr;
    NotizFeld* notizFeld_ = nullptr;
    QPushButton* liveKnopf_ = nullptr;
    QPushButton* pauseKnopf_ = nullptr;

    QWidget* geraet_ = nullptr;
    QLabel* hinweis_ = nullptr;
    QLabel* fehler_ = nullptr;
    QWidget* warteschlange_ = nullptr;
    QWidget* letzte_ = nullptr;
    QPushButton* oeffnenKnopf_ = nullptr;
};

}  // namespace quendira
