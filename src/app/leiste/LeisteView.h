#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QWidget>

#include "app/leiste/Welle.h"
#include "app/modell/AppModell.h"

namespace quendira {

// A round button with a small drawn symbol; `symbol` names it ("pause.fill", "play.fill",
// "stop.fill", "sidebar.right").
class Rund : public QAbstractButton {
public:
    explicit Rund(QString symbol, QWidget* eltern = nullptr);
    void setzeSymbol(const QString& symbol);
    const QString& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& punkt) const override;

private:
    QString symbol_;
};

// The bar's content: the normal row while no auto-stop countdown runs, else the countdown row.
// It reads the model and renders again when a field it shows changes; it never sizes the window.
class LeisteView : public QWidget {
public:
    // What the countdown's buttons ask of the model.
    struct Handlungen {
        std::function<void(const std::string& grund)> autostoppWeiter;
        std::function<void()> autostoppBeenden;
        // Whether a live transcript runs (the live button's tooltip names it then).
        std::function<bool()> liveStand;
    };

    LeisteView(AppModell& modell, Handlungen handlungen, QWidget* eltern = nullptr);

    // Renders the current model values (also called every second during a countdown).
    void auffrischen();

    // "Still. Ende in N s" with N = max(0, ceil(deadline - now)).
    static QString countdownText(std::chrono::system_clock::time_point bis,
                                 std::chrono::system_clock::time_point jetzt);
    // What assistive technologies read as the bar's value.
    QString zugangsWert() const;
    bool imCountdown() const;

    Welle* welle() const { return welle_; }
    QLabel* laufzeitText() const { return laufzeit_; }
    QLabel* titelText() const { return titel_; }
    QLabel* countdownZeile() const { return countdown_; }
    Rund* liveKnopf() const { return live_; }
    Rund* pauseKnopf() const { return pause_; }
    Rund* stoppKnopf() const { return stopp_; }
    QPushButton* weiterKnopf() const { return weiter_; }
    Rund* countdownStoppKnopf() const { return countdownStopp_; }

protected:
    void mousePressEvent(QMouseEvent* ereignis) override;
    void resizeEvent(QResizeEvent* ereignis) override;
    void showEvent(QShowEvent* ereignis) override;

private:
    QWidget* normalZeile();
    void laufzeitZeigen();
    void laufzeitSetzen(double sekunden);
    void titelZeigen();
    QWidget* countdownZeileBauen();

    AppModell& modell_;
    Handlungen handlungen_;
    QStackedLayout* seiten_ = nullptr;
    Welle* welle_ = nullptr;
    QLabel* laufzeit_ = nullptr;
    long long laufzeitSekunde_ = -1;  // the whole second the run time shows
    QLabel* titel_ = nullptr;
    Rund* live_ = nullptr;
    Rund* pause_ = nullptr;
    Rund* stopp_ = nullptr;
    QLabel* countdown_ = nullptr;
    QPushButton* weiter_ = nullptr;
    Rund* countdownStopp_ = nullptr;
    QTimer sekunde_;
};

}  // namespace quendira
