#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include "app/Anwendung.h"
#include "app/AppStart.h"
#include "app/Befehlszeile.h"
#include "app/Einzelstart.h"
#include "app/Fenster.h"
#include "app/Kindstart.h"
#include "app/Kurzbefehl.h"
#include "app/Menueleiste.h"
#include "app/Programm.h"
#include "app/Startfehler.h"
#include "app/aussehen/Fensterbild.h"
#include "app/fenster/Oberflaeche.h"
#include "app/hinweis/DesktopHinweis.h"
#include "app/leiste/SchwebendeLeiste.h"
#include "app/menue/BeendenFrage.h"
#include "app/menue/MenueFenster.h"
#include "app/menue/SymbolKontextmenue.h"
#include "app/menue/TastenKurzbefehl.h"
#include "app/modell/AppModell.h"
#include "app/modell/Vorgaben.h"
#include "app/portal/PortalProzess.h"
#include "app/portal/PortalSpeicher.h"
#include "kit/Ablageort.h"
#include "kit/Datei.h"
#include "kit/Instanzsperre.h"
#include "kit/Protokoll.h"

using namespace quendira;

namespace {

// A folder that another user owns or may write could hold planted accounts, recordings or
// settings; nothing is read from it, and the start fails with the reason.
bool ordnerUngeeignet(const std::filesystem::path& wurzel, const Befehlszeile& befehle,
                      const std::function<void()>& anwendung) {
    for (const auto& [ordner, was] :
         {std::pair{wurzel, "Der Datenordner"},
          std::pair{Vorgaben::standardDatei().parent_path(), "Der Einstellungsordner"}}) {
        if (auto grund = Ablageort::ungeeignet(ordner, was)) {
            // Only to standard error: the log file would lie in the refused folder.
            const std::string zeile = Protokoll::zeile(std::chrono::system_clock::now(), "Start: " + *grund);
            std::fwrite(zeile.data(), 1, zeile.size(), stderr);
            std::fflush(stderr);
            anwendung();
            startfehlerZeigen(befehle, *grund);
            return true;
        }
    }
    return false;
}

// Another program holds the data root: it is asked to open its window (exit code 0), else the
// start fails (1).
int ohneSperre(const std::filesystem::path& wurzel, const Befehlszeile& befehle,
               const std::function<void()>& anwendung) {
    const auto uebergabe = Einzelstart::weitergeben(wurzel);
    if (uebergabe.geklappt) {
        Protokoll::schreibe("Start: Quendira läuft schon, Fenster dort geöffnet");
        Protokoll::leeren(std::chrono::seconds(1));
        return 0;
    }
    const std::string grund = "Quendira läuft schon, keine Übergabe: " + uebergabe.grund;
    Protokoll::schreibe("Start: " + grund);
    Protokoll::leeren(std::chrono::seconds(1));
    anwendung();
    startfehlerZeigen(befehle, uebergabefehlerText(uebergabe.fremd, Instanzsperre::halter(wurzel)), grund);
    return 1;
}

// SIGTERM (the session ending, a shutdown) ends the program at once, as it always did; the
// handler only wakes the main thread, which logs what memory alone held before the end.
int abbruchRohr[2] = {-1, -1};

void beiAbbruch(int) {
    const char zeichen = 1;
    [[maybe_unused]] const ssize_t n = ::write(abbruchRohr[1], &zeichen, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Qt removes its own options from argv; the model sees every argument as given.
    auto befehle = Befehlszeile::aus(argc, argv);
    // The application object (an X connection, fonts, the look) is made once the start goes on,
    // or to show why it cannot: a second start that hands over to the running program is done
    // before, so that the window it asks for comes at once.
    std::optional<QApplication> app;
    const auto anwendung = [&app, &argc, argv] {
        if (app) return;
        app.emplace(argc, argv);
        anwendungEinrichten(*app);
    };

    // The data root belongs to one program at a time; the lock comes before anything rescues
    // or closes recordings. A second start hands "reopen" to the running one and ends.
    const auto wurzel = Ablageort::wurzel();
    if (ordnerUngeeignet(wurzel, befehle, anwendung)) return 1;
    std::optional<Instanzsperre> sperre;
    try {
        sperre = Instanzsperre::nehmen(wurzel);
    } catch (const DateiFehler& fehler) {
        const std::string grund = std::string("Sperre der Daten nicht möglich: ") + fehler.what();
        Protokoll::schreibe("Start: " + grund);
        Protokoll::leeren(std::chrono::seconds(1));
        anwendung();
        startfehlerZeigen(befehle, sperrfehlerText(fehler, wurzel), grund);
        return 1;
    }
    if (!sperre) return ohneSperre(wurzel, befehle, anwendung);
    anwendung();

    auto teile = programmTeile();
    // The floating bar and the desktop notifications answer the auto-stop question through the model.
    teile.leiste = [](AppModell& m) { return leisteFuer(m); };
    teile.hinweisgeber = [](AppModell& m) { return hinweisgeberFuer(m); };
    // Until the portal's process is looked after (right after the model), no portal runs.
    PortalProzess* portal = nullptr;
    teile.portalSitzungBeenden = [&portal] {
        if (portal)
            portal->sitzungBeenden();
        else
            portalSitzungAufPlatteLoeschen();
    };
    auto vorgaben = teile.vorgaben;
    AppModell modell(std::move(teile), befehle);
    PortalProzess portalProzess(modell, PortalProzess::programmPfad());
    portal = &portalProzess;
    Fenster fenster(modell);
    oberflaecheEintragen(fenster);
    fenster.eintragen(FensterId::portal,
                      Fenster::Aussen{[&portalProzess] { portalProzess.oeffnen(); },
                                      [&portalProzess] { return portalProzess.sichtbar(); }});
    MenueView::Zugang popover;
    popover.liveLaeuft = [&modell] { return modell.live() != nullptr; };
    Menueleiste leiste(modell, std::move(popover));
    // Without a tray the popover is the program's one surface; test runs and aids keep it closed.
    if (!leiste.hatSymbol() && befehle.args.size() <= 1) leiste.menueFenster().zeigenAlsFenster();
    AppStart start(
        modell, fenster,
        {[](AppModell& m) -> std::unique_ptr<Kurzbefehl> { return std::make_unique<TastenKurzbefehl>(m); },
         [&leiste](AppModell& m) -> std::unique_ptr<Kontextmenue> {
             return std::make_unique<SymbolKontextmenue>(m, &leiste);
         },
         [&portalProzess](const std::string& praefix) {
             Fensterbild::schreiben(praefix);
             portalProzess.bildSchreiben(praefix);
         }});
    Einzelstart einzelstart(wurzel, [&start] { start.wiederoeffnen(); });
    start.gestartet(StartLage::ausUmgebung(befehle, vorgaben->lies(einstellung::rechteGezeigt),
                                           modell.token().has_value()));

    // A logout ends the program without the quit's question: it asks when the session lets it,
    // and otherwise the log keeps what was lost.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &modell, [&modell](QSessionManager& sitzung) {
        if (!modell.beendenFrage()) return;
        if (sitzung.allowsInteraction()) {
            const bool trotzdem = beendenBestaetigt(modell, nullptr);
            sitzung.release();
            if (!trotzdem) {
                sitzung.cancel();
                return;
            }
        }
        modell.endeOhneFrage("Abmeldung");
    });

    std::unique_ptr<QSocketNotifier> abbruch;
    if (::pipe2(abbruchRohr, O_CLOEXEC | O_NONBLOCK) == 0) {
        abbruch = std::make_unique<QSocketNotifier>(abbruchRohr[0], QSocketNotifier::Read);
        QObject::connect(abbruch.get(), &QSocketNotifier::activated, &modell, [&modell] {
            modell.endeOhneFrage("Abmeldung");
            Protokoll::leeren(std::chrono::seconds(1));
            ::signal(SIGTERM, SIG_DFL);
            ::raise(SIGTERM);
        });
        struct sigaction aktion {};
        aktion.sa_handler = beiAbbruch;
        sigemptyset(&aktion.sa_mask);
        ::sigaction(SIGTERM, &aktion, nullptr);
    }

    int code = QApplication::exec();
    modell.endeOhneFrage("Beenden");
    portal = nullptr;
    Protokoll::leeren(std::chrono::seconds(1));
    return code;
}
