#include "app/portal/PortalKanal.h"

#include "app/aussehen/Gestaltung.h"
#include "kit/Protokoll.h"

#include <QCoroSignal>
#include <QJsonDocument>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quendira {

namespace {

// No message comes near this; more without a line break is not one of ours.
constexpr qsizetype laengsteNachricht = 1 << 20;

QJsonObject art(const char* name) {
    return QJsonObject{{QStringLiteral("art"), QString::fromLatin1(name)}};
}

QString alsText(const std::string& wert) {
    return QString::fromStdString(wert);
}

}  // namespace

// ---- PortalLeitung ---------------------------------------------------------------------------

std::pair<int, int> PortalLeitung::paar() {
    int enden[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, enden) != 0) return {-1, -1};
    return {enden[0], enden[1]};
}

bool PortalLeitung::istEnde(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    int wert = 0;
    socklen_t laenge = sizeof wert;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &wert, &laenge) != 0 || wert != AF_UNIX) return false;
    laenge = sizeof wert;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &wert, &laenge) != 0 || wert != SOCK_STREAM) return false;
    sockaddr_un gegenueber{};
    laenge = sizeof gegenueber;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&gegenueber), &laenge) == 0;
}

PortalLeitung::PortalLeitung(int fd, QObject* eltern) : QObject(eltern) {
    connect(&sockel_, &QLocalSocket::readyRead, this, &PortalLeitung::lesen);
    connect(&sockel_, &QLocalSocket::disconnected, this, &PortalLeitung::getrennt);
    if (fd < 0 || !sockel_.setSocketDescriptor(fd)) {
        if (fd >= 0) ::close(fd);
        Protokoll::schreibe("Portal: Kanal nicht nutzbar");
    }
}

PortalLeitung::~PortalLeitung() {
    // The socket reports its end while it is destroyed; the line is a member of its owner, whose
    // other members are gone by then, so no word of it may reach the owner.
    QObject::disconnect(&sockel_, nullptr, this, nullptr);
}

void PortalLeitung::senden(const QJsonObject& nachricht) {
    if (!offen()) return;
    sockel_.write(QJsonDocument(nachricht).toJson(QJsonDocument::Compact) + '\n');
}

void PortalLeitung::leeren(int ms) {
    if (offen()) sockel_.waitForBytesWritten(ms);
}

void PortalLeitung::schliessen() {
    sockel_.disconnectFromServer();
}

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
    puffer_.remove(0, anfang);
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
    connect(&leitung_, &PortalLeitung::getrennt, this, [this] {
        // What still waits for an address gets none; the process is about to end.
        for (auto& [nummer, antwort] : std::exchange(offen_, {}))
            if (antwort) emit antwort->da(QString());
        emit getrennt();
    });
}

void PortalQuelle::empfangen(const QJsonObject& nachricht) {
    const QString was = nachricht.value("art").toString();
    if (was == "stand") {
        standUebernehmen(nachricht);
    } else if (was == "adresse") {
        const auto it = offen_.find(nachricht.value("nr").toInteger());
        if (it == offen_.end()) return;
        const QPointer<PortalAntwort> antwort = it->second;
        offen_.erase(it);
        if (antwort) emit antwort->da(nachricht.value("url").toString());
    } else if (was == "zeigen") {
        emit zeigenGewuenscht();
    } else if (was == "sitzungBeenden") {
        emit sitzungBeendenGewuenscht();
    } else if (was == "bild") {
        emit bildGewuenscht(nachricht.value("praefix").toString());
    }
}

