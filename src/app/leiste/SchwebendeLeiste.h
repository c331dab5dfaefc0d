#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPainterPath>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include "app/aussehen/Schirmflaeche.h"
#include "app/leiste/LeisteView.h"
#include "app/modell/Aufnahmeleiste.h"

namespace quendira {

class AppModell;
class Vorgaben;

// The bar's window: a frameless tool window above the others that never takes the focus or
// activates the program, so a click on it leaves the user in the meeting app. Its round
// corners are transparent where a compositor blends them (`durchscheinend`); without one the
// window is opaque and shaped to its rounded outline, since its transparent pixels would show
// black.
class LeistenPanel : public QWidget {
public:
    static constexpr int radius = 20;

    LeistenPanel(std::function<void()> bewegt, bool durchscheinend = true);

    // Whether this desktop blends transparent windows: always outside X11, on X11 only while a
    // compositor runs.
    static bool durchscheinendMoeglich();

protected:
    void moveEvent(QMoveEvent* ereignis) override;
    void resizeEvent(QResizeEvent* ereignis) override;
    void paintEvent(QPaintEvent*) override;

private:
    QPainterPath umriss() const;

    std::function<void()> bewegt_;
    bool durchscheinend_;
};

// The floating recording bar: shown while a recording runs or is paused (when switched on) and
// always during the auto-stop countdown; a new window on every show, dropped on every hide.
class SchwebendeLeiste : public Aufnahmeleiste {
public:
    static constexpr int schmal = Schirmflaeche::leisteSchmal;
    static constexpr int breit = Schirmflaeche::leisteBreit;
    static constexpr int countdown = Schirmflaeche::leisteCountdown;
    static constexpr int hoehe = Schirmflaeche::leisteHoehe;

    SchwebendeLeiste(AppModell& modell, LeisteView::Handlungen handlungen);
    ~SchwebendeLeiste() override;

    void abgleichen() override;
    bool sichtbar() const override;

    LeistenPanel* panel() const { return panel_.get(); }
    LeisteView* ansicht() const { return ansicht_; }

    // Where a new panel opens: the saved origin (setting "schwebendeLeisteOrt") when its
    // rectangle's centre lies on a present screen, else centred 8 pixels below the top of the
    // first screen's available area.
    static QPoint ort(const std::optional<std::string>& gespeichert);
    // The rectangle as text, "{{x, y}, {w, h}}", and back; an unreadable text gives nothing.
    static QString rechteckText(const QRect& rechteck);
    static std::optional<QRect> rechteckAus(const QString& text);

private:
    void zeigen();
    void verbergen();
    void protokoll(const std::string& text) const;

    AppModell& modell_;
    LeisteView::Handlungen handlungen_;
    std::unique_ptr<LeistenPanel> panel_;
    LeisteView* ansicht_ = nullptr;
    bool speichern_ = false;
};

// The bar the program gives the model; the countdown's answers and the live state come from
// `handlungen`, from the model's own operations and fields where they are not given.
std::unique_ptr<Aufnahmeleiste> leisteFuer(AppModell& modell, LeisteView::Handlungen handlungen = {});

}  // namespace quendira
