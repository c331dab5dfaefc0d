#pragma once

#include <utility>
#include <vector>

#include <QRectF>
#include <QWidget>

#include "kit/erfassung/Aufnahmewerte.h"

namespace quendira {

// The level wave: 20 columns, the newest sample in the rightmost one; the system track grows
// up from the middle line, the microphone down from it. A silent or flat column keeps 1 pixel.
// It is drawn again only when a column's height changes on screen: while the levels stand still,
// in silence and during a pause the wave costs no repaint at all.
class Welle : public QWidget {
public:
    static constexpr int spalten = 20;

    explicit Welle(QWidget* eltern = nullptr);

    void setze(std::vector<Pegel> pegel, bool flach);
    const std::vector<Pegel>& pegel() const { return pegel_; }
    bool flach() const { return flach_; }

    // The upper and lower bar of each column for a canvas of `breite` x `hoehe`.
    static std::vector<std::pair<QRectF, QRectF>> saeulen(const std::vector<Pegel>& pegel, bool flach,
                                                          double breite, double hoehe);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // The columns' heights as drawn, in 1/16 of a device pixel, upper and lower in turn.
    std::vector<int> bild(const std::vector<Pegel>& pegel, bool flach) const;

    std::vector<Pegel> pegel_;
    bool flach_ = false;
    std::vector<int> gezeigt_;  // `bild` of the last paint
};

}  // namespace quendira
