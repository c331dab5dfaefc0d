#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QString>

namespace quendira {

// The product colours, opaque sRGB.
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
}  // namespace Marke

// A fixed interface text, looked up in the translation table with the German text as key;
// without an entry the German text is shown as it stands.
inline QString text(const char* deutsch) {
    return QCoreApplication::translate("Quendira", deutsch);
}

}  // namespace quendira
