#include "app/Fenster.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "app/aussehen/Schirmflaeche.h"
#include "app/fenster/BrowserHinweis.h"
#include "app/modell/AppModell.h"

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

Fenster::Fenster(AppModell& modell, QObject* eltern) : QObject(eltern), modell_(modell) {
    connect(&modell_, &AppModell::geaendert, this, [this](AppModell::Feld feld) {
        if (feld == AppModell::Feld::fensterWunsch) wunschBedienen();
        if (feld == AppModell::Feld::browserFehlt) browserHinweisAbgleichen();
    });
    // A request set before the registry existed (the launch sets one at once) is not lost.
    wunschBedienen();
}

Fenster::~Fenster() {
    for (auto& [id, fenster] : fenster_) delete fenster.data();
    delete browserHinweis_.data();
}

QWidget* Fenster::browserHinweis() const {
    return browserHinweis_.data();
}

void Fenster::eintragen(FensterId id, Bauplan bauplan) {
    bauplaene_[id] = std::move(bauplan);
}

void Fenster::wunschBedienen() {
    auto wunsch = modell_.fensterWunsch();
    if (!wunsch) return;
    oeffnen(*wunsch);
    modell_.setzeFensterWunsch(std::nullopt);
}

std::unique_ptr<QWidget> Fenster::bauen(FensterId id) {
    if (auto it = bauplaene_.find(id); it != bauplaene_.end()) return it->second(modell_);
    auto fenster = std::make_unique<QWidget>();
    auto* anordnung = new QVBoxLayout(fenster.get());
    anordnung->addWidget(new QLabel(QStringLiteral("Quendira")));
    return fenster;
}

void Fenster::eintragen(FensterId id, Aussen aussen) {
    aussen_[id] = std::move(aussen);
}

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
        const QRect flaeche = Schirmflaeche::von(fenster);
        const QMargins rahmen = Schirmflaeche::rahmen(fenster);
        fenster.move(flaeche.right() + 1 - abstand - rahmen.left() - fenster.width() - rahmen.right(),
                     flaeche.top() + abstand);
    }
    // Above the live window, which stays above other programs' windows, only a window that
    // also stays on top can lie.
    if (art && art->fragt) fenster.setWindowFlag(Qt::WindowStaysOnTopHint);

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

void Fenster::oeffnen(FensterId id) {
    const QString name =
        QString::fromUtf8(fensterName(id).data(), static_cast<qsizetype>(fensterName(id).size()));
    if (auto aussen = aussen_.find(id); aussen != aussen_.end()) {
        aussen->second.oeffnen();
        emit geoeffnet(name);
        return;
    }
    QWidget* fenster = offen(id);
    if (!fenster) {
        fenster = bauen(id).release();  // the registry deletes it, unless it deletes itself
        herrichten(*fenster, id,
                   {[this] { modell_.aufnahmeAnfragen(); },
                    [this] { modell_.setzeFensterWunsch(FensterId::rechte); }});
        fenster_[id] = fenster;
    }
    fenster->show();
    fenster->raise();
    fenster->activateWindow();
    // A window brought forward does not cover a question still waiting for its answer.
    for (const auto& a : arten()) {
        QWidget* frage = a.fragt && a.id != id ? offen(a.id) : nullptr;
        if (frage && frage->isVisible()) frage->raise();
    }
    emit geoeffnet(name);
}

void Fenster::browserHinweisAbgleichen() {
    if (!modell_.browserFehlt()) {
        // The model withdrew the address (its sign-in has ended): the note goes with it.
        if (browserHinweis_) browserHinweis_->close();
        return;
    }
    if (!browserHinweis_) {
        browserHinweis_ = new BrowserHinweis(modell_);
        browserHinweis_->setAttribute(Qt::WA_DeleteOnClose);
    }
    browserHinweis_->auffrischen();
    browserHinweis_->show();
    browserHinweis_->raise();
    browserHinweis_->activateWindow();
}

QWidget* Fenster::offen(FensterId id) const {
    auto it = fenster_.find(id);
    return it == fenster_.end() ? nullptr : it->second.data();
}

bool Fenster::nachVorn() {
    QWidget* vorn = nullptr;
    for (const auto& [id, fenster] : fenster_) {
        if (!fenster || !fenster->isVisible()) continue;
        // A minimised window counts as shown, but nothing of it is on screen.
        fenster->setWindowState(fenster->windowState() & ~Qt::WindowMinimized);
        fenster->show();
        fenster->raise();
        vorn = fenster;
    }
    bool aussen = false;
    for (const auto& [id, fremd] : aussen_) {
        if (!fremd.sichtbar()) continue;
        // Its own process brings it back and forward (PortalKind.h).
        fremd.oeffnen();
        aussen = true;
    }
    if (vorn && !aussen) vorn->activateWindow();
    return vorn || aussen;
}

}  // namespace quendira
