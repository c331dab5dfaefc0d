#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QWidget>

namespace quendira {

// The product mark: two half discs on a 100 x 100 grid, scaled by the shorter side of the
// rectangle and drawn from its top left corner (not centred in a rectangle that is not square).
QPainterPath zeichenForm(const QRectF& rechteck);

// The mark filled in one colour, at a fixed size; hidden from accessibility.
class ZeichenBild : public QWidget {
public:
    ZeichenBild(int groesse, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace quendira
