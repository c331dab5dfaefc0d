/*
 * Turns the product colours and the desktop palette into readable colours, fonts, style sheets and
 * small ready-made widgets. The colour roles rest on one contrast measure: nebenschrift and lesbar
 * try candidates until one passes on both the window and the list background, and the style sheet
 * builders insert the results as text. Those builders read the application palette when called, so
 * after a palette change the strings must be built and set again.
 */
#include "app/aussehen/Gestaltung.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace quendira::Gestaltung {

namespace {

// Relative luminance of an sRGB colour, 0 (black) to 1 (white).
double leuchtdichte(const QColor& farbe) {
    // Undoes the sRGB curve, linear near black and a power above, because luminance adds up only
    // in linear light. A channel of 0.5 becomes about 0.214; the weights below sum to 1, so white
    // gives 1.
    auto kanal = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * kanal(farbe.redF()) + 0.7152 * kanal(farbe.greenF()) + 0.0722 * kanal(farbe.blueF());
}

// What text is drawn on: the window and the lists and fields.
double kontrastZuGruenden(const QColor& farbe, const QPalette& p) {
    // The weaker of the two contrasts decides, so a colour that passes is readable on both
    // backgrounds.
    return std::min(kontrast(farbe, p.color(QPalette::Window)), kontrast(farbe, p.color(QPalette::Base)));
}

// A margin over the bound, so that the edges of smoothed glyphs still reach it.
constexpr double reserve = 1.1;

}  // namespace

