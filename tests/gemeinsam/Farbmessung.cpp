/*
 * Judges a window by a picture of itself. zuBlass grabs the window, lets stellenVon list the
 * places that paint text or a symbol, each with its own bound, has tinteMessen read background and
 * ink from the pixels of each place, and words a fault line with beschreiben. fokusUnsichtbar uses
 * no contrast: it compares two pictures of a control, without and with the focus. Both run the
 * event loop and change the window's focus, so they need a window that is already shown.
 */
#include "gemeinsam/Farbmessung.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>

#include <map>
#include <vector>

#include "app/aussehen/Gestaltung.h"

namespace quendira::test {

namespace {

// Lays a pixel over `grund` by its alpha, so that the result is opaque and two colours can be
// compared. A black pixel with alpha 128 over white gives (0 * 128 + 255 * 127) / 255 = 127 in
// each channel.
QColor deckend(QRgb pixel, const QColor& grund) {
    const int a = qAlpha(pixel);
    if (a == 255) return QColor(pixel);
    auto misch = [a](int v, int g) { return (v * a + g * (255 - a)) / 255; };
    return QColor(misch(qRed(pixel), grund.red()), misch(qGreen(pixel), grund.green()),
                  misch(qBlue(pixel), grund.blue()));
}

// One place that paints a text or a symbol: in the window's coordinates.
struct Stelle {
    // The widget that paints the place: its visible region clips `rechteck`, and beschreiben names
    // it.
    QWidget* widget;
    // Filled in the widget's own coordinates first; the last loop of stellenVon clips it and moves
    // it into the window's.
    QRect rechteck;
    // The lowest contrast that passes; a place that reaches it exactly is no fault.
    double mindest;
    // Only for the wording of the fault line, it plays no part in the measuring.
    QString was;
};

// QFontInfo reports the font really in use, and in pixels even if the size was set in points. At
// 96 dpi the usual limits for large text, 18 pt and 14 pt bold, are 24 px and about 18.7 px, hence
// 24 and 19.
bool gross(const QWidget* w) {
    const QFontInfo info(w->font());
    return info.pixelSize() >= 24 || (info.pixelSize() >= 19 && info.weight() >= QFont::Bold);
}

// Large text gets by with the bound for symbols, the lower of the two.
double textMindest(const QWidget* w) {
    return gross(w) ? Gestaltung::mindestSymbol : Gestaltung::mindestText;
}

// Adds one place for a button's text or symbol, and a second one for the box of an unchecked check
// box or radio button.
void knopfStellen(QAbstractButton* k, std::vector<Stelle>& stellen) {
    // A button with child widgets paints its content through them, and stellenVon visits those on
    // its own.
    if (!k->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty()) return;  // a row
    // Leaves out the outer 3 px, so that a frame is not taken for the ink.
    QRect r = k->rect().adjusted(3, 3, -3, -3);
    if (qobject_cast<QCheckBox*>(k) || qobject_cast<QRadioButton*>(k)) {
        const int zeichen = k->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, k) +
                            k->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, k);
        // Starts behind the box, so that its colours do not count as the label's: with a box of 16
        // px and a spacing of 6 px the text begins at 22.
        r = k->rect().adjusted(zeichen, 0, 0, 0);
        // An empty box is seen by its edge alone, against its own filling.
        if (!k->isChecked()) {
            QStyleOptionButton option;
            option.initFrom(k);
            const bool rund = qobject_cast<QRadioButton*>(k) != nullptr;
            // The style decides where the box lies, and it has separate elements for the round and
            // the square one.
            const QRect kasten = k->style()->subElementRect(
                rund ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, k);
            stellen.push_back(
                {k, kasten, Gestaltung::mindestSymbol, QStringLiteral("Kästchen ") + k->text()});
        }
    }
    // Without a text the button is measured as a symbol, and its tooltip names it in the fault
    // line.
    if (!k->text().isEmpty())
        stellen.push_back({k, r, textMindest(k), k->text()});
    else
        stellen.push_back({k, r, Gestaltung::mindestSymbol, QStringLiteral("Symbol ") + k->toolTip()});
}

