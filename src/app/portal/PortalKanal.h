#pragma once

#include <QJsonObject>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <map>
#include <string>
#include <utility>

#include "app/modell/AppModell.h"
#include "app/modell/FensterId.h"

namespace quendira {

// The portal window runs in a process of its own (PortalProzess.h), so that the web engine, its
// renderer and its GPU process go when the window goes. The two processes talk over one private
// channel: a Unix socket pair made by the program and handed to the portal's process when it is
// started, so no one else can reach either end and neither needs to check its peer. On it go
// one-line JSON messages with a field "art": the model's state and the answers to address
// requests towards the window, the user's actions and the window's state back (the kinds and
// their fields in PortalNachricht.h).

// One end of the channel: whole messages in, whole messages out, in the order sent.
class PortalLeitung : public QObject {
    Q_OBJECT

public:
    // Two connected ends, both closed on exec; {-1, -1} when the system refuses.
    static std::pair<int, int> paar();

    // Whether `fd` can be an end of `paar()`: a connected Unix stream socket. A descriptor given
    // by hand (closed, /dev/null, a pipe) is none, and the portal's process ends instead of
    // waiting on it for ever.
    static bool istEnde(int fd);

    // Takes over `fd`, one end of `paar()`.
    explicit PortalLeitung(int fd, QObject* eltern = nullptr);
    ~PortalLeitung() override;

    void senden(const QJsonObject& nachricht);
    // Hands what was sent to the system, waiting at most `ms`; before the process ends.
    void leeren(int ms);
    void schliessen();
    bool offen() const { return sockel_.state() == QLocalSocket::ConnectedState; }

signals:
    void empfangen(const QJsonObject& nachricht);
    // The other end has gone (closed, or its process ended), or sent something that is no message.
    void getrennt();

private:
    void lesen();

    QLocalSocket sockel_;
    QByteArray puffer_;
};

// One address request of the window, waiting for its answer.
class PortalAntwort : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void da(const QString& adresse);
};

// The portal window's view of the program, in the portal's process: the model's state as the
// program last sent it, and the model's operations the window uses, carried out there.
class PortalQuelle : public QObject {
    Q_OBJECT

public:
    enum class Feld { ziel, zustand, laufzeit, angemeldet };

    explicit PortalQuelle(int fd, QObject* eltern = nullptr);

    // The program's state has arrived once.
    bool bereit() const { return bereit_; }
    const PortalZiel& ziel() const { return ziel_; }
    AufnahmeZustand zustand() const { return zustand_; }
    double laufzeit() const { return laufzeit_; }
    bool angemeldet() const { return angemeldet_; }

    // The model's address for a portal path (a hand-over address where it can); empty when the
    // program has gone meanwhile.
    QCoro::Task<std::string> adresse(std::string pfad);
    void aufnahmeAnfragen();
    void fensterWuenschen(FensterId id);
    void imBrowser(const std::string& adresse);

    // The window is on screen and in front, after a start or a request to show it.
    void gezeigt();
    // The window has gone; the process ends unless a download still runs or a new window is asked for.
    void zu();
    void sitzungBeendet();
    void leeren(int ms) { leitung_.leeren(ms); }

signals:
    void geaendert(PortalQuelle::Feld feld);
    void bereitGeworden();
    void zeigenGewuenscht();
    void sitzungBeendenGewuenscht();
    void bildGewuenscht(const QString& praefix);
    void getrennt();

private:
    void empfangen(const QJsonObject& nachricht);
    void standUebernehmen(const QJsonObject& stand);

    PortalLeitung leitung_;
    bool bereit_ = false;
    PortalZiel ziel_;
    AufnahmeZustand zustand_ = AufnahmeZustand::ruhe;
    double laufzeit_ = 0;
    bool angemeldet_ = false;
    qint64 letzteNummer_ = 0;
    std::map<qint64, QPointer<PortalAntwort>> offen_;  // address requests still waiting
};

// The program's end of the channel: sends the model's state whenever the window would show a
// change, answers its address requests and carries out what the user did in it.
class PortalAnbindung : public QObject {
    Q_OBJECT

public:
    PortalAnbindung(AppModell& modell, int fd, QObject* eltern = nullptr);

    void zeigen();
    void sitzungBeenden();
    void bildSchreiben(const std::string& praefix);
    void schliessen() { leitung_.schliessen(); }

signals:
    void gezeigt();
    void zu();
    void sitzungBeendet();
    void getrennt();

private:
    void empfangen(const QJsonObject& nachricht);
    void standSenden();
    QCoro::Task<> adresseSenden(qint64 nummer, std::string pfad);

    AppModell& modell_;
    PortalLeitung leitung_;
    std::string gezeigteLaufzeit_;  // the run time as the window's button shows it, last sent
};

}  // namespace quendira