double kontrast(const QColor& a, const QColor& b) {
    const double la = leuchtdichte(a);
    const double lb = leuchtdichte(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Black and
    // white give 1.05 / 0.05 = 21, equal colours 1. Alpha is not considered.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor nebenschrift(const QPalette& p, double mindest) {
    const QColor vorn = p.color(QPalette::WindowText);
    const QColor grund = p.color(QPalette::Window);
    // As far towards the window as the contrast allows, at most 45 %.
    for (int schritt = 9; schritt > 0; --schritt) {
        // Runs from 0.45 down to 0.05, so the first hit is the palest allowed colour. For black on
        // white with the default bound of 4.5 * 1.1 = 4.95, 45 % reaches only about 4.76, and 40 %
        // with about 5.74 is taken.
        const double t = schritt * 0.05;
        const QColor c =
            QColor::fromRgbF(static_cast<float>(vorn.redF() + (grund.redF() - vorn.redF()) * t),
                             static_cast<float>(vorn.greenF() + (grund.greenF() - vorn.greenF()) * t),
                             static_cast<float>(vorn.blueF() + (grund.blueF() - vorn.blueF()) * t));
        if (kontrastZuGruenden(c, p) >= mindest * reserve) return c;
    }
    // No step passed: the palette's own text colour is returned unchecked, even if it misses the
    // bound itself.
    return vorn;
}

QColor lesbar(const QColor& farbe, const QPalette& p, double mindest) {
    if (kontrastZuGruenden(farbe, p) >= mindest * reserve) return farbe;
    const bool dunkel = leuchtdichte(p.color(QPalette::Window)) < 0.5;
    float h = 0, s = 0, l = 0;
    farbe.getHslF(&h, &s, &l);
    // Fifty steps of 0.02 span the whole lightness range, so the last one reaches white or black
    // from any start. Hue and saturation stay, and the first hit is the closest step to the
    // original. The result is opaque, whatever alpha the input had.
    for (int schritt = 1; schritt <= 50; ++schritt) {
        const float neu = std::clamp(l + (dunkel ? 0.02f : -0.02f) * static_cast<float>(schritt), 0.0f, 1.0f);
        const QColor c = QColor::fromHslF(h, s, neu);
        if (kontrastZuGruenden(c, p) >= mindest * reserve) return c;
    }
    // Reached when even white or black fails on one of the two backgrounds.
    return p.color(QPalette::WindowText);
}

QColor tinte(const QPalette& p, double mindest) {
    return lesbar(Marke::tinte(), p, mindest);
}

QColor grauschrift(const QPalette& p, double mindest) {
    return lesbar(Marke::grauschrift(), p, mindest);
}

QColor fokus(const QPalette& p) {
    return lesbar(p.color(QPalette::Highlight), p, mindestSymbol);
}

void textFarbe(QWidget* w, const QColor& farbe) {
    QPalette p = w->palette();
    // setPalette notifies the widget of a palette change; skipping an unchanged colour lets this
    // be called from such a handler without going round again.
    if (p.color(QPalette::WindowText) == farbe && p.color(QPalette::Text) == farbe &&
        p.color(QPalette::ButtonText) == farbe)
        return;
    p.setColor(QPalette::WindowText, farbe);
    p.setColor(QPalette::Text, farbe);
    p.setColor(QPalette::ButtonText, farbe);
    w->setPalette(p);
}

void schrift(QWidget* w, double faktor, QFont::Weight gewicht) {
    QFont f = w->font();
    // Scales the application font, not the widget's current one, so repeated calls do not add up:
    // 10 points times 0.85 stays 8.5.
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
    // Only the family comes from the fixed-pitch font; the size follows the body text so that
    // digits match the words beside them.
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
    // Starts from the widget's present text colour, so a second call begins at the muted one; the
    // contrast bound still limits the result.
    textFarbe(w, nebenschrift(w->palette()));
}

QString nebenStil(bool klein) {
    QString stil = QStringLiteral("color: %1;").arg(nebenschrift(QGuiApplication::palette()).name());
    if (klein) stil += QStringLiteral(" font-size: small;");
    return stil;
}

QLabel* nebenText(const QString& inhalt, QWidget* eltern, bool umbrechen) {
    auto* label = new QLabel(inhalt, eltern);
    label->setTextFormat(Qt::PlainText);  // names, addresses and messages come from outside
    label->setWordWrap(umbrechen);
    label->setStyleSheet(nebenStil(true));
    return label;
}

QLabel* ueberschrift(const QString& inhalt, QWidget* eltern, double faktor, QFont::Weight gewicht) {
    auto* label = new QLabel(inhalt, eltern);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    // Unlike schrift, this scales the font the new label already has, which may differ from the
    // application's.
    f.setPointSizeF(f.pointSizeF() * faktor);
    f.setWeight(gewicht);
    label->setFont(f);
    return label;
}

QString starkerKnopf(Mass mass) {
    const QString abstand = mass == Mass::menue ? QStringLiteral("padding: 5px 12px; border-radius: 6px;")
                                                : QStringLiteral("padding: 4px 14px; border-radius: 5px;");
    // The ink stays the fill, also on a dark desktop, where its edge is drawn in its readable
    // form; the keyboard focus turns the edge into the palette's highlight.
    const QPalette p = QGuiApplication::palette();
    // The border is 2 pixels wide in each state, so focus changes its colour without moving the
    // text. The disabled rule comes last and wins over focus.
    return QStringLiteral(
               "QPushButton { background: %1; color: %4; border: 2px solid %5; %2 }"
               " QPushButton:focus { border-color: %6; }"
               " QPushButton:disabled { background: %3; border-color: %3; }")
        .arg(Marke::tinte().name(), abstand, Marke::graublau().name(), Marke::aufFarbe().name(),
             lesbar(Marke::tinte(), p, mindestSymbol).name(), fokus(p).name());
}

QString verweisStil() {
    const QPalette p = QGuiApplication::palette();
    // lighter(220) multiplies the ink's brightness by 2.2; lesbar then corrects it where that is
    // too pale or too dark for the palette. The transparent border reserves the room for the focus
    // ring.
    return QStringLiteral(
               "QPushButton { border: 1px solid transparent; border-radius: 3px; background: transparent;"
               " color: %1; padding: 0 1px; }"
               " QPushButton:hover { text-decoration: underline; }"
               " QPushButton:focus { border-color: %3; }"
               " QPushButton:disabled { color: %2; }")
        .arg(lesbar(Marke::tinte().lighter(220), p).name(), Marke::graublau().name(), fokus(p).name());
}

QColor verweisfarbe(const QPalette& p) {
    return lesbar(p.color(QPalette::Link), p);
}

QString verweis(const QString& adresse, const QString& sichtbar) {
    // Escaping keeps a quote in the address from ending the attribute. The three values go in with
    // one arg call, because with chained calls a percent code in the address, such as %2F, would
    // be taken for a placeholder.
    return QStringLiteral("<a href=\"%1\" style=\"color: %3;\">%2</a>")
        .arg(adresse.toHtmlEscaped(), sichtbar.toHtmlEscaped(),
             verweisfarbe(QGuiApplication::palette()).name());
}

QString hilfeText(const QString& inhalt) {
    // Escaped inside "<qt>" it shows as written; a plain text stays plain and keeps its own line
    // breaks.
    if (!Qt::mightBeRichText(inhalt)) return inhalt;
    return QStringLiteral("<qt>") + inhalt.toHtmlEscaped() + QStringLiteral("</qt>");
}

QString verweisRegel() {
    return QStringLiteral("a { color: %1; }").arg(verweisfarbe(QGuiApplication::palette()).name());
}

QFrame* trenner(QWidget* eltern) {
    auto* strich = new QFrame(eltern);
    strich->setFrameShape(QFrame::HLine);
    strich->setFrameShadow(QFrame::Plain);
    QPalette p = strich->palette();
    QColor farbe = Marke::graublau();
    farbe.setAlphaF(0.5);
    // A plain QFrame line is drawn in the WindowText role, so that is the one to set.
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

QString rgba(const QColor& farbe, int deckung) {
    // Qt style sheets take alpha from 0 to 255 here: 235 is about 92 % opaque.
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

QString fokusRahmen(const QString& auswahl, int radius) {
    // The selector is inserted twice and must be a single one: in a comma list only the last entry
    // would get the focus condition, and the others would show the ring all the time.
    return QStringLiteral(
               "%1 { border: 2px solid transparent; border-radius: %3px; } %1:focus { border-color: %2; }")
        .arg(auswahl, fokus(QGuiApplication::palette()).name())
        .arg(radius);
}

QString leistenKnopf() {
    const QPalette p = QGuiApplication::palette();
    return QStringLiteral(
               "QToolButton { border: none; border-radius: 12px; background: %1; }"
               " QToolButton:hover { background: %2; }"
               " QToolButton:pressed { background: %3; }")
        .arg(rgba(p.color(QPalette::Window), 235), toenung(90), toenung(140));
}

QString schwebeKnopf(const QString& name) {
    // The window's own colours, nearly opaque, so its text reads over any page in either palette.
    const QPalette p = QGuiApplication::palette();
    // The rules match only a button whose object name equals name, so the caller must set the same
    // one with setObjectName.
    return QStringLiteral(
               "QToolButton#%1 { background: %2; color: %4; border: 1px solid %3; border-radius: 12px;"
               " padding: 3px 10px; }"
               " QToolButton#%1:focus { border-color: %5; }")
        .arg(name, rgba(p.color(QPalette::Window), 235), rgba(p.color(QPalette::WindowText), 40),
             p.color(QPalette::WindowText).name(), fokus(p).name());
}

QVBoxLayout* dialogSaeule(QWidget* fenster) {
    // Installs itself as the layout of fenster, which must not have one yet.
    auto* saeule = new QVBoxLayout(fenster);
    saeule->setContentsMargins(24, 24, 24, 24);
    saeule->setSpacing(16);
    saeule->setSizeConstraint(QLayout::SetFixedSize);
    auto* breite = new QWidget(fenster);
    // 460 less the two side margins of 24 leaves 412 for the strut, which has no height of its
    // own.
    breite->setFixedSize(dialogBreite - 48, 0);
    saeule->addWidget(breite);
    return saeule;
}

}  // namespace quendira::Gestaltung

namespace quendira {

std::string laufzeit(double sekunden) {
    // Fractions are cut, not rounded: 3661.9 gives 1:01:01. The comparison is also false for NaN,
    // which therefore shows as 0:00:00.
    const std::int64_t n = sekunden > 0 ? static_cast<std::int64_t>(std::trunc(sekunden)) : 0;
    char puffer[32];
    std::snprintf(puffer, sizeof puffer, "%lld:%02lld:%02lld", static_cast<long long>(n / 3600),
                  static_cast<long long>((n / 60) % 60), static_cast<long long>(n % 60));
    return puffer;
}

}  // namespace quendira
