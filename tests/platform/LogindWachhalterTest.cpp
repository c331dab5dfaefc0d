// The hold against sleep, against a fake logind that the test puts on the private system bus.
#include "platform/LogindWachhalter.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <atomic>
#include <functional>
#include <thread>

#include "gemeinsam/QtAnwendung.h"

using namespace quendira;

namespace {

// Hands out the write end of a pipe as the hold and keeps the read end to see it released.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    int lesen = -1;
    int anfragen = 0;
    QStringList zuletzt;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& was, const QString& wer, const QString& warum,
                                    const QString& art) {
        ++anfragen;
        zuletzt = {was, wer, warum, art};
        int rohr[2];
        if (::pipe(rohr) != 0) return {};
        lesen = rohr[0];
        QDBusUnixFileDescriptor halt(rohr[1]);
        ::close(rohr[1]);
        return halt;
    }
};

// The call blocks, and the fake answers on this thread: run the call beside the event loop.
template <typename F>
auto nebenher(F&& f) {
    std::atomic<bool> fertig = false;
    decltype(f()) ergebnis;
    std::thread t([&] {
        ergebnis = f();
        fertig = true;
    });
    while (!fertig) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    t.join();
    return ergebnis;
}

bool freigegeben(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    char c;
    return ::read(fd, &c, 1) == 0;
}

QString eigenerName() {
    return QStringLiteral("org.freedesktop.login1.test%1").arg(::getpid());
}

}  // namespace

TEST(LogindWachhalter, HaeltUndGibtFrei) {
    qtAnwendung();
    auto bus = QDBusConnection::systemBus();
    ASSERT_TRUE(bus.isConnected()) << "kein privater Systembus (tests/mit-diensten.sh)";
    FakeLogind fake;
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/login1", &fake, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(eigenerName()));

    LogindWachhalter halter(eigenerName().toStdString());
    EXPECT_EQ(
        nebenher([&] { return halter.halten("Quendira transkribiert eine Aufnahme auf diesem Computer"); }),
        std::nullopt);
    EXPECT_EQ(fake.zuletzt,
              (QStringList{"idle:sleep", "Quendira",
                           "Quendira transkribiert eine Aufnahme auf diesem Computer", "block"}));
    // One hold at a time: a second request asks nothing.
    EXPECT_EQ(nebenher([&] { return halter.halten("noch einmal"); }), std::nullopt);
    EXPECT_EQ(fake.anfragen, 1);
    halter.freigeben();
    EXPECT_TRUE(freigegeben(fake.lesen));
    halter.freigeben();

    // Released with the object too.
    {
        LogindWachhalter zweiter(eigenerName().toStdString());
        EXPECT_EQ(nebenher([&] { return zweiter.halten("Quendira lädt Modelle für die Transkription"); }),
                  std::nullopt);
    }
    EXPECT_TRUE(freigegeben(fake.lesen));
    bus.unregisterService(eigenerName());
}

TEST(LogindWachhalter, OhneLogindNenntDenFehler) {
    qtAnwendung();
    LogindWachhalter halter((eigenerName() + ".fehlt").toStdString());
    EXPECT_EQ(nebenher([&] { return halter.halten("grund"); }),
              std::optional<std::string>("org.freedesktop.DBus.Error.ServiceUnknown"));
    halter.freigeben();
}

#include "LogindWachhalterTest.moc"
