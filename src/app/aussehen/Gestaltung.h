#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QString>

#include <string>

#include "app/aussehen/Marke.h"

class QLabel;
class QPalette;
class QVBoxLayout;
class QWidget;

namespace quendira {

// How the program's windows look: the text roles, the two kinds of button, the separators, the
// tints and the dialog column, on light and dark desktops alike. Colours come only from `Marke`
// and from the desktop's palette; a view picks a role here and arranges. Beside it: the symbols (`Symbole`),
// the product mark (`ZeichenForm`), the shortened label (`Abgekuerzt`), the account picture (`Avatar`) and
// the help and legal links (`Verweise`).
//
//     auto* saeule = Gestaltung::dialogSaeule(this);
//     saeule->addWidget(Gestaltung::ueberschrift(text("Konten"), this));
//     saeule->addWidget(Gestaltung::nebenText(text("Server"), this, false));
//     knopf->setStyleSheet(Gestaltung::starkerKnopf());
namespace Gestaltung {

// Text sizes relative to the body text, after the platform's text styles.
inline constexpr double beschriftung = 0.85;  // caption
inline constexpr double klein = 0.78;         // caption 2
inline constexpr double hinweis = 0.95;       // callout
inline constexpr double unterTitel = 0.93;    // subheadline
inline constexpr double titel = 1.4;          // a window's heading

// The application font scaled by `faktor`, in the given weight.
void schrift(QWidget* w, double faktor, QFont::Weight gewicht = QFont::Normal);

// A font of `pixel` device-independent pixels: for the bar and the live window, whose sizes are
// fixed rather than relative to the body text.
void pixelSchrift(QWidget* w, int pixel, QFont::Weight gewicht = QFont::Normal);

// The system's fixed-pitch font for run times and codes: at the body size times `faktor`, or at
// `pixel` device-independent pixels.
QFont ziffern(double faktor = 1.0);
QFont ziffernPixel(int pixel, QFont::Weight gewicht = QFont::Normal);

// The colours follow the desktop's palette, light or dark. Every text reaches a contrast of at
// least 4.5:1 against the window and the list background of `p` (`mindestText`), every symbol
// and large text 3:1 (`mindestSymbol`); the choices keep a little more, for the edges of
// smoothed glyphs.
inline constexpr double mindestText = 4.5;
inline constexpr double mindestSymbol = 3.0;
// The thin strokes of a small symbol (a check mark, a chevron of 10 to 12 pixels) cover their
// pixels only in part; drawn in this contrast they still reach `mindestSymbol` on screen.
inline constexpr double mindestFeinesSymbol = 8.0;

// The contrast ratio of two opaque colours, 1 to 21.
double kontrast(const QColor& a, const QColor& b);

// Secondary text and symbols: the palette's text colour moved towards its background as far as
// the contrast `mindest` allows.
QColor nebenschrift(const QPalette& p, double mindest = mindestText);

// A product or signal colour for text or symbols on the palette's backgrounds: the colour itself
// where it reaches `mindest`, else the same hue lightened (dark palette) or darkened until it does.
QColor lesbar(const QColor& farbe, const QPalette& p, double mindest = mindestText);

// The product's ink and grey text in their readable forms on `p`.
QColor tinte(const QPalette& p, double mindest = mindestText);
QColor grauschrift(const QPalette& p, double mindest = mindestText);

// The ring of the keyboard focus on buttons drawn by a style sheet: the palette's highlight.
QColor fokus(const QPalette& p);

// Paints a widget's text in `farbe`. A label inside a row button draws with the button's text
// role, one inside a list with the list's, the others with the window's: all three get it.
void textFarbe(QWidget* w, const QColor& farbe);

// Secondary text through the palette: for widgets that also set their own size with `schrift`.
void nebenFarbe(QWidget* w);

// Secondary text through a style sheet, `klein` also at the style's small size: for the
// dialogs, whose other texts follow the style sheet.
QString nebenStil(bool klein = false);

// The dialogs' small secondary text.
QLabel* nebenText(const QString& inhalt, QWidget* eltern, bool umbrechen = true);

// A heading: the label's own font times `faktor` (1.0: a heading at body size), semi-bold.
QLabel* ueberschrift(const QString& inhalt, QWidget* eltern, double faktor = titel,
                     QFont::Weight gewicht = QFont::DemiBold);

// The strong button, filled with the product ink: the dialogs' main action, or in the popover's
// tighter measure.
enum class Mass { dialog, menue };
QString starkerKnopf(Mass mass = Mass::dialog);

// A button that reads as a link: no frame, the ink lightened, underlined under the mouse.
QString verweisStil();

// The palette's link colour in its readable form on `p`: a desktop palette may be dark and still
// leave it at Qt's own dark blue. Rich text takes the application's link colour as it stands, so
// its links carry this one themselves: `verweis` for a single link, `verweisRegel` as the default
// style sheet of a document.
QColor verweisfarbe(const QPalette& p);
QString verweis(const QString& adresse, const QString& sichtbar);
QString verweisRegel();

// A tooltip that shows `inhalt` as written. Qt draws a tooltip that looks like markup as rich
// text, so a title, an address or a name from outside could set its size, colour and images.
QString hilfeText(const QString& inhalt);

// A thin separator in the product's blue grey, half covered: between the popover's sections.
QFrame* trenner(QWidget* eltern);

// A plain line in the style's window text: between a window's blocks.
QFrame* linie(QWidget* eltern, QFrame::Shadow schatten = QFrame::Plain);

// A colour with `deckung` of 255 as a style sheet colour.
QString rgba(const QColor& farbe, int deckung);

// The product's blue grey with `deckung` of 255 as a style sheet colour, for tinted areas.
QString flaeche(int deckung);

// The neutral grey of hover and press tints with `deckung` of 255, as a style sheet colour.
QString toenung(int deckung);

// A permission tile: its gradient on a rounded square.
QString kachel(const Marke::Verlauf& verlauf);

// A frame that shows the keyboard focus on a widget the style draws none on (a list, a button
// made of other widgets): transparent, in `fokus` while `auswahl` has the focus.
QString fokusRahmen(const QString& auswahl, int radius = 4);

// The round buttons of the portal's title strip, over the page: on the window's colour, tinted
// under the mouse.
QString leistenKnopf();

// A button that floats over the portal page: a lightly framed capsule in the window's colours.
QString schwebeKnopf(const QString& name);

// The column of a dialog: margins 24, spacing 16, as large as its content, and
// `dialogBreite` wide through a strut, so that wrapped texts get the height they need.
inline constexpr int dialogBreite = 460;
QVBoxLayout* dialogSaeule(QWidget* fenster);

}  // namespace Gestaltung

// The run time of a number of seconds as "h:mm:ss" (hours not wrapped at 24), 0:00:00 for
// negative times; every view shows run times in this form.
std::string laufzeit(double sekunden);

}  // namespace quendira
