#include "app/Menueleiste.h"

#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/AppModell.h"
#include "app/Fenster.h"

namespace quendira {

Menueleiste::Menueleiste(AppModell& modell, Fenster& fenster, QObject* eltern)
    : QObject(eltern), modell_(modell), fenster_(fenster) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    symbol_ = std::make_unique<QSystemTrayIcon>();
    menue_ = std::make_unique<QMenu>();
    menue_->addAction(QCoreApplication::translate("Quendira", "Aufnahme starten"), this,
                      [this] { modell_.aufnahmeAnfragen(); });
    menue_->addAction(QCoreApplication::translate("Quendira", "Quendira beenden"), qApp, &QCoreApplication::quit);
    symbol_->setContextMenu(menue_.get());
    connect(symbol_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason grund) {
        if (grund == QSystemTrayIcon::Trigger) fenster_.oeffnen("menue");
    });
    connect(&modell_, &AppModell::geaendert, this, [this](AppModell::Feld feld) {
        if (feld == AppModell::Feld::zustand || feld == AppModell::Feld::leistenText) abgleichen();
    });
    abgleichen();
    symbol_->show();
}

Menueleiste::~Menueleiste() = default;

QIcon Menueleiste::bild(const std::string& name) {
    QIcon bild(QString::fromStdString(":/menueleiste/" + name + ".svg"));
    if (bild.availableSizes().isEmpty() && bild.pixmap(18, 18).isNull()) {
        bild = QIcon::fromTheme(QStringLiteral("audio-input-microphone"));
    }
    if (name.ends_with("Template")) bild.setIsMask(true);
    return bild;
}

std::string Menueleiste::zugangsText() const {
    if (modell_.zustand() == AufnahmeZustand::ruhe) return "Quendira";
    return QCoreApplication::translate("Quendira", "Quendira nimmt auf").toStdString();
}

std::string Menueleiste::hinweisText() const {
    auto text = zugangsText();
    if (modell_.leistenText()) text += "\n" + *modell_.leistenText();
    return text;
}

void Menueleiste::abgleichen() {
    if (!symbol_) return;
    symbol_->setIcon(bild(modell_.symbol()));
    symbol_->setToolTip(QString::fromStdString(hinweisText()));
}

}  // namespace quendira
