#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QColor>

#include "app/menue/MenueAbschnitt.h"

class QLabel;
class QPushButton;
class QTimer;

namespace quendira {

class Abgekuerzt;
class NotizFeld;
class PegelBalken;

// The recording controls: "Aufnahme starten" at rest; while recording the title and running
// time, the two levels, the autostop question, the note field, the way to the live window,
// pause and stop.
class MenueAufnahme : public MenueAbschnitt {
    Q_OBJECT

public:
    // `liveLaeuft`: a live transcript runs now; none: never.
    MenueAufnahme(AppModell& modell, std::function<bool()> liveLaeuft, QWidget* eltern);

    // Builds the controls for rest or recording anew when that changed, else brings them up to date.
    void zeigen(const AppModell& modell) override;
    // Title, running time, levels and the buttons' texts.
    void werteZeigen(const AppModell& modell);
    // The autostop question with its remaining time, ticking each second while it shows.
    void autostoppZeigen(const AppModell& modell);

private:
    // The parts `zeigen` builds: the start button when idle, else the rest from top to bottom.
    void startKnopfBauen();
    QWidget* kopfBauen();
    void autostoppBauen();
    QWidget* steuerungBauen();

    std::function<bool()> liveLaeuft_;
    bool laeuft_ = false;
    std::optional<std::pair<bool, QRgb>> pauseGezeigt_;  // paused, colour of the symbol shown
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
};

}  // namespace quendira
