/*
 * Builds the labels, buttons, rows and columns from which the popover's sections are put together,
 * and takes them apart again. The builders return widgets owned by the given parent, named so that
 * style sheets and lookups can find them. A section gets its column once from saeule() and can
 * then be emptied with leeren() and refilled, since the layout itself stays.
 */
#include "app/menue/MenueBausteine.h"

#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/aussehen/Abgekuerzt.h"
#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/aussehen/Symbole.h"

namespace quendira::MenueBausteine {

QLabel* textZeile(const QString& inhalt, QWidget* eltern, double faktor, bool neben, bool umbrechen,
                  const char* name) {
    auto* label = new QLabel(inhalt, eltern);
    label->setTextFormat(Qt::PlainText);  // titles, names and messages come from outside
    Gestaltung::schrift(label, faktor);
    if (neben) Gestaltung::nebenFarbe(label);
    label->setWordWrap(umbrechen);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

Abgekuerzt* kurzZeile(const QString& inhalt, QWidget* eltern, double faktor, bool neben, const char* name) {
    auto* label = new Abgekuerzt(Qt::ElideRight, eltern);
    Gestaltung::schrift(label, faktor);
    if (neben) Gestaltung::nebenFarbe(label);
    label->setObjectName(QString::fromLatin1(name));
    label->setzeText(inhalt);
    return label;
}

QLabel* symbolBild(const char* name, const QColor& farbe, int groesse, QWidget* eltern) {
    auto* label = new QLabel(eltern);
    label->setObjectName(QStringLiteral("symbol"));
    label->setProperty("symbol", QString::fromLatin1(name));
    // The pixmap is drawn for the parent's pixel density, as the new label has not been shown on a
    // screen yet; without a parent it is 1.0.
    label->setPixmap(Symbole::bild(name, farbe, groesse, eltern ? eltern->devicePixelRatioF() : 1.0));
    label->setFixedSize(groesse, groesse);
    return label;
}

QPushButton* knopf(const QString& inhalt, QWidget* eltern, const char* name, const char* symbolName,
                   bool klein) {
    auto* k = new QPushButton(inhalt, eltern);
    k->setObjectName(QString::fromLatin1(name));
    // In a dialog, Return could otherwise press a button that merely has the focus.
    k->setAutoDefault(false);
    // The colour is read once, here; a caller that wants the symbol to follow a later palette must
    // set it again.
    if (symbolName) k->setIcon(Symbole::symbol(symbolName, k->palette().color(QPalette::ButtonText)));
    if (klein) Gestaltung::schrift(k, Gestaltung::beschriftung);
    return k;
}

QPushButton* verweis(const QString& inhalt, QWidget* eltern, const char* name) {
    auto* k = new QPushButton(inhalt, eltern);
    k->setObjectName(QString::fromLatin1(name));
    k->setFlat(true);
    k->setAutoDefault(false);
    k->setCursor(Qt::PointingHandCursor);
    k->setStyleSheet(Gestaltung::verweisStil());
    return k;
}

Zeile::Zeile(QWidget* eltern) : QAbstractButton(eltern) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QSize Zeile::sizeHint() const {
    // Without a layout the size is invalid, which tells Qt that there is no preference.
    return layout() ? layout()->totalSizeHint() : QSize();
}

QSize Zeile::minimumSizeHint() const {
    return layout() ? layout()->totalMinimumSize() : QSize();
}

void Zeile::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    if (isEnabled() && (underMouse() || isDown())) {
        maler.setPen(Qt::NoPen);
        QColor farbe = Marke::graublau();
        // A pressed row is tinted twice as strongly as one under the pointer.
        farbe.setAlphaF(isDown() ? 0.3 : 0.15);
        maler.setBrush(farbe);
        maler.drawRoundedRect(QRectF(rect()), 5, 5);
    }
    if (hasFocus()) {
        maler.setPen(QPen(Gestaltung::fokus(palette()), 2));
        maler.setBrush(Qt::NoBrush);
        // A pen 2 wide reaches 1 pixel to each side of its path, so the rectangle is drawn in by 1
        // to keep the ring inside the row.
        maler.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
}

void Zeile::enterEvent(QEnterEvent* e) {
    QAbstractButton::enterEvent(e);
    // paintEvent() asks underMouse(), so the tint needs a repaint on entering and again on
    // leaving.
    update();
}

void Zeile::leaveEvent(QEvent* e) {
    QAbstractButton::leaveEvent(e);
    update();
}

void durchlassen(QWidget* zeile) {
    // The search goes through all depths but finds only what exists now, so this must run after
    // the row is filled.
    for (QWidget* kind : zeile->findChildren<QWidget*>())
        kind->setAttribute(Qt::WA_TransparentForMouseEvents);
}

namespace {

void ausraeumen(QLayout* saeule) {
    // takeAt() hands over the item, not its widget, so the two are disposed of separately. Spacers
    // have neither widget nor layout and are just deleted.
    while (auto* eintrag = saeule->takeAt(0)) {
        if (QWidget* w = eintrag->widget()) {
            w->hide();
            // Off the parent at once, the old widget no longer turns up among the section's
            // children while it waits for the event loop to delete it.
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout* innen = eintrag->layout()) {
            // An inner layout is itself the item taken, so it is emptied first and then deleted
            // below.
            ausraeumen(innen);
        }
        delete eintrag;
    }
}

}  // namespace

void leeren(QWidget* bereich) {
    // The section must already have a layout.
    ausraeumen(bereich->layout());
}

QVBoxLayout* saeule(QWidget* w, int abstand) {
    // Passing the widget installs the layout on it; a widget can have only one, so this is called
    // once for each.
    auto* s = new QVBoxLayout(w);
    s->setContentsMargins(0, 0, 0, 0);
    s->setSpacing(abstand);
    return s;
}

QWidget* bereich(QWidget* eltern, const char* name, int abstand) {
    auto* w = new QWidget(eltern);
    w->setObjectName(QString::fromLatin1(name));
    saeule(w, abstand);
    return w;
}

}  // namespace quendira::MenueBausteine
