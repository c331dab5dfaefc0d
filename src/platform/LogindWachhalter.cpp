/*
 * Asks logind for an inhibitor over D-Bus and stores the returned descriptor, whose open state is
 * the hold. halten returns nothing on success and an error text on refusal; freigeben, also run by
 * the destructor, closes the descriptor. One mutex guards it in both.
 */
#include "platform/LogindWachhalter.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>

namespace quendira {

namespace {

constexpr int kWarteMs = 5000;

}  // namespace

LogindWachhalter::LogindWachhalter(std::string dienst) : dienst_(std::move(dienst)) {}

LogindWachhalter::~LogindWachhalter() {
    freigeben();
}

std::optional<std::string> LogindWachhalter::halten(const std::string& grund) {
    std::lock_guard lock(sperre_);
    // A second call while holding succeeds without asking again, so the first reason stays in
    // force.
    if (fd_.get() >= 0) return std::nullopt;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        const QString name = bus.lastError().name();
        return name.isEmpty() ? std::string("kein Systembus") : name.toStdString();
    }
    QDBusMessage anfrage =
        QDBusMessage::createMethodCall(QString::fromStdString(dienst_), "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "Inhibit");
    anfrage << QStringLiteral("idle:sleep") << QStringLiteral("Quendira") << QString::fromStdString(grund)
            << QStringLiteral("block");
    // Waits up to five seconds with the mutex held; a freigeben from another thread waits as long.
    const QDBusMessage antwort = bus.call(anfrage, QDBus::Block, kWarteMs);
    if (antwort.type() == QDBusMessage::ErrorMessage) return antwort.errorName().toStdString();
    const auto werte = antwort.arguments();
    if (werte.size() != 1 || !werte.front().canConvert<QDBusUnixFileDescriptor>()) {
        return std::string("org.freedesktop.DBus.Error.InvalidSignature");
    }
    // The duplicate is close-on-exec, so a program started later cannot keep the hold open, and
    // numbered 3 or higher, clear of the standard streams. An invalid descriptor or failed
    // duplication gives -1, reported below as a refusal.
    const auto halt = qdbus_cast<QDBusUnixFileDescriptor>(werte.front());
    // The message's copy closes with it; the hold lives on in our own copy.
    fd_ = Deskriptor(halt.isValid() ? ::fcntl(halt.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1);
    if (fd_.get() < 0) return std::string("org.freedesktop.DBus.Error.InvalidSignature");
    return std::nullopt;
}

void LogindWachhalter::freigeben() {
    std::lock_guard lock(sperre_);
    fd_.schliessen();
}

}  // namespace quendira
