#include "app/Kindstart.h"

#include "kit/Protokoll.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quendira {

void nurStandardkanaele() {
    // Close-on-exec rather than closed: QProcess reports a failed exec through a pipe of its own
    // that must stay open until then.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11: each descriptor up to the limit.
    rlimit grenze{};
    const rlim_t bis = ::getrlimit(RLIMIT_NOFILE, &grenze) == 0 && grenze.rlim_cur != RLIM_INFINITY
                           ? grenze.rlim_cur
                           : 65536;
    for (rlim_t fd = 3; fd < bis; ++fd) {
        const int merkmale = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (merkmale >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, merkmale | FD_CLOEXEC);
    }
}

void nurStandardkanaele(QProcess& prozess, std::function<void()> danach) {
    prozess.setChildProcessModifier([danach = std::move(danach)] {
        nurStandardkanaele();
        if (danach) danach();
    });
}

bool losgeloestStarten(const QString& programm, const QStringList& argumente) {
    // QProcess::startDetached runs no child modifier. A QProcess that nobody waits for does the
    // same and goes once its program has ended; it has no parent, as a parent's end would end
    // the program it started.
    auto* prozess = new QProcess();
    prozess->setProgram(programm);
    prozess->setArguments(argumente);
    prozess->setStandardInputFile(QProcess::nullDevice());
    prozess->setStandardOutputFile(QProcess::nullDevice());
    prozess->setStandardErrorFile(QProcess::nullDevice());
    nurStandardkanaele(*prozess);
    QObject::connect(prozess, &QProcess::finished, prozess, &QObject::deleteLater);
    prozess->start();
    if (prozess->waitForStarted(5000)) return true;
    prozess->deleteLater();
    return false;
}

void desktopBrowser(const std::string& adresse, std::function<void(const std::string&)> misslungen,
                    const QString& oeffner) {
    auto* lauf = new QProcess();
    lauf->setProgram(oeffner);
    lauf->setArguments({QString::fromStdString(adresse)});
    lauf->setStandardOutputFile(QProcess::nullDevice());
    // The browser or file manager it starts stays long after; it gets none of our descriptors.
    nurStandardkanaele(*lauf);
    auto melden = std::make_shared<std::function<void(const std::string&)>>(std::move(misslungen));
    QObject::connect(lauf, &QProcess::errorOccurred, lauf,
                     [lauf, melden, oeffner](QProcess::ProcessError fehler) {
                         if (fehler != QProcess::FailedToStart) return;
                         if (*melden) (*melden)(oeffner.toStdString() + " fehlt");
                         lauf->deleteLater();
                     });
    QObject::connect(
        lauf, &QProcess::finished, lauf, [lauf, melden, oeffner](int code, QProcess::ExitStatus art) {
            if ((art != QProcess::NormalExit || code != 0) && *melden) {
                const QString fehler = QString::fromUtf8(lauf->readAllStandardError()).trimmed().left(200);
                (*melden)(oeffner.toStdString() + " endete mit " + std::to_string(code) +
                          (fehler.isEmpty() ? std::string() : ": " + fehler.toStdString()));
            }
            lauf->deleteLater();
        });
    lauf->start();
}

void imDateimanagerZeigen(const QString& pfad) {
    QDBusMessage ruf =
        QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems");
    ruf << QStringList{QUrl::fromLocalFile(pfad).toString()} << QString();
    auto* beobachter = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ruf));
    QObject::connect(beobachter, &QDBusPendingCallWatcher::finished, [pfad](QDBusPendingCallWatcher* w) {
        if (w->isError()) QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(pfad).absolutePath()));
        w->deleteLater();
    });
}

namespace {

class DesktopOeffner : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    void oeffnen(const QUrl& adresse) {
        desktopBrowser(adresse.toString(QUrl::FullyEncoded).toStdString(), [](const std::string& grund) {
            Protokoll::schreibe("Desktop: Adresse nicht geöffnet: " + grund);
        });
    }
};

}  // namespace

void desktopOeffnerEinrichten() {
    // Never destroyed: Qt asks that a handler outlive its registration, and the application
    // object would delete a child of its own first.
    static auto* oeffner = new DesktopOeffner();
    for (const char* schema : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(schema), oeffner, "oeffnen");
}

}  // namespace quendira

#include "Kindstart.moc"
