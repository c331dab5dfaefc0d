#include "app/PortalModul.h"

#include "app/Fenster.h"
#include "app/Fensterbild.h"
#include "app/Marke.h"
#include "app/PortalKanal.h"
#include "app/PortalSpeicher.h"
#include "app/portal/PortalEinstieg.h"
#include "kit/Protokoll.h"

#include <QApplication>
#include <QLabel>
#include <QLibrary>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <fcntl.h>

#include <memory>

namespace quendira {

namespace {

// The entry of the loaded module, or the reason why there is none; looked for once.
struct Modul {
    PortalEinstieg einstieg = nullptr;
    PortalSitzungsEnde sitzungsEnde = nullptr;
    QString fehler;
};

Modul laden() {
    Modul m;
    // Never unloaded: the engine's threads and the window's code live in it.
    auto* bibliothek = new QLibrary(QString::fromStdString(portalModulPfad().string()));
    // Every symbol now, so that a module that does not fit the program fails here, not later.
    bibliothek->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!bibliothek->load()) {
        m.fehler = bibliothek->errorString();
    } else if (!(m.einstieg = reinterpret_cast<PortalEinstieg>(bibliothek->resolve(portalEinstiegName)))) {
        m.fehler = bibliothek->errorString();
    } else {
        m.sitzungsEnde = reinterpret_cast<PortalSitzungsEnde>(bibliothek->resolve(portalSitzungsEndeName));
    }
    if (m.einstieg)
        Protokoll::schreibe("Portal: Modul geladen");
    else
        Protokoll::schreibe("Portal: Modul nicht ladbar: " + m.fehler.toStdString());
    return m;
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

void nachVorn(QWidget& fenster) {
    fenster.setWindowState(fenster.windowState() & ~Qt::WindowMinimized);
    fenster.show();
    fenster.raise();
    fenster.activateWindow();
}

// The window of the portal's process and what the program asks of it.
class Portalfenster : public QObject {
public:
    Portalfenster(PortalQuelle& quelle, const Modul& modul) : quelle_(quelle), modul_(modul) {
        connect(&quelle_, &PortalQuelle::bereitGeworden, this, &Portalfenster::zeigen);
        connect(&quelle_, &PortalQuelle::zeigenGewuenscht, this, &Portalfenster::zeigen);
        connect(&quelle_, &PortalQuelle::sitzungBeendenGewuenscht, this, [this] {
            if (modul_.sitzungsEnde)
                modul_.sitzungsEnde();
            else
                portalSitzungAufPlatteLoeschen();
            quelle_.sitzungBeendet();
        });
        connect(&quelle_, &PortalQuelle::bildGewuenscht, this,
                [](const QString& praefix) { Fensterbild::schreiben(praefix.toStdString()); });
        connect(&quelle_, &PortalQuelle::getrennt, this, [] { QCoreApplication::quit(); });
    }

private:
    void zeigen() {
        if (!fenster_) {
            // The first state has come: the window is made once, and its closing ends the process.
            if (gemacht_) return;
            gemacht_ = true;
            fenster_ = (modul_.einstieg ? std::unique_ptr<QWidget>(modul_.einstieg(&quelle_))
                                        : fehlerFenster(modul_.fehler))
                           .release();
            Fenster::herrichten(*fenster_, FensterId::portal,
                                {[this] { quelle_.aufnahmeAnfragen(); },
                                 [this] { quelle_.fensterWuenschen(FensterId::rechte); }});
            connect(fenster_, &QObject::destroyed, this, [this] {
                quelle_.zu();
                quelle_.leeren(1000);
                QCoreApplication::quit();
            });
        }
        nachVorn(*fenster_);
        quelle_.gezeigt();
    }

    PortalQuelle& quelle_;
    const Modul& modul_;
    QPointer<QWidget> fenster_;
    bool gemacht_ = false;  // the window was made; once it has gone, no other comes
};

}  // namespace

std::filesystem::path portalModulPfad() {
    const std::filesystem::path programm = QCoreApplication::applicationDirPath().toStdString();
    return programm.parent_path() / "lib" / "quendira" / "quendira-portal.so";
}

int portalFensterprozess(int kanal) {
    // The engine's own processes never get the channel.
    ::fcntl(kanal, F_SETFD, FD_CLOEXEC);
    PortalQuelle quelle(kanal);
    const Modul modul = laden();
    Portalfenster fenster(quelle, modul);
    const int code = QApplication::exec();
    Protokoll::leeren(std::chrono::seconds(1));
    return code;
}

}  // namespace quendira
