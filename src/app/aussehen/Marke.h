#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QString>

namespace quendira {

// Every fixed colour the program paints with, opaque sRGB. The first three are the product's
// own; the others have one role each, named after it. Text and symbols take them through
// `Gestaltung`, which gives each a readable form on the desktop's palette, light or dark.
namespace Marke {
inline QColor tinte() {
    return QColor(24, 32, 46);
}
inline QColor graublau() {
    return QColor(142, 156, 176);
}
// Text that warns of lost data: the recording bar when the disk refuses the audio.
inline QColor warnrot() {
    return QColor(200, 40, 40);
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
// Deep enough that the white symbol on them reaches 3:1 from top to bottom.
inline Verlauf kachelMikrofon() {
    return {QColor(0xd8, 0x6a, 0x00), QColor(0xb8, 0x54, 0x00)};
}
inline Verlauf kachelSystemton() {
    return {QColor(0xa0, 0x44, 0xd8), QColor(0x7b, 0x1f, 0xa2)};
}
inline Verlauf kachelMitteilungen() {
    return {QColor(0xe0, 0x35, 0x2b), QColor(0xc6, 0x28, 0x28)};
}
inline Verlauf kachelSonst() {
    return {QColor(0x7a, 0x86, 0x99), grauschrift()};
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
