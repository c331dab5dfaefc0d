#include "app/Fenster.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWindow>

#include <vector>

#include "app/fenster/BrowserHinweis.h"
#include "app/modell/AppModell.h"

namespace quendira {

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

void Fenster::obenauf(FensterId verlangt) {
    for (const auto& a : arten()) {
        QWidget* w = a.schwebend ? offen(a.id) : nullptr;
        if (!w) continue;
        // A floating window stays above every other only until the user asks for another
        // window, which then lies above it; asked for itself, it floats again.
        const bool oben = a.id == verlangt;
        Qt::WindowFlags art = w->windowFlags();
        if (art.testFlag(Qt::WindowStaysOnTopHint) == oben) continue;
        art.setFlag(Qt::WindowStaysOnTopHint, oben);
        // Told to the window system directly: setting the widget's flags would hide and remap
        // the window.
        w->overrideWindowFlags(art);
        if (QWindow* handle = w->windowHandle()) handle->setFlags(art);
    }
}

void Fenster::oeffnen(FensterId id) {
    const Art* art = nullptr;
    for (const auto& a : arten()) {
        if (a.id == id) art = &a;
    }
    // A question lies above the floating windows anyway.
    if (!art || !art->fragt) obenauf(id);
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
