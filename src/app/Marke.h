#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QString>

namespace quendira {

// Every colour the program paints with, opaque sRGB. The first three are the product's own; the
// others have one role each, named after it. Views take them through `Gestaltung`.
namespace Marke {
inline QColor tinte() {
    return QColor(24, 32, 46);
}
inline QColor graublau() {
    return QColor(142, 156, 176);
}
inline QColor grauschrift() {
    return QColor(94, 104, 120);
}
// Text and symbols on a surface filled with a product or signal colour: the strong button, the
// permission tiles.
inline QColor aufFarbe() {
    return QColor(255, 255, 255);
}
// The portal's record symbol.
inline QColor aufnahme() {
    return QColor(200, 40, 40);
}
// A permission's state: granted, refused.
inline QColor erteilt() {
    return QColor(0x2e, 0x7d, 0x32);
}
inline QColor verweigert() {
    return QColor(0xc6, 0x28, 0x28);
}
// The tiles of the permissions window, a gradient from top to bottom.
struct Verlauf {
    QColor oben, unten;
};
inline Verlauf kachelMikrofon() {
    return {QColor(0xff, 0x9f, 0x0a), QColor(0xf5, 0x7c, 0x00)};
}
inline Verlauf kachelSystemton() {
    return {QColor(0xbf, 0x5a, 0xf2), QColor(0x8e, 0x24, 0xaa)};
}
inline Verlauf kachelMitteilungen() {
    return {QColor(0xff, 0x45, 0x3a), QColor(0xd3, 0x2f, 0x2f)};
}
inline Verlauf kachelSonst() {
    return {graublau(), grauschrift()};
}
// The portal's floating record button: its light ground and its frame.
inline QColor schwebeGrund() {
    return QColor(255, 255, 255);
}
inline QColor schwebeRand() {
    return QColor(0, 0, 0);
}
// The grey under hover and press tints, half way between light and dark.
inline QColor toenung() {
    return QColor(128, 128, 128);
}
}  // namespace Marke

// A fixed interface text, looked up in the translation table with the German text as key;
// without an entry the German text is shown as it stands.
inline QString text(const char* deutsch) {
    return QCoreApplication::translate("Quendira", deutsch);
}

}  // namespace quendira
