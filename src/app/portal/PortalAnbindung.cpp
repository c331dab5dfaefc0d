/*
 * Joins the model to the channel. Changes of the model go out as one complete state message, and
 * incoming messages become calls on the model or signals to the owner. An address request is
 * answered later, from a coroutine, under the number it came with, so several may be open at once
 * and finish in any order.
 */
#include "app/portal/PortalKanal.h"

#include "app/aussehen/Gestaltung.h"
#include "app/portal/PortalFelder.h"

namespace quendira {

using namespace portalfelder;

PortalAnbindung::PortalAnbindung(AppModell& modell, int fd, QObject* eltern)
    : QObject(eltern), modell_(modell), leitung_(fd) {
    connect(&leitung_, &PortalLeitung::empfangen, this, &PortalAnbindung::empfangen);
    connect(&leitung_, &PortalLeitung::getrennt, this, &PortalAnbindung::getrennt);
    // Of the model's many changes only those that alter a field of the state message are passed
    // on.
    connect(&modell_, &AppModell::geaendert, this, [this](AppModell::Feld feld) {
        using F = AppModell::Feld;
        // Ten times a second while recording; the window's button shows whole seconds.
        if (feld == F::laufzeit && laufzeit(modell_.laufzeit()) == gezeigteLaufzeit_) return;
        if (feld == F::portalZiel || feld == F::zustand || feld == F::token || feld == F::laufzeit)
            standSenden();
    });
    // The first state goes out unasked, because the other end reports itself ready only once it
    // has received one.
    standSenden();
}

// Sends the whole state each time, so the receiver needs no earlier message to understand it and
// works out the differences itself.
void PortalAnbindung::standSenden() {
    // Remembered on every send, whatever caused it, so that the next run-time tick with the same
    // text is skipped.
    gezeigteLaufzeit_ = laufzeit(modell_.laufzeit());
    QJsonObject stand = art(PortalArt::stand);
    stand[feld(PortalFeld::ziel)] = QJsonObject{{feld(PortalFeld::pfad), alsText(modell_.portalZiel().pfad)},
                                                {feld(PortalFeld::id), alsText(modell_.portalZiel().id)}};
    // The state travels as the enum's number; the receiver takes a number it does not know as
    // idle.
    stand[feld(PortalFeld::zustand)] = static_cast<int>(modell_.zustand());
    stand[feld(PortalFeld::laufzeit)] = modell_.laufzeit();
    // Only whether a token exists crosses the channel, not the token itself.
    stand[feld(PortalFeld::angemeldet)] = modell_.token().has_value();
    leitung_.senden(stand);
}

void PortalAnbindung::empfangen(const QJsonObject& nachricht) {
    const auto was = artVon(nachricht);
    if (was == PortalArt::adresse) {
        // The task is not awaited: the coroutine runs on by itself and later messages are handled
        // meanwhile.
        adresseSenden(wert(nachricht, PortalFeld::nr).toInteger(),
                      wert(nachricht, PortalFeld::pfad).toString().toStdString());
    } else if (was == PortalArt::aufnehmen) {
        modell_.aufnahmeAnfragen();
    } else if (was == PortalArt::fenster) {
        // A name that matches no window gives no id, and the request is dropped.
        const auto id = fensterAusName(wert(nachricht, PortalFeld::id).toString().toStdString());
        // The portal asks for the program's other windows; itself it opens by its own means.
        if (id && *id != FensterId::portal) modell_.setzeFensterWunsch(*id);
    } else if (was == PortalArt::browser) {
        modell_.imBrowser(wert(nachricht, PortalFeld::url).toString().toStdString());
    } else if (was == PortalArt::gezeigt) {
        emit gezeigt();
    } else if (was == PortalArt::zu) {
        emit zu();
    } else if (was == PortalArt::sitzungBeendet) {
        emit sitzungBeendet();
    }
}

// Takes the path by value, since the coroutine outlives the message it was read from.
QCoro::Task<> PortalAnbindung::adresseSenden(qint64 nummer, std::string pfad) {
    // This object may be destroyed while the model works on the address; the guarded pointer is
    // checked before any member is touched again.
    QPointer<PortalAnbindung> selbst(this);
    const std::string adresse = co_await modell_.portalAdresse(std::move(pfad));
    if (!selbst) co_return;
    QJsonObject antwort = art(PortalArt::adresse);
    antwort[feld(PortalFeld::nr)] = nummer;
    antwort[feld(PortalFeld::url)] = alsText(adresse);
    leitung_.senden(antwort);
}

void PortalAnbindung::zeigen() {
    leitung_.senden(art(PortalArt::zeigen));
}

void PortalAnbindung::sitzungBeenden() {
    leitung_.senden(art(PortalArt::sitzungBeenden));
}

void PortalAnbindung::bildSchreiben(const std::string& praefix) {
    QJsonObject bild = art(PortalArt::bild);
    bild[feld(PortalFeld::praefix)] = alsText(praefix);
    leitung_.senden(bild);
}

}  // namespace quendira
