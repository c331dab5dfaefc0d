#include "app/leiste/Welle.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "app/aussehen/Marke.h"

namespace quendira {

Welle::Welle(QWidget* eltern) : QWidget(eltern) {
    setAttribute(Qt::WA_TransparentForMouseEvents);  // a drag on the wave moves the bar
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAccessibleName({});
}

void Welle::setze(std::vector<Pegel> pegel, bool flach) {
    if (pegel == pegel_ && flach == flach_) return;
    pegel_ = std::move(pegel);
    flach_ = flach;
    // Levels that differ below what a pixel's shade can show leave the picture as it is.
    if (bild(pegel_, flach_) != gezeigt_) update();
}

std::vector<int> Welle::bild(const std::vector<Pegel>& pegel, bool flach) const {
    const double teil = 16.0 * devicePixelRatioF();
    std::vector<int> hoehen;
    hoehen.reserve(2 * spalten);
    for (const auto& [oben, unten] : saeulen(pegel, flach, width(), height())) {
        hoehen.push_back(static_cast<int>(std::lround(oben.height() * teil)));
        hoehen.push_back(static_cast<int>(std::lround(unten.height() * teil)));
    }
    return hoehen;
}

std::vector<std::pair<QRectF, QRectF>> Welle::saeulen(const std::vector<Pegel>& pegel, bool flach,
                                                      double breite, double hoehe) {
    const double c = breite / spalten;
    const double g = 0.6 * c;
    const double m = hoehe / 2;
    const auto n = static_cast<int>(std::min<std::size_t>(pegel.size(), spalten));
    const std::size_t erster = pegel.size() - static_cast<std::size_t>(n);  // only the last 20
    std::vector<std::pair<QRectF, QRectF>> ergebnis;
    for (int i = 0; i < spalten; ++i) {
        Pegel p;
        if (!flach && i >= spalten - n) p = pegel[erster + static_cast<std::size_t>(i - (spalten - n))];
        const double x = (c - g) / 2 + c * i;
        const double oben = std::max(m * p.system, 1.0);
        const double unten = std::max(m * p.mic, 1.0);
        ergebnis.emplace_back(QRectF(x, m - oben, g, oben), QRectF(x, m, g, unten));
    }
    return ergebnis;
}

void Welle::paintEvent(QPaintEvent*) {
    // Round rectangles one by one: Qt fills each as a convex shape, four times faster than one
    // path of all columns.
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    maler.setPen(Qt::NoPen);
    QColor blass = Marke::graublau();
    blass.setAlphaF(0.6f);
    for (const auto& [oben, unten] : saeulen(pegel_, flach_, width(), height())) {
        const double r = oben.width() / 2;
        maler.setBrush(Marke::graublau());
        maler.drawRoundedRect(oben, r, r);
        maler.setBrush(blass);
        maler.drawRoundedRect(unten, r, r);
    }
    gezeigt_ = bild(pegel_, flach_);
}

}  // namespace quendira
