#include "app/Fenster.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>

#include <algorithm>
#include <vector>

#include "app/aussehen/Schirmflaeche.h"

// What every window of the program gets, in whichever process it lives (the portal's too): its
// title, first size and place, and its keys.

namespace quendira {

const std::vector<Fenster::Art>& Fenster::arten() {
    static const std::vector<Art> liste = {
        {FensterId::einwilligung, "Aufnahme starten", 0, 0, false, true},
        {FensterId::portal, "Quendira", 1180, 780},
        {FensterId::einstellungen, "Einstellungen"},
        {FensterId::live, "Im Meeting", 420, 560, true},
        {FensterId::rechte, "Rechte für Quendira"},
        {FensterId::ueber, "Über Quendira"},
        {FensterId::anmelden, "Konten"},
        {FensterId::abmelden, "Abmelden", 0, 0, false, true},
    };
    return liste;
}

namespace {

// A floating window's place: the top trailing corner of its screen, `abstand` from the edges.
void schwebendPlatzieren(QWidget& fenster, int abstand) {
    const QRect flaeche = Schirmflaeche::von(fenster);
    const QMargins rahmen = Schirmflaeche::rahmen(fenster);
    // What else floats above every window: the bar's place, also before it shows, and the bar
    // itself where the user put it. The top trailing corner, below whatever of them lies there.
    std::vector<QRect> belegt{Schirmflaeche::leistenPlatz(flaeche)};
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != &fenster && w->isVisible() && w->windowType() == Qt::Tool &&
            w->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            belegt.push_back(w->frameGeometry());
    }
    QRect aussen(0, 0, fenster.width() + rahmen.left() + rahmen.right(),
                 fenster.height() + rahmen.top() + rahmen.bottom());
    aussen.moveTopRight(QPoint(flaeche.right() - abstand, flaeche.top() + abstand));
    for (bool bewegt = true; bewegt;) {
        bewegt = false;
        for (const QRect& r : belegt) {
            if (!aussen.intersects(r)) continue;
            aussen.moveTop(r.bottom() + 1 + abstand / 2);
            bewegt = true;
        }
    }
    // Lower down it is shorter, never below its smallest size.
    const int frei = flaeche.bottom() - abstand - aussen.top() + 1 - rahmen.top() - rahmen.bottom();
    if (frei < fenster.height()) fenster.resize(fenster.width(), std::max(frei, fenster.minimumHeight()));
    fenster.move(aussen.left(), aussen.top());
}

}  // namespace

void Fenster::herrichten(QWidget& fenster, FensterId id, const Befehle& befehle) {
    const Art* art = nullptr;
    for (const auto& a : arten()) {
        if (a.id == id) art = &a;
    }
    if (fenster.windowTitle().isEmpty()) {
        fenster.setWindowTitle(
            art ? QCoreApplication::translate("Quendira", art->titel)
                : QString::fromUtf8(fensterName(id).data(), static_cast<qsizetype>(fensterName(id).size())));
    }
    // A window of a default size starts at most as large as the free area of its screen.
    const int abstand = art && art->schwebend ? 16 : 0;
    if (art && art->breite > 0)
        fenster.resize(Schirmflaeche::begrenzt(fenster, QSize(art->breite, art->hoehe), abstand));
    if (art && art->schwebend) {
        fenster.setWindowFlag(Qt::WindowStaysOnTopHint);
        schwebendPlatzieren(fenster, abstand);
    }
    // Above the live window, which stays above other programs' windows, only a window that
    // also stays on top can lie.
    if (art && art->fragt) fenster.setWindowFlag(Qt::WindowStaysOnTopHint);
    // A window whose content settles after it was mapped (a larger desktop font, a text that
    // arrives) comes back from over a panel.
    new ImSchirm(fenster);

    auto* aufnehmen = new QAction(QCoreApplication::translate("Quendira", "Aufnahme starten"), &fenster);
    aufnehmen->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    // Bound to its own window: only the active window's key counts, so two open windows never
    // hold the same application-wide key, which Qt would refuse as ambiguous.
    aufnehmen->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(aufnehmen, &QAction::triggered, &fenster, befehle.aufnehmen);
    fenster.addAction(aufnehmen);
    auto* rechte = new QAction(QCoreApplication::translate("Quendira", "Rechte prüfen …"), &fenster);
    QObject::connect(rechte, &QAction::triggered, &fenster, befehle.rechte);
    fenster.addAction(rechte);
}

}  // namespace quendira
