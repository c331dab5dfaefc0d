/*
 * Draws an account as a round disc with its initials, or with a simple figure when there are none.
 * The constructor takes what it needs from the account once, and paintEvent() scales everything
 * from the widget's width.
 */
#include "app/menue/Avatar.h"

#include "app/Konten.h"
#include "app/Marke.h"

#include <QPainter>
#include <QPainterPath>

namespace quendira {

Avatar::Avatar(const std::optional<Konto>& konto, int groesse, QWidget* parent) : QWidget(parent) {
    setFixedSize(groesse, groesse);
    if (konto) kuerzel_ = QString::fromStdString(konto->kuerzel());
    // Screen readers get the name, else the email, else the user id.
    if (!konto) setAccessibleName(text("Nicht angemeldet"));
    else setAccessibleName(QString::fromStdString(konto->name.value_or(konto->email.value_or(konto->userId))));
}

void Avatar::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    QColor scheibe = Marke::graublau();
    scheibe.setAlphaF(0.35);
    maler.setPen(Qt::NoPen);
    maler.setBrush(scheibe);
    maler.drawEllipse(rect());
    const double g = width();
    if (!kuerzel_.isEmpty()) {
        QFont schrift = font();
        schrift.setPixelSize(static_cast<int>(g * 0.4));
        schrift.setWeight(QFont::DemiBold);
        maler.setFont(schrift);
        maler.setPen(palette().color(QPalette::WindowText));
        maler.drawText(rect(), Qt::AlignCenter, kuerzel_);
        return;
    }
    // A person: head and shoulders, in the secondary colour.
    maler.setBrush(Marke::grauschrift());
    // The figure's parts are fractions of k: at 40 pixels k is 18, so the head is about 7.9 wide
    // and starts 9 above the centre. The pen is still off here, so both shapes are filled without
    // an outline.
    const double k = g * 0.45;
    const QPointF mitte(g / 2, g / 2);
    maler.drawEllipse(QRectF(mitte.x() - k * 0.22, mitte.y() - k * 0.5, k * 0.44, k * 0.44));
    QPainterPath schultern;
    schultern.addRoundedRect(QRectF(mitte.x() - k * 0.4, mitte.y() + k * 0.02, k * 0.8, k * 0.45), k * 0.2, k * 0.2);
    maler.drawPath(schultern);
}

}  // namespace quendira
