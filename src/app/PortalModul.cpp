#include "app/PortalModul.h"

#include "app/Marke.h"
#include "app/PortalSpeicher.h"
#include "app/portal/PortalEinstieg.h"
#include "kit/Protokoll.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLibrary>
#include <QVBoxLayout>
#include <QWidget>

namespace quendira {

namespace {

// The entry of the loaded module, or the reason why there is none; looked for once.
struct Modul {
    PortalEinstieg einstieg = nullptr;
    PortalSitzungsEnde sitzungsEnde = nullptr;
    QString fehler;
};

bool modulVersucht = false;

const Modul& modul() {
    static const Modul geladen = [] {
        modulVersucht = true;
        Modul m;
        // Never unloaded: the engine's threads and the windows' code live in it.
        auto* bibliothek = new QLibrary(QString::fromStdString(portalModulPfad().string()));
        // Every symbol now, so that a module that does not fit the program fails here, not later.
        bibliothek->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (!bibliothek->load()) {
            m.fehler = bibliothek->errorString();
        } else if (!(m.einstieg =
                         reinterpret_cast<PortalEinstieg>(bibliothek->resolve(portalEinstiegName)))) {
            m.fehler = bibliothek->errorString();
        } else {
            m.sitzungsEnde =
                reinterpret_cast<PortalSitzungsEnde>(bibliothek->resolve(portalSitzungsEndeName));
        }
        if (m.einstieg)
            Protokoll::schreibe("Portal: Modul geladen");
        else
            Protokoll::schreibe("Portal: Modul nicht ladbar: " + m.fehler.toStdString());
        return m;
    }();
    return geladen;
}

std::unique_ptr<QWidget> fehlerFenster(const QString& fehler) {
    auto fenster = std::make_unique<QWidget>();
    fenster->setObjectName("portal");
    fenster->setAttribute(Qt::WA_DeleteOnClose);
    auto* anordnung = new QVBoxLayout(fenster.get());
    auto* hinweis = new QLabel(
        text("Das Portal lässt sich nicht öffnen, ein Teil des Programms fehlt oder passt nicht:") +
        QStringLiteral("\n") + fehler);
    hinweis->setWordWrap(true);
    hinweis->setTextInteractionFlags(Qt::TextSelectableByMouse);
    anordnung->addWidget(hinweis);
    return fenster;
}

}  // namespace

std::filesystem::path portalModulPfad() {
    const std::filesystem::path programm = QCoreApplication::applicationDirPath().toStdString();
    return programm.parent_path() / "lib" / "quendira" / "quendira-portal.so";
}

void portalSitzungBeenden() {
    if (!modulVersucht) {
        portalSitzungAufPlatteLoeschen();
        return;
    }
    if (const Modul& m = modul(); m.sitzungsEnde) m.sitzungsEnde();
}

std::unique_ptr<QWidget> portalAusModul(AppModell& modell) {
    const Modul& m = modul();
    if (!m.einstieg) return fehlerFenster(m.fehler);
    return std::unique_ptr<QWidget>(m.einstieg(&modell));
}

}  // namespace quendira
