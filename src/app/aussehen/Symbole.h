#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <string_view>
#include <vector>

namespace quendira {

// The program's own symbols, one SVG each, looked up by the names the views use
// ("record.circle", "mic.slash", ...). The pictures are drawn in black and recoloured when
// drawn, so one file serves the primary and the secondary colour and both light and dark
// desktops. The files live in a resource of the static application library; the first
// lookup registers it, so programs and tests need no setup of their own.
namespace Symbole {

// Every name of the table, in no particular order.
const std::vector<std::string_view>& namen();
bool bekannt(std::string_view name);

// The symbol at `groesse` device-independent pixels in `farbe`; a null pixmap for a name that
// is not in the table.
QPixmap bild(std::string_view name, const QColor& farbe, int groesse, qreal pixelVerhaeltnis = 1.0);
// The same as an icon that follows the widget's size; normal and disabled in their colours.
QIcon symbol(std::string_view name, const QColor& farbe);

}  // namespace Symbole
}  // namespace quendira