// Collects the places in two steps: first each kind of widget adds its rectangles in its own
// coordinates, then the last loop clips them all and maps them to the window. A new kind of widget
// needs only a branch in the first step.
std::vector<Stelle> stellenVon(QWidget& fenster) {
    std::vector<Stelle> stellen;
    // A menu draws its items itself: each enabled one with its title and key.
    if (auto* menue = qobject_cast<QMenu*>(&fenster))
        for (QAction* a : menue->actions())
            if (a->isVisible() && a->isEnabled() && !a->isSeparator())
                stellen.push_back(
                    {menue, menue->actionGeometry(a).adjusted(2, 1, -2, -1), textMindest(menue), a->text()});
    for (QWidget* w : fenster.findChildren<QWidget*>()) {
        // A dialog or popup can be a child of the window and still be a window of its own, which
        // the picture does not contain. An empty visible region means scrolled away or covered.
        if (!w->isVisible() || !w->isEnabled() || w->window() != &fenster || w->visibleRegion().isEmpty())
            continue;
        // A label shows either a picture or a text; the picture is asked for first, as it has the
        // symbol's bound.
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (!l->pixmap().isNull())
                stellen.push_back(
                    {l, l->contentsRect(), Gestaltung::mindestSymbol, QStringLiteral("Symbol")});
            else if (!l->text().trimmed().isEmpty())
                stellen.push_back({l, l->contentsRect(), textMindest(l), l->text()});
        } else if (auto* k = qobject_cast<QAbstractButton*>(w)) {
            knopfStellen(k, stellen);
        } else if (auto* reiter = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < reiter->count(); ++i)
                stellen.push_back({reiter, reiter->tabRect(i).adjusted(4, 4, -4, -4), textMindest(reiter),
                                   reiter->tabText(i)});
        } else if (auto* wahl = qobject_cast<QComboBox*>(w)) {
            // The cut on the right is wider than the others because the drop-down arrow sits
            // there.
            stellen.push_back(
                {wahl, wahl->rect().adjusted(4, 4, -22, -4), textMindest(wahl), wahl->currentText()});
        }
    }
    // Only what can be seen may be measured, as the pixels beyond it belong to other widgets. A
    // rectangle with no visible part becomes empty, and tinteMessen then returns nothing for it.
    for (auto& s : stellen) {
        const QRect sichtbar = s.widget->visibleRegion().boundingRect();
        s.rechteck = QRect(s.widget->mapTo(&fenster, s.rechteck.intersected(sichtbar).topLeft()),
                           s.rechteck.intersected(sichtbar).size());
    }
    return stellen;
}

// Builds `name/class#objectName „text“`. The button's own text goes in front if `was` says
// something else, and the property "symbol" in front of that.
QString beschreiben(const QString& name, const QWidget* w, const QString& was) {
    QString kurz = was.simplified();
    if (const auto* k = qobject_cast<const QAbstractButton*>(w);
        k && !k->text().isEmpty() && k->text() != was)
        kurz = k->text() + QStringLiteral(": ") + kurz;
    if (const QVariant symbol = w->property("symbol"); symbol.isValid())
        kurz = symbol.toString() + QStringLiteral(": ") + kurz;
    // Cut after the prefixes are added, so that the whole is 50 characters at most: 49 and the
    // ellipsis.
    if (kurz.size() > 50) kurz = kurz.left(49) + QChar(0x2026);
    return name + QLatin1Char('/') + QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') +
           w->objectName() + QStringLiteral(" \u201e") + kurz + QStringLiteral("\u201c");
}

}  // namespace

// Counts the colours in the rectangle, takes the most frequent as the background and then looks
// for the colour with the highest contrast to it. A single pixel is enough for the ink: the edges
// of smoothed letters lie between the two colours and do not lower the result.
std::optional<Tinte> tinteMessen(const QImage& bild, const QRect& rechteck, qreal pixelVerhaeltnis) {
    // From logical to device pixels: at a ratio of 1.5, left 10 and width 21 become 15 and 32.
    // Rounding may reach past the edge, so the result is cut to the picture before pixel() is
    // called.
    const QRect r =
        QRect(
            QPoint(qRound(rechteck.left() * pixelVerhaeltnis), qRound(rechteck.top() * pixelVerhaeltnis)),
            QSize(qRound(rechteck.width() * pixelVerhaeltnis), qRound(rechteck.height() * pixelVerhaeltnis)))
            .intersected(bild.rect());
    if (r.isEmpty()) return std::nullopt;
    const QColor hinten = QApplication::palette().color(QPalette::Window);
    std::map<QRgb, int> haeufigkeit;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++haeufigkeit[deckend(bild.pixel(x, y), hinten).rgb()];
    QRgb grund = 0;
    int meist = -1;
    // The map is sorted by colour value and the comparison is strict, so of two equally frequent
    // colours the smaller value wins, the same in every run.
    for (const auto& [farbe, n] : haeufigkeit)
        if (n > meist) grund = farbe, meist = n;
    // A rectangle of one colour keeps these values: ink equal to the background and a contrast of
    // 1, which zuBlass reports as a fault, not as an empty place.
    Tinte t{QColor(grund), QColor(grund), 1.0};
    for (const auto& [farbe, n] : haeufigkeit) {
        const double k = Gestaltung::kontrast(QColor(farbe), t.grund);
        if (k > t.kontrast) t.farbe = QColor(farbe), t.kontrast = k;
    }
    return t;
}

// Asks the style and not QApplication::palette(), which would hand back a palette that a test has
// set before.
QPalette hellePalette() {
    return QApplication::style()->standardPalette();
}

