#include "app/Menueleiste.h"

#include <mutex>

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>

#include "app/aussehen/Gestaltung.h"
#include "app/menue/MenueFenster.h"
#include "app/modell/AppModell.h"

// Resources of a static library are only linked in and registered when someone asks for them.
static void leistenBilderAnmelden() {
    Q_INIT_RESOURCE(menueleiste);
}

namespace quendira {

Menueleiste::Menueleiste(AppModell& modell, MenueView::Zugang zugang, QObject* eltern)
    : QObject(eltern), modell_(modell), menue_(std::make_unique<MenueFenster>(modell, std::move(zugang))) {
    connect(&modell_, &AppModell::geaendert, this, [this](AppModell::Feld feld) {
        if (feld == AppModell::Feld::zustand || feld == AppModell::Feld::leistenText) abgleichen();
    });
    // Made also while no tray exists: Qt puts the icon there once a tray host appears (a panel
    // that starts after the program, say).
    symbol_ = std::make_unique<QSystemTrayIcon>();
    connect(symbol_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason grund) {
                if (grund == QSystemTrayIcon::Trigger) angeklickt();
                if (grund == QSystemTrayIcon::Context && kontextmenue_) emit kontextmenueVerlangt();
            });
    abgleichen();
    symbol_->show();
}

Menueleiste::~Menueleiste() = default;

bool Menueleiste::hatSymbol() const {
    return symbol_ && QSystemTrayIcon::isSystemTrayAvailable();
}

QRect Menueleiste::geometrie() const {
    return hatSymbol() ? symbol_->geometry() : QRect();
}

void Menueleiste::kontextmenueSetzen(QMenu* menue) {
    kontextmenue_ = menue;
}

void Menueleiste::angeklickt() {
    // The modifiers of the click itself: asking the display now would miss a Ctrl already let go
    // while the click waited in the queue.
    if (kontextmenue_ && QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier)) {
        emit kontextmenueVerlangt();
        return;
    }
    menue_->umschalten(geometrie());
}

QIcon Menueleiste::bild(const std::string& name) {
    static std::once_flag einmal;
    std::call_once(einmal, leistenBilderAnmelden);
    const QString pfad = QString::fromStdString(":/menueleiste/" + name + ".svg");
    QIcon quelle(pfad);
    if (quelle.pixmap(18, 18).isNull()) {
        QIcon ersatz = QIcon::fromTheme(QStringLiteral("audio-input-microphone"));
        return ersatz;
    }
    if (!name.ends_with("Template")) return quelle;
    // The template takes the colour of the desktop's text, as a menu bar tints it.
    const QColor farbe = QGuiApplication::palette().color(QPalette::WindowText);
    QIcon getoent;
    for (int seite : {18, 36, 54}) {
        QPixmap bild = quelle.pixmap(seite, seite);
        QPainter maler(&bild);
        maler.setCompositionMode(QPainter::CompositionMode_SourceIn);
        maler.fillRect(bild.rect(), farbe);
        maler.end();
        getoent.addPixmap(bild);
    }
    getoent.setIsMask(true);
    return getoent;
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
    // It names the running event, whose title anyone who sends an invitation chooses.
    symbol_->setToolTip(Gestaltung::hilfeText(QString::fromStdString(hinweisText())));
}

}  // namespace quendira
