#include "app/aussehen/ZeichenForm.h"

#include <QPainter>

#include <algorithm>

namespace quendira {

QPainterPath zeichenForm(const QRectF& rechteck) {
    const double s = std::min(rechteck.width(), rechteck.height()) / 100.0;
    const QPointF o = rechteck.topLeft();
    QPainterPath pfad;
    // Qt's angles grow counter-clockwise on screen; the upper half runs from the left point over
    // the top to the right point, the lower half from the right point under the bottom back.
    const double r = 36 * s;
    const QRectF oben(o.x() + 44.5 * s - r, o.y() + 47.5 * s - r, 2 * r, 2 * r);
    pfad.moveTo(o.x() + 8.5 * s, o.y() + 47.5 * s);
    pfad.arcTo(oben, 180, -180);
    pfad.closeSubpath();
    const QRectF unten(o.x() + 55.5 * s - r, o.y() + 52.5 * s - r, 2 * r, 2 * r);
    pfad.moveTo(o.x() + 91.5 * s, o.y() + 52.5 * s);
    pfad.arcTo(unten, 0, -180);
    pfad.closeSubpath();
    return pfad;
}

ZeichenBild::ZeichenBild(int groesse, QWidget* parent) : QWidget(parent) {
    setFixedSize(groesse, groesse);
    setAccessibleName({});
}

void ZeichenBild::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    maler.fillPath(zeichenForm(QRectF(rect())), palette().color(QPalette::WindowText));
}

}  // namespace quendira
