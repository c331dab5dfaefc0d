/*
 * Carries JSON objects over a stream socket, one per line, and keeps the portal process's copy of
 * the program's state. Bytes are collected until a line is complete, parsed and passed on as a
 * signal, which the receiving end sorts by the message's kind. State messages replace the stored
 * values and announce the differences; address answers are matched to waiting coroutines by
 * number. Input that breaks the framing closes the channel instead of being skipped.
 */
#include "app/portal/PortalKanal.h"

#include "app/portal/PortalFelder.h"
#include "kit/Deskriptor.h"
#include "kit/Protokoll.h"

#include <QCoroSignal>
#include <QJsonDocument>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quendira {

using namespace portalfelder;

namespace {

// No message comes near this; more without a line break is not one of ours.
constexpr qsizetype laengsteNachricht = 1 << 20;

}  // namespace

// ---- PortalLeitung ---------------------------------------------------------------------------

std::pair<int, int> PortalLeitung::paar() {
    int enden[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, enden) != 0) return {-1, -1};
    return {enden[0], enden[1]};
}

// Checks from cheap to specific: an open descriptor, a socket, of the Unix family, of stream type,
// and connected. The order matters for the error cases, as each later call presumes what the
// earlier one established.
bool PortalLeitung::istEnde(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    int wert = 0;
    socklen_t laenge = sizeof wert;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &wert, &laenge) != 0 || wert != AF_UNIX) return false;
    // getsockopt() writes the length back, so it is set again before each call.
    laenge = sizeof wert;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &wert, &laenge) != 0 || wert != SOCK_STREAM) return false;
    sockaddr_un gegenueber{};
    laenge = sizeof gegenueber;
    // The peer's address is not used; the call fails for a socket that has no peer, and that is
    // the answer wanted.
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&gegenueber), &laenge) == 0;
}

// The signals are connected before the descriptor is handed over, so nothing the socket reports
// from then on is missed.
PortalLeitung::PortalLeitung(int fd, QObject* eltern) : QObject(eltern) {
    connect(&sockel_, &QLocalSocket::readyRead, this, &PortalLeitung::lesen);
    connect(&sockel_, &QLocalSocket::disconnected, this, &PortalLeitung::getrennt);
    Deskriptor ende(fd);  // the socket takes it over; closed here when it cannot
    if (fd < 0 || !sockel_.setSocketDescriptor(fd))
        Protokoll::schreibe("Portal: Kanal nicht nutzbar");
    else
        ende.freigeben();
}

PortalLeitung::~PortalLeitung() {
    // The socket reports its end while it is destroyed; the line is a member of its owner, whose
    // other members are gone by then, so no word of it may reach the owner.
    QObject::disconnect(&sockel_, nullptr, this, nullptr);
}

// A message sent while the line is not connected is dropped without a report.
void PortalLeitung::senden(const QJsonObject& nachricht) {
    if (!offen()) return;
    // Compact JSON holds no raw line break, as those inside strings are escaped, so the added one
    // marks the end of the message unambiguously.
    sockel_.write(QJsonDocument(nachricht).toJson(QJsonDocument::Compact) + '\n');
}

void PortalLeitung::leeren(int ms) {
    if (offen()) sockel_.waitForBytesWritten(ms);
}

void PortalLeitung::schliessen() {
    sockel_.disconnectFromServer();
}

// A stream keeps no message borders, so one read may bring half a message or several. With
// {"a":1}, a line break and {"b" in the buffer, the break is at index 7: the first message is
// emitted, the start moves to 8, and the four bytes {"b" wait for the next read.
void PortalLeitung::lesen() {
    puffer_ += sockel_.readAll();
    qsizetype anfang = 0;
    for (qsizetype ende; (ende = puffer_.indexOf('\n', anfang)) >= 0; anfang = ende + 1) {
        const QJsonDocument dokument = QJsonDocument::fromJson(puffer_.mid(anfang, ende - anfang));
        if (!dokument.isObject()) {
            Protokoll::schreibe("Portal: unlesbare Nachricht auf dem Kanal, Kanal geschlossen");
            puffer_.clear();
            sockel_.abort();
            emit getrennt();
            return;
        }
        emit empfangen(dokument.object());
    }
    // Removed once after the loop, so that a batch of messages does not shift the buffer for each
    // of them.
    puffer_.remove(0, anfang);
    // Complete lines are gone by now, so the limit of 1048576 bytes applies to the unfinished rest
    // alone.
    if (puffer_.size() > laengsteNachricht) {
        Protokoll::schreibe("Portal: zu lange Nachricht auf dem Kanal, Kanal geschlossen");
        puffer_.clear();
        sockel_.abort();
        emit getrennt();
    }
}

// ---- PortalQuelle (the portal's process) -----------------------------------------------------

PortalQuelle::PortalQuelle(int fd, QObject* eltern) : QObject(eltern), leitung_(fd) {
    connect(&leitung_, &PortalLeitung::empfangen, this, &PortalQuelle::empfangen);
    // The map is emptied before the first signal, because a coroutine woken by it may ask for
    // another address and change the map during the loop.
    connect(&leitung_, &PortalLeitung::getrennt, this, [this] {
        // What still waits for an address gets none; the process is about to end.
        for (auto& [nummer, antwort] : std::exchange(offen_, {}))
            if (antwort) emit antwort->da(QString());
        emit getrennt();
    });
}

