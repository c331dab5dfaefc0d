#include "platform/RechteAbfrage.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <pulse/pulseaudio.h>

#include <memory>

namespace quendira::RechteAbfrage {

namespace {

struct Abfrage {
    bool fertig = false;
    bool mikrofon = false;
};

void quelle(pa_context*, const pa_source_info* info, int ende, void* daten) {
    auto* abfrage = static_cast<Abfrage*>(daten);
    if (ende != 0) {
        abfrage->fertig = true;
        return;
    }
    if (info && info->monitor_of_sink == PA_INVALID_INDEX) abfrage->mikrofon = true;
}

}  // namespace

bool mikrofonDa(std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> schleife(pa_mainloop_new(), pa_mainloop_free);
    if (!schleife) return false;
    std::unique_ptr<pa_context, decltype(&pa_context_unref)> kontext(
        pa_context_new(pa_mainloop_get_api(schleife.get()), "Quendira Rechte"), pa_context_unref);
    if (!kontext || pa_context_connect(kontext.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;

    Abfrage abfrage;
    bool gefragt = false;
    while (!abfrage.fertig && std::chrono::steady_clock::now() < ende) {
        const pa_context_state_t zustand = pa_context_get_state(kontext.get());
        if (!PA_CONTEXT_IS_GOOD(zustand)) break;
        if (zustand == PA_CONTEXT_READY && !gefragt) {
            pa_operation* op = pa_context_get_source_info_list(kontext.get(), quelle, &abfrage);
            if (!op) break;
            pa_operation_unref(op);
            gefragt = true;
        }
        // Short steps, so that the deadline holds even when the server never answers.
        pa_mainloop_prepare(schleife.get(), 50'000);
        pa_mainloop_poll(schleife.get());
        pa_mainloop_dispatch(schleife.get());
    }
    pa_context_disconnect(kontext.get());
    return abfrage.fertig && abfrage.mikrofon;
}

bool mitteilungenDa(std::chrono::milliseconds frist) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QDBusMessage ruf = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
        "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "GetServerInformation");
    const QDBusMessage antwort = bus.call(ruf, QDBus::Block, static_cast<int>(frist.count()));
    return antwort.type() == QDBusMessage::ReplyMessage;
}

}  // namespace quendira::RechteAbfrage
