#include "app/portal/PortalModul.h"

#include "app/aussehen/Marke.h"
#include "app/portal/PortalKanal.h"
#include "app/portal/PortalKind.h"
#include "app/portal/PortalRahmen.h"
#include "app/portal/PortalSpeicher.h"
#include "app/portal/web/PortalEinstieg.h"
#include "kit/Protokoll.h"

#include <QApplication>
#include <QLabel>
#include <QLibrary>
#include <QVBoxLayout>
#include <QWidget>

#include <fcntl.h>

#include <memory>
#include <optional>

namespace quendira {

namespace {

// The entry of the loaded module, or the reason why there is none; looked for once.
struct Modul {
    PortalEinstieg einstieg = nullptr;
    PortalSitzungsEnde sitzungsEnde = nullptr;
    PortalDownloads downloads = nullptr;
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
        m.downloads = reinterpret_cast<PortalDownloads>(bibliothek->resolve(portalDownloadsName));
    }
    if (m.einstieg)
        Protokoll::schreibe("Portal: Modul geladen");
    else
        Protokoll::schreibe("Portal: Modul nicht ladbar: " + m.fehler.toStdString());
    return m;
}

QWidget* fehlerHinweis(const QString& fehler) {
    auto* flaeche = new QWidget;
    auto* anordnung = new QVBoxLayout(flaeche);
    // Below the strip, which stays for moving and closing the window.
    anordnung->setContentsMargins(12, 40, 12, 12);
    auto* hinweis = new QLabel(
        text("Das Portal lässt sich nicht öffnen, ein Teil des Programms fehlt oder passt nicht:") +
        QStringLiteral("\n") + fehler);
    hinweis->setWordWrap(true);
    hinweis->setTextInteractionFlags(Qt::TextSelectableByMouse);
    anordnung->addWidget(hinweis);
    anordnung->addStretch();
    return flaeche;
}

// The engine opens its remote debugging to everyone who can reach the port (every local user,
// with the portal's signed-in session) when the environment asks for it: by Qt's variable, or by
// Chromium's switches in the flags that Qt hands on. The portal's process never takes either;
// the tests that link the portal into their own process keep their environment.
void ohneFernzugang() {
    bool entfernt = qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING");
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    const QByteArray schalter = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    QList<QByteArray> bleiben;
    for (const QByteArray& teil : schalter.simplified().split(' ')) {
        QByteArray name = teil;
        while (name.startsWith('"') || name.startsWith('\'') || name.startsWith('-')) name.remove(0, 1);
        if (name.startsWith("remote-debugging")) {
            entfernt = true;
            continue;
        }
        if (!teil.isEmpty()) bleiben << teil;
    }
    // Set, also when empty: Qt then takes the engine's switches from here alone.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", bleiben.join(' '));
    if (entfernt) Protokoll::schreibe("Portal: Fernzugang zur Web-Engine aus der Umgebung nicht übernommen");
}

}  // namespace

std::filesystem::path portalModulPfad() {
    // The portal's program lies in <prefix>/libexec/quendira, the module in <prefix>/lib/quendira.
    const std::filesystem::path programm = QCoreApplication::applicationDirPath().toStdString();
    return programm.parent_path().parent_path() / "lib" / "quendira" / "quendira-portal.so";
}

int portalFensterprozess(int kanal) {
    // The engine's own processes never get the channel.
    ::fcntl(kanal, F_SETFD, FD_CLOEXEC);
    PortalQuelle quelle(kanal);
    ohneFernzugang();
    // Loaded once the first window is on screen (PortalRahmen.h).
    std::optional<Modul> modul;
    PortalKind kind(quelle, {[&quelle, &modul]() -> QWidget* {
                                 return new PortalRahmen([&quelle, &modul]() -> QWidget* {
                                     if (!modul) modul = laden();
                                     if (modul->einstieg) return modul->einstieg(&quelle);
                                     return fehlerHinweis(modul->fehler);
                                 });
                             },
                             [&modul] {
                                 // Without the engine nothing holds the profile open.
                                 if (modul && modul->sitzungsEnde)
                                     modul->sitzungsEnde();
                                 else
                                     portalSitzungAufPlatteLoeschen();
                             },
                             [&modul] { return modul && modul->downloads ? modul->downloads() : 0; }});
    QObject::connect(&kind, &PortalKind::ende, &kind, [] { QCoreApplication::quit(); });
    const int code = QApplication::exec();
    Protokoll::leeren(std::chrono::seconds(1));
    return code;
}

}  // namespace quendira
