#pragma once

// The desktop's notification service for the notification tests (DesktopHinweis*Test.cpp): a
// private bus, a fake service on it that remembers every call, and a wait until what one
// connection sent has reached the other.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

// A namespace of their own: the model tests' `test::FakeDienst` is the fake web service.
namespace quendira::test::mitteilung {

// A bus of the test's own: the notification name is free there and nothing is started on demand.
class EigenerBus {
public:
    EigenerBus() {
        const QString konfig = ordner.filePath("bus.conf");
        QFile datei(konfig);
        datei.open(QIODevice::WriteOnly);
        datei.write(
            QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                           "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                           "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>")
                .arg(ordner.path())
                .toUtf8());
        datei.close();
        daemon.start("dbus-daemon", {"--config-file=" + konfig, "--nofork", "--print-address=1"});
        daemon.waitForStarted();
        while (adresse.isEmpty() && daemon.waitForReadyRead(5000))
            adresse = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~EigenerBus() {
        daemon.terminate();
        daemon.waitForFinished(3000);
    }
    // Qt keeps connections by name for the whole process: a name used once would hand back the
    // connection to an earlier test's bus, so every connection gets a name of its own.
    QDBusConnection verbinden(const QString& name) {
        static int nummer = 0;
        return QDBusConnection::connectToBus(adresse, name + '-' + QString::number(++nummer));
    }

    QTemporaryDir ordner;
    QProcess daemon;
    QString adresse;
};

// The notification service as the desktop offers it, remembering every call.
struct Notify {
    uint ersetzt;
    QString titel;
    QString text;
    QStringList aktionen;
    uint id;
    QVariantMap hinweise;
    int ablauf;  // expire_timeout
};

class FakeDienst : public QDBusVirtualObject {
public:
    explicit FakeDienst(bool mitAktionen) : mitAktionen_(mitAktionen) {}

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& nachricht, const QDBusConnection& verbindung) override {
        const QString name = nachricht.member();
        const auto a = nachricht.arguments();
        if (name == "Notify") {
            uint id = a.value(1).toUInt();
            if (id == 0) id = ++letzte;
            notifies.push_back({a.value(1).toUInt(), a.value(3).toString(), a.value(4).toString(),
                                a.value(5).toStringList(), id, qdbus_cast<QVariantMap>(a.value(6)),
                                a.value(7).toInt()});
            verbindung.send(nachricht.createReply(QVariant::fromValue(id)));
        } else if (name == "CloseNotification") {
            geschlossen.push_back(a.value(0).toUInt());
            verbindung.send(nachricht.createReply());
        } else if (name == "GetCapabilities") {
            QStringList faehig{"body"};
            if (mitAktionen_) faehig << "actions";
            faehig << zusatz;
            verbindung.send(nachricht.createReply(faehig));
        } else {
            return false;
        }
        return true;
    }

    std::vector<Notify> notifies;
    std::vector<uint> geschlossen;
    uint letzte = 100;
    QStringList zusatz;  // further capabilities it announces ("body-markup", ...)

private:
    bool mitAktionen_;
};

// The bus keeps the order of the messages between two connections, and a connection answers a
// ping only after it has handed on what came before it: once a ping sent on `von` is answered,
// everything `von` sent earlier has reached `zu` and waits in this thread's queue, which runs
// next. A fixed wait instead would be too short on a busy machine.
inline void zugestellt(const QDBusConnection& von, const QDBusConnection& zu) {
    const QDBusPendingCall antwort = von.asyncCall(
        QDBusMessage::createMethodCall(zu.baseService(), QStringLiteral("/"),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return antwort.isFinished(); }, 30000)) << "no answer to a ping";
    ASSERT_FALSE(antwort.isError()) << antwort.error().message().toStdString();
    QCoreApplication::processEvents();
}

}  // namespace quendira::test::mitteilung
