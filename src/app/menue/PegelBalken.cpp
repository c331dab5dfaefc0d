/*
 * Shows a level between 0 and 1 as a labelled horizontal bar. `setzeWert` cleans and stores the
 * value, renews the accessible text and asks for a repaint; the inner `Spur` keeps no value of its
 * own and asks its owner for the fill width while painting. The width is thus worked out from the
 * current size each time, and a resize needs no extra step.
 */
#include "app/menue/PegelBalken.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"

namespace quendira {

class PegelBalken::Spur : public QWidget {
public:
    Spur(PegelBalken& balken) : QWidget(&balken), eigner_(balken) {
        setFixedHeight(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        maler.setPen(Qt::NoPen);
        QColor spur = palette().color(QPalette::WindowText);
        spur.setAlphaF(0.12);
        const double r = height() / 2.0;
        maler.setBrush(spur);
        maler.drawRoundedRect(QRectF(rect()), r, r);
        const int breite = eigner_.fuellBreite(width());
        if (breite <= 0) return;
        maler.setBrush(Marke::graublau());
        // The horizontal radius shrinks with the fill: at 2 px wide it is 1 instead of 3, so a low
        // level still has rounded ends.
        maler.drawRoundedRect(QRectF(0, 0, breite, height()), std::min(r, breite / 2.0), r);
    }

private:
    PegelBalken& eigner_;
};

PegelBalken::PegelBalken(const QString& name, QWidget* eltern) : QWidget(eltern) {
    auto* reihe = new QHBoxLayout(this);
    reihe->setContentsMargins(0, 0, 0, 0);
    reihe->setSpacing(8);
    auto* schild = new QLabel(name, this);
    schild->setFixedWidth(64);
    schild->setStyleSheet(Gestaltung::nebenStil(true));
    reihe->addWidget(schild);
    balken_ = new Spur(*this);
    reihe->addWidget(balken_, 1, Qt::AlignVCenter);
    // Must come after `balken_` is created, since `setzeWert` uses it.
    setzeWert(0);
}

void PegelBalken::setzeWert(float wert) {
    // NaN would pass through `clamp` unchanged. Infinity also becomes 0 here, not a full bar.
    if (!std::isfinite(wert)) wert = 0;
    wert = std::clamp(wert, 0.0f, 1.0f);
    const bool anders = wert != wert_;
    wert_ = wert;
    balken_->setAccessibleName(zugangsWert());
    if (anders) balken_->update();
}

// Rounds to the nearest pixel: 0.474 of 200 px is 94.8 and gives 95.
int PegelBalken::fuellBreite(int breite) const {
    return std::max(0, static_cast<int>(std::lround(breite * static_cast<double>(wert_))));
}

// Truncates instead of rounding: 0.999 reads 99, so 100 is announced only at full level.
QString PegelBalken::zugangsWert() const {
    const auto prozent = static_cast<qint64>(std::trunc(static_cast<double>(wert_) * 100));
    return QCoreApplication::translate("Quendira", "%1 Prozent").arg(prozent);
}

}  // namespace quendira
