/*
 * Asks the running services themselves instead of reading settings. The microphone check lists the
 * sound server's sources over a short-lived PulseAudio connection and runs it until the callback
 * has marked the end of the list. The notification check is a single blocking D-Bus call. No
 * connection, an error or a timeout all come out as false.
 */
#include "platform/RechteAbfrage.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <pulse/pulseaudio.h>

#include "platform/PulseAbfrage.h"

namespace quendira::RechteAbfrage {

namespace {

struct Abfrage {
    bool fertig = false;
    bool mikrofon = false;
};

void quelle(pa_context*, const pa_source_info* info, int ende, void* daten) {
    auto* abfrage = static_cast<Abfrage*>(daten);
    // Nonzero at the end of the list and also on an error; info holds no source then.
    if (ende != 0) {
        abfrage->fertig = true;
        return;
    }
    if (info && info->monitor_of_sink == PA_INVALID_INDEX) abfrage->mikrofon = true;
}

}  // namespace

bool mikrofonDa(const std::optional<std::string>& server, std::chrono::milliseconds frist) {
    Abfrage abfrage;  // outlives the connection, whose end may still touch it
    PulseAbfrage pulse(server, "Quendira Rechte", frist);
    if (!pulse.bereit()) return false;
    pa_operation* op = pa_context_get_source_info_list(pulse.kontext(), quelle, &abfrage);
    if (!op) return false;
    // This only drops our reference; the request goes on and still calls quelle.
    pa_operation_unref(op);
    return pulse.laufen([&] { return abfrage.fertig; }) && abfrage.mikrofon;
}

bool mitteilungenDa(std::chrono::milliseconds frist) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QDBusMessage ruf =
        QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", "GetServerInformation");
    const QDBusMessage antwort = bus.call(ruf, QDBus::Block, static_cast<int>(frist.count()));
    return antwort.type() == QDBusMessage::ReplyMessage;
}

}  // namespace quendira::RechteAbfrage