void PortalQuelle::standUebernehmen(const QJsonObject& stand) {
    const QJsonObject ziel = stand.value("ziel").toObject();
    const PortalZiel neuesZiel{ziel.value("pfad").toString("/").toStdString(),
                               ziel.value("id").toString().toStdString()};
    const int zahl = stand.value("zustand").toInt();
    const auto zustand = zahl == static_cast<int>(AufnahmeZustand::laeuft)     ? AufnahmeZustand::laeuft
                         : zahl == static_cast<int>(AufnahmeZustand::pausiert) ? AufnahmeZustand::pausiert
                                                                               : AufnahmeZustand::ruhe;
    const double laufzeit = stand.value("laufzeit").toDouble();
    const bool angemeldet = stand.value("angemeldet").toBool();
    const bool erstes = !std::exchange(bereit_, true);
    // Before the first state the window does not exist yet; it reads all of it when it is made.
    const bool zielNeu = std::exchange(ziel_, neuesZiel) != neuesZiel;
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

QCoro::Task<std::string> PortalQuelle::adresse(std::string pfad) {
    if (!leitung_.offen()) co_return std::string();
    const qint64 nummer = ++letzteNummer_;
    auto* antwort = new PortalAntwort(this);
    offen_[nummer] = antwort;
    QJsonObject anfrage = art("adresse");
    anfrage["nr"] = nummer;
    anfrage["pfad"] = alsText(pfad);
    leitung_.senden(anfrage);
    const QString adresse = co_await qCoro(antwort, &PortalAntwort::da);
    antwort->deleteLater();
    co_return adresse.toStdString();
}

void PortalQuelle::aufnahmeAnfragen() {
    leitung_.senden(art("aufnehmen"));
}

void PortalQuelle::fensterWuenschen(FensterId id) {
    QJsonObject wunsch = art("fenster");
    const std::string_view name = fensterName(id);
    wunsch["id"] = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    leitung_.senden(wunsch);
}

void PortalQuelle::imBrowser(const std::string& adresse) {
    QJsonObject wunsch = art("browser");
    wunsch["url"] = alsText(adresse);
    leitung_.senden(wunsch);
}

void PortalQuelle::gezeigt() {
    leitung_.senden(art("gezeigt"));
}

void PortalQuelle::zu() {
    leitung_.senden(art("zu"));
}

void PortalQuelle::sitzungBeendet() {
    leitung_.senden(art("sitzungBeendet"));
}

// ---- PortalAnbindung (the program) -----------------------------------------------------------

PortalAnbindung::PortalAnbindung(AppModell& modell, int fd, QObject* eltern)
    : QObject(eltern), modell_(modell), leitung_(fd) {
    connect(&leitung_, &PortalLeitung::empfangen, this, &PortalAnbindung::empfangen);
    connect(&leitung_, &PortalLeitung::getrennt, this, &PortalAnbindung::getrennt);
    connect(&modell_, &AppModell::geaendert, this, [this](AppModell::Feld feld) {
        using F = AppModell::Feld;
        // Ten times a second while recording; the window's button shows whole seconds.
        if (feld == F::laufzeit && laufzeit(modell_.laufzeit()) == gezeigteLaufzeit_) return;
        if (feld == F::portalZiel || feld == F::zustand || feld == F::token || feld == F::laufzeit)
            standSenden();
    });
    standSenden();
}

void PortalAnbindung::standSenden() {
    gezeigteLaufzeit_ = laufzeit(modell_.laufzeit());
    QJsonObject stand = art("stand");
    stand["ziel"] =
        QJsonObject{{"pfad", alsText(modell_.portalZiel().pfad)}, {"id", alsText(modell_.portalZiel().id)}};
    stand["zustand"] = static_cast<int>(modell_.zustand());
    stand["laufzeit"] = modell_.laufzeit();
    stand["angemeldet"] = modell_.token().has_value();
    leitung_.senden(stand);
}

void PortalAnbindung::empfangen(const QJsonObject& nachricht) {
    const QString was = nachricht.value("art").toString();
    if (was == "adresse") {
        adresseSenden(nachricht.value("nr").toInteger(), nachricht.value("pfad").toString().toStdString());
    } else if (was == "aufnehmen") {
        modell_.aufnahmeAnfragen();
    } else if (was == "fenster") {
        const auto id = fensterAusName(nachricht.value("id").toString().toStdString());
        // The portal asks for the program's other windows; itself it opens by its own means.
        if (id && *id != FensterId::portal) modell_.setzeFensterWunsch(*id);
    } else if (was == "browser") {
        modell_.imBrowser(nachricht.value("url").toString().toStdString());
    } else if (was == "gezeigt") {
        emit gezeigt();
    } else if (was == "zu") {
        emit zu();
    } else if (was == "sitzungBeendet") {
        emit sitzungBeendet();
    }
}

QCoro::Task<> PortalAnbindung::adresseSenden(qint64 nummer, std::string pfad) {
    QPointer<PortalAnbindung> selbst(this);
    const std::string adresse = co_await modell_.portalAdresse(std::move(pfad));
    if (!selbst) co_return;
    QJsonObject antwort = art("adresse");
    antwort["nr"] = nummer;
    antwort["url"] = alsText(adresse);
    leitung_.senden(antwort);
}

void PortalAnbindung::zeigen() {
    leitung_.senden(art("zeigen"));
}

void PortalAnbindung::sitzungBeenden() {
    leitung_.senden(art("sitzungBeenden"));
}

void PortalAnbindung::bildSchreiben(const std::string& praefix) {
    QJsonObject bild = art("bild");
    bild["praefix"] = alsText(praefix);
    leitung_.senden(bild);
}

}  // namespace quendira
