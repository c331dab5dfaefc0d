/*
 * Draws a fixed-size round picture for an account. The constructor takes the initials and the
 * accessible name from the account once, and painting relies on the stored initials alone, so a
 * changed account needs a new widget.
 */
#include "app/aussehen/Avatar.h"

#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/aussehen/Symbole.h"
#include "app/modell/Konten.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace quendira {

Avatar::Avatar(const std::optional<Konto>& konto, int groesse, QWidget* parent) : QWidget(parent) {
    setFixedSize(groesse, groesse);
    if (konto) kuerzel_ = QString::fromStdString(konto->kuerzel());
    // The spoken name falls back from the name to the e-mail address and then to the user id.
    if (!konto)
        setAccessibleName(text("Nicht angemeldet"));
    else
        setAccessibleName(QString::fromStdString(konto->name.value_or(konto->email.value_or(konto->userId))));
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
        // The disc was drawn without a pen; text needs one again or it would not show.
        maler.setPen(palette().color(QPalette::WindowText));
        maler.drawText(rect(), Qt::AlignCenter, kuerzel_);
        return;
    }
    // The person symbol of our set, in the secondary colour.
    const int seite = std::max(1, static_cast<int>(g * 0.45));
    const QPixmap person =
        Symbole::bild("person.fill", Gestaltung::nebenschrift(palette()), seite, devicePixelRatioF());
    // The source rectangle counts the pixmap's own pixels, the target logical ones. At size 32 the
    // symbol is 14 wide and starts at 9.
    maler.drawPixmap(QRectF((g - seite) / 2.0, (g - seite) / 2.0, seite, seite), person,
                     QRectF(person.rect()));
}

}  // namespace quendira
