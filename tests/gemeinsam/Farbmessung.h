#pragma once

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace quendira::test {

// What a picture shows in one rectangle: its most frequent colour as the background and the
// pixel that stands out from it most as the ink of the text or symbol drawn on it.
struct Tinte {
    QColor grund;
    QColor farbe;
    double kontrast = 1.0;
};
// `rechteck` in the widget's own coordinates of a picture made by `grab()` (device pixels).
std::optional<Tinte> tinteMessen(const QImage& bild, const QRect& rechteck, qreal pixelVerhaeltnis);

// A light and a dark desktop palette, as a desktop's theme hands them to Qt (the dark one after
// a dark GTK theme: window #2A2A2A).
QPalette hellePalette();
QPalette dunklePalette();

// Every text and symbol that `fenster` paints, measured in a picture of it: a line per one
// below its bound (4.5:1, large text and symbols 3:1), naming the window `name`, the widget and
// what it shows. Disabled controls are left out, as their contrast is no requirement.
QStringList zuBlass(QWidget& fenster, const QString& name);

// Every enabled control of `fenster` that takes the focus from the keyboard and looks the same
// with and without it: a line each.
QStringList fokusUnsichtbar(QWidget& fenster, const QString& name);

}  // namespace quendira::test
