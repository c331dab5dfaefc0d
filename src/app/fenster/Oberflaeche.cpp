// Includes the window registry from the root (app/Fenster.h, part of the assembly) on purpose:
// this is where the registry gets the windows' contents, so that it names none of them (only
// the browser notice, which it shows itself) and the program adds them all with one call.
#include "app/fenster/Oberflaeche.h"

#include "app/Fenster.h"
#include "app/Kindstart.h"
#include "app/fenster/Anmeldung.h"
#include "app/fenster/Einstellungen.h"
#include "app/fenster/Einwilligung.h"
#include "app/fenster/Rechte.h"
#include "app/fenster/UeberFenster.h"
#include "app/live/LiveFensterView.h"
#include "app/modell/AppModell.h"
#include "app/modell/Vorgaben.h"
#include "platform/Anmeldeobjekt.h"

#include <QCoreApplication>
#include <QDate>

namespace quendira {

void oberflaecheEintragen(Fenster& fenster) {
    fenster.eintragen(FensterId::einwilligung,
                      [](AppModell& m) { return std::make_unique<EinwilligungView>(m); });
    fenster.eintragen(FensterId::anmelden, [](AppModell& m) { return std::make_unique<AnmeldungView>(m); });
    fenster.eintragen(FensterId::abmelden, [](AppModell& m) { return std::make_unique<AbmeldenView>(m); });
    fenster.eintragen(FensterId::ueber, [](AppModell& m) {
        return std::make_unique<UeberFenster>(
            Programminfo::eingebaut(), m.wurzel(), QDate::currentDate().year(), imDateimanagerZeigen,
            [&m](const QUrl& adresse) { m.imBrowser(adresse.toString().toStdString()); });
    });
    fenster.eintragen(FensterId::rechte, [](AppModell& m) {
        auto* rechte = new RechteStand();
        auto view =
            std::make_unique<RechteView>(rechte, [&m] { m.einstellen(einstellung::rechteGezeigt, true); });
        rechte->setParent(view.get());
        return view;
    });
    fenster.eintragen(FensterId::einstellungen, [](AppModell& m) {
        // The login item starts this very program.
        static Anmeldeobjekt objekt(Anmeldeobjekt::standardOrdner(),
                                    QCoreApplication::applicationFilePath().toStdString());
        return std::make_unique<EinstellungenView>(m, objekt);
    });
    fenster.eintragen(FensterId::live, [](AppModell& m) {
        LiveFensterView::Zugang zugang;
        zugang.stand = [&m] { return m.liveStand(); };
        zugang.laeuft = [&m] { return m.live() != nullptr; };
        // Closed after the transcript ended: what it showed is not kept anywhere.
        zugang.aufraeumen = [&m] {
            m.setzeLiveStand(std::nullopt);
            m.setzeLiveFragen({});
        };
        zugang.oeffnen = [&m](const QString& adresse) { m.imBrowser(adresse.toStdString()); };
        // Closed, it goes: opened again, it starts on its default view.
        auto view = std::make_unique<LiveFensterView>(m, std::move(zugang));
        view->setObjectName("live");
        view->setAttribute(Qt::WA_DeleteOnClose);
        return view;
    });
}

}  // namespace quendira