QPalette dunklePalette() {
    QPalette p;
    const QColor grund(0x2a, 0x2a, 0x2a);
    const QColor text(0xee, 0xee, 0xee);
    // Active and inactive get the same colours, so a window that loses the activation during a
    // test keeps its look.
    for (auto gruppe : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(gruppe, QPalette::Window, grund);
        p.setColor(gruppe, QPalette::WindowText, text);
        p.setColor(gruppe, QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        p.setColor(gruppe, QPalette::AlternateBase, QColor(0x32, 0x32, 0x32));
        p.setColor(gruppe, QPalette::Text, text);
        p.setColor(gruppe, QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
        p.setColor(gruppe, QPalette::ButtonText, text);
        p.setColor(gruppe, QPalette::BrightText, Qt::white);
        p.setColor(gruppe, QPalette::Light, QColor(0x50, 0x50, 0x50));
        p.setColor(gruppe, QPalette::Midlight, QColor(0x44, 0x44, 0x44));
        p.setColor(gruppe, QPalette::Mid, QColor(0x30, 0x30, 0x30));
        p.setColor(gruppe, QPalette::Dark, QColor(0x1a, 0x1a, 0x1a));
        p.setColor(gruppe, QPalette::Shadow, QColor(0x0a, 0x0a, 0x0a));
        p.setColor(gruppe, QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
        p.setColor(gruppe, QPalette::HighlightedText, Qt::white);
        p.setColor(gruppe, QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
        p.setColor(gruppe, QPalette::LinkVisited, QColor(0xc5, 0x8a, 0xf9));
        p.setColor(gruppe, QPalette::ToolTipBase, QColor(0x36, 0x36, 0x36));
        p.setColor(gruppe, QPalette::ToolTipText, text);
        p.setColor(gruppe, QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
    }
    for (auto rolle : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, rolle, QColor(0x80, 0x80, 0x80));
    // Copies from the active group and must therefore follow the loop that fills it. Disabled
    // controls differ in their grey text but keep the surfaces of the others.
    for (auto rolle :
         {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::Light, QPalette::Midlight,
          QPalette::Mid, QPalette::Dark, QPalette::Shadow, QPalette::Highlight})
        p.setColor(QPalette::Disabled, rolle, p.color(QPalette::Active, rolle));
    return p;
}

// The picture is taken before the places are collected, and no events run in between, so both
// describe the same layout.
QStringList zuBlass(QWidget& fenster, const QString& name) {
    if (QWidget* fokus = fenster.focusWidget()) fokus->clearFocus();  // the look at rest
    QApplication::processEvents();
    const QPixmap bild = fenster.grab();
    const QImage pixel = bild.toImage().convertToFormat(QImage::Format_ARGB32);
    QStringList fehler;
    for (const auto& s : stellenVon(fenster)) {
        const auto t = tinteMessen(pixel, s.rechteck, bild.devicePixelRatio());
        // No value means that nothing of the place is visible, which is not a fault.
        if (!t || t->kontrast >= s.mindest) continue;
        // Two decimals, so that a contrast of 4.48 does not read like the 4.5 it misses.
        fehler << beschreiben(name, s.widget, s.was) + QStringLiteral(": %1 auf %2, %3:1 statt %4:1")
                                                           .arg(t->farbe.name(), t->grund.name())
                                                           .arg(t->kontrast, 0, 'f', 2)
                                                           .arg(s.mindest, 0, 'f', 1);
    }
    return fehler;
}

// Takes two pictures of each control in turn. On return the focus stays with the last control that
// accepted it and the window keeps the keyboard attribute; zuBlass clears the focus itself.
QStringList fokusUnsichtbar(QWidget& fenster, const QString& name) {
    fenster.activateWindow();
    // A widget only gets the focus for real in the active window; otherwise hasFocus() stays false
    // below.
    QApplication::setActiveWindow(&fenster);
    QStringList fehler;
    for (QWidget* w : fenster.findChildren<QWidget*>()) {
        if (!w->isVisible() || !w->isEnabled() || w->window() != &fenster ||
            !(w->focusPolicy() & Qt::TabFocus) || w->visibleRegion().isEmpty() ||
            w->inherits("QQuickWidget"))  // a web page shows its own focus
            continue;
        // Three pixels more on each side, for a focus ring drawn around the control: one of 80x30
        // at (10, 20) is grabbed as 86x36 at (7, 17).
        const QRect um(w->mapTo(&fenster, QPoint(-3, -3)), w->size() + QSize(6, 6));
        w->clearFocus();
        QApplication::processEvents();
        const QImage ohne = fenster.grab(um).toImage();
        w->setFocus(Qt::TabFocusReason);
        // Many styles draw the focus frame only while the window has this attribute, so it must be
        // set before the second picture.
        fenster.setAttribute(Qt::WA_KeyboardFocusChange);  // as after the user's Tab key
        QApplication::processEvents();
        const QImage mit = fenster.grab(um).toImage();
        // Asked before the comparison: a control that refuses the focus also gives two equal
        // pictures, but for another reason. Any differing pixel counts as visible.
        if (!w->hasFocus())
            fehler << beschreiben(name, w, QStringLiteral("nimmt den Fokus nicht"));
        else if (ohne == mit)
            fehler << beschreiben(name, w, QStringLiteral("Fokus unsichtbar"));
    }
    return fehler;
}

}  // namespace quendira::test
