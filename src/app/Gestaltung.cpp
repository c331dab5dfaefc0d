/*
 * Turns the `Marke` colours and the application's default font into fonts and palettes set on a
 * widget, style-sheet text handed back to the caller, and small ready-made widgets. That text is
 * either a colour value, bare declarations or whole rules with a selector, so look which one a
 * function gives before joining it to other text. No state is kept between calls. The last
 * function stands apart and formats a duration.
 */
#include "app/Gestaltung.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace quendira::Gestaltung {

void schrift(QWidget* w, double faktor, QFont::Weight gewicht) {
    QFont f = w->font();
    // Scaled from the application's default font, not from the widget's present size, so repeated
    // calls do not add up: with a default of 10 pt, 1.2 gives 12 pt each time.
    f.setPointSizeF(QFont().pointSizeF() * faktor);
    f.setWeight(gewicht);
    w->setFont(f);
}

void pixelSchrift(QWidget* w, int pixel, QFont::Weight gewicht) {
    QFont f = w->font();
    f.setPixelSize(pixel);
    f.setWeight(gewicht);
    w->setFont(f);
}

QFont ziffern(double faktor) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed font may come with a size of its own; this ties it to the default font as in
    // `schrift`.
    f.setPointSizeF(QFont().pointSizeF() * faktor);
    return f;
}

QFont ziffernPixel(int pixel, QFont::Weight gewicht) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixel);
    f.setWeight(gewicht);
    return f;
}

void nebenFarbe(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, Marke::grauschrift());
    p.setColor(QPalette::Text, Marke::grauschrift());
    p.setColor(QPalette::ButtonText, Marke::grauschrift());
    w->setPalette(p);
}

QString nebenStil(bool klein) {
    QString stil = QStringLiteral("color: %1;").arg(Marke::grauschrift().name());
    if (klein) stil += QStringLiteral(" font-size: small;");
    return stil;
}

QLabel* nebenText(const QString& inhalt, QWidget* eltern, bool umbrechen) {
    auto* label = new QLabel(inhalt, eltern);
    label->setWordWrap(umbrechen);
    label->setStyleSheet(nebenStil(true));
    return label;
}

QLabel* ueberschrift(const QString& inhalt, QWidget* eltern, double faktor, QFont::Weight gewicht) {
    auto* label = new QLabel(inhalt, eltern);
    QFont f = label->font();
    // Here the factor counts from the label's own font, unlike in `schrift`.
    f.setPointSizeF(f.pointSizeF() * faktor);
    f.setWeight(gewicht);
    label->setFont(f);
    return label;
}

QString starkerKnopf(Mass mass) {
    const QString abstand = mass == Mass::menue ? QStringLiteral("padding: 5px 12px; border-radius: 6px;")
                                                : QStringLiteral("padding: 4px 14px; border-radius: 5px;");
    // One `arg` call fills all places by number in a single pass, so %4 may stand before %2. The
    // disabled rule changes the ground alone; text colour and padding carry over from the first.
    return QStringLiteral(
               "QPushButton { background: %1; color: %4; %2 }"
               " QPushButton:disabled { background: %3; }")
        .arg(Marke::tinte().name(), abstand, Marke::graublau().name(), Marke::aufFarbe().name());
}

QString verweisStil() {
    // `lighter(220)` multiplies the HSV value by 2.2 and keeps the hue: (24, 32, 46) becomes about
    // (53, 70, 101).
    return QStringLiteral(
               "QPushButton { border: none; background: transparent; color: %1; padding: 0; }"
               " QPushButton:hover { text-decoration: underline; }"
               " QPushButton:disabled { color: %2; }")
        .arg(Marke::tinte().lighter(220).name(), Marke::graublau().name());
}

QFrame* trenner(QWidget* eltern) {
    auto* strich = new QFrame(eltern);
    strich->setFrameShape(QFrame::HLine);
    strich->setFrameShadow(QFrame::Plain);
    QPalette p = strich->palette();
    QColor farbe = Marke::graublau();
    farbe.setAlphaF(0.5);
    // A plain HLine is drawn in the WindowText colour, so the half-transparent grey goes there.
    p.setColor(QPalette::WindowText, farbe);
    strich->setPalette(p);
    return strich;
}

QFrame* linie(QWidget* eltern, QFrame::Shadow schatten) {
    auto* strich = new QFrame(eltern);
    strich->setFrameShape(QFrame::HLine);
    strich->setFrameShadow(schatten);
    return strich;
}

// `deckung` counts up to 255, so 210 is about 82 % opaque; the colour's own alpha is ignored.
QString rgba(const QColor& farbe, int deckung) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(farbe.red())
        .arg(farbe.green())
        .arg(farbe.blue())
        .arg(deckung);
}

QString flaeche(int deckung) {
    return rgba(Marke::graublau(), deckung);
}

QString toenung(int deckung) {
    return rgba(Marke::toenung(), deckung);
}

QString kachel(const Marke::Verlauf& verlauf) {
    return QStringLiteral(
               "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2);"
               " border-radius: 7px;")
        .arg(verlauf.oben.name(), verlauf.unten.name());
}

// `name` must be the button's object name, or the rule matches nothing.
QString schwebeKnopf(const QString& name) {
    return QStringLiteral(
               "QToolButton#%1 { background: %2; border: 1px solid %3; border-radius: 12px;"
               " padding: 3px 10px; }")
        .arg(name, rgba(Marke::schwebeGrund(), 210), rgba(Marke::schwebeRand(), 40));
}

QVBoxLayout* dialogSaeule(QWidget* fenster) {
    auto* saeule = new QVBoxLayout(fenster);
    saeule->setContentsMargins(24, 24, 24, 24);
    saeule->setSpacing(16);
    saeule->setSizeConstraint(QLayout::SetFixedSize);
    // An empty strut holds the width, since SetFixedSize makes the window follow its content. The
    // 48 are the two side margins of 24. The strut also takes one spacing, so real content starts
    // at 24 + 16 = 40 px from the top.
    auto* breite = new QWidget(fenster);
    breite->setFixedSize(dialogBreite - 48, 0);
    saeule->addWidget(breite);
    return saeule;
}

}  // namespace quendira::Gestaltung

namespace quendira {

std::string laufzeit(double sekunden) {
    // Fractions are cut, not rounded; negative values and NaN give 0. For 3725.9, n is 3725 and
    // the text "1:02:05". Hours are neither padded nor wrapped at 24.
    const std::int64_t n = sekunden > 0 ? static_cast<std::int64_t>(std::trunc(sekunden)) : 0;
    char puffer[32];
    std::snprintf(puffer, sizeof puffer, "%lld:%02lld:%02lld", static_cast<long long>(n / 3600),
                  static_cast<long long>((n / 60) % 60), static_cast<long long>(n % 60));
    return puffer;
}

}  // namespace quendira