void PortalQuelle::empfangen(const QJsonObject& nachricht) {
    const auto was = artVon(nachricht);
    if (was == PortalArt::stand) {
        standUebernehmen(nachricht);
    } else if (was == PortalArt::adresse) {
        // An answer whose number is not waiting is ignored.
        const auto it = offen_.find(wert(nachricht, PortalFeld::nr).toInteger());
        if (it == offen_.end()) return;
        // The entry is taken out before the signal for the same reason: the woken coroutine may
        // add new requests. The pointer is empty if the waiting object has been destroyed.
        const QPointer<PortalAntwort> antwort = it->second;
        offen_.erase(it);
        if (antwort) emit antwort->da(wert(nachricht, PortalFeld::url).toString());
    } else if (was == PortalArt::zeigen) {
        emit zeigenGewuenscht();
    } else if (was == PortalArt::sitzungBeenden) {
        emit sitzungBeendenGewuenscht();
    } else if (was == PortalArt::bild) {
        emit bildGewuenscht(wert(nachricht, PortalFeld::praefix).toString());
    }
}

// Missing or wrongly typed fields fall back to defaults: path "/", empty id, idle, run time 0, not
// signed in.
void PortalQuelle::standUebernehmen(const QJsonObject& stand) {
    const QJsonObject ziel = wert(stand, PortalFeld::ziel).toObject();
    const PortalZiel neuesZiel{wert(ziel, PortalFeld::pfad).toString("/").toStdString(),
                               wert(ziel, PortalFeld::id).toString().toStdString()};
    const int zahl = wert(stand, PortalFeld::zustand).toInt();
    // Comparing with the known values avoids casting an arbitrary number to the enum.
    const auto zustand = zahl == static_cast<int>(AufnahmeZustand::laeuft)     ? AufnahmeZustand::laeuft
                         : zahl == static_cast<int>(AufnahmeZustand::pausiert) ? AufnahmeZustand::pausiert
                                                                               : AufnahmeZustand::ruhe;
    const double laufzeit = wert(stand, PortalFeld::laufzeit).toDouble();
    const bool angemeldet = wert(stand, PortalFeld::angemeldet).toBool();
    const bool erstes = !std::exchange(bereit_, true);
    // Before the first state the window does not exist yet; it reads all of it when it is made.
    const bool zielNeu = std::exchange(ziel_, neuesZiel) != neuesZiel;
    // All fields are replaced before any signal goes out, so a slot for one change already reads
    // the others from the same message.
    const bool zustandNeu = std::exchange(zustand_, zustand) != zustand;
    const bool laufzeitNeu = std::exchange(laufzeit_, laufzeit) != laufzeit;
    const bool angemeldetNeu = std::exchange(angemeldet_, angemeldet) != angemeldet;
    if (erstes) {
        emit bereitGeworden();
        return;
    }
    if (zielNeu) emit geaendert(Feld::ziel);
    if (zustandNeu) emit geaendert(Feld::zustand);
    if (angemeldetNeu) emit geaendert(Feld::angemeldet);
    if (laufzeitNeu) emit geaendert(Feld::laufzeit);
}

// Registers the request under a fresh number, sends it and sleeps until the answer or the end of
// the channel wakes it. Numbers start at 1 and are not reused, so a late answer cannot reach a
// newer request.
QCoro::Task<std::string> PortalQuelle::adresse(std::string pfad) {
    if (!leitung_.offen()) co_return std::string();
    const qint64 nummer = ++letzteNummer_;
    auto* antwort = new PortalAntwort(this);
    offen_[nummer] = antwort;
    QJsonObject anfrage = art(PortalArt::adresse);
    anfrage[feld(PortalFeld::nr)] = nummer;
    anfrage[feld(PortalFeld::pfad)] = alsText(pfad);
    leitung_.senden(anfrage);
    const QString adresse = co_await qCoro(antwort, &PortalAntwort::da);
    // Deleted later and not at once, since the coroutine can be resumed from within this object's
    // own signal.
    antwort->deleteLater();
    co_return adresse.toStdString();
}

// Like the other requests below, this changes nothing here: an effect on the recording shows only
// when the program sends its next state.
void PortalQuelle::aufnahmeAnfragen() {
    leitung_.senden(art(PortalArt::aufnehmen));
}

void PortalQuelle::fensterWuenschen(FensterId id) {
    QJsonObject wunsch = art(PortalArt::fenster);
    const std::string_view name = fensterName(id);
    wunsch[feld(PortalFeld::id)] = alsText(name);
    leitung_.senden(wunsch);
}

void PortalQuelle::imBrowser(const std::string& adresse) {
    QJsonObject wunsch = art(PortalArt::browser);
    wunsch[feld(PortalFeld::url)] = alsText(adresse);
    leitung_.senden(wunsch);
}

void PortalQuelle::gezeigt() {
    leitung_.senden(art(PortalArt::gezeigt));
}

void PortalQuelle::zu() {
    leitung_.senden(art(PortalArt::zu));
}

void PortalQuelle::sitzungBeendet() {
    leitung_.senden(art(PortalArt::sitzungBeendet));
}

}  // namespace quendira
