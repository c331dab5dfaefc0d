#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "kit/Schluesselbund.h"

namespace quendira {

// The keychain on the desktop's Secret Service (gnome-keyring, KWallet) through libsecret: binary
// secrets in the default collection, found by the attributes "service" (the program's service
// name) and "account". libsecret reports a locked collection as a plain miss, so `vorhanden`
// searches without unlocking and also sees locked items.
//
// A service that does not answer (a hung daemon, a prompt nobody sees) fails a call after
// `frist` like a locked one. From then on every call fails at once, without waiting, until a
// check in the background finds the service answering again: the model calls the keychain on the
// main thread, which a hung keychain would otherwise hold for `frist` at every call.
class SecretSchluesselbund : public Schluesselbund {
public:
    explicit SecretSchluesselbund(std::string dienst = Schluesselbund::dienst(),
                                  std::chrono::milliseconds frist = std::chrono::seconds(5));
    ~SecretSchluesselbund() override;

    std::optional<Daten> lies(const std::string& konto) override;
    bool vorhanden(const std::string& konto) override;
    bool schreibe(const std::string& konto, const Daten& wert) override;
    void loesche(const std::string& konto) override;

private:
    // Runs `arbeit` with the service, bounded by `frist`; fails at once while the service is mute.
    template <typename Arbeit>
    auto rufen(const std::string& was, Arbeit&& arbeit);
    void verstummen(const std::string& was);
    void horchen(std::stop_token halt);

    std::string dienst_;
    std::chrono::milliseconds frist_;
    std::mutex mutex_;  // one call at a time: libsecret's sync calls spin a main context each
    std::atomic<bool> stumm_{false};
    std::mutex horchMutex_;
    std::condition_variable_any horchPause_;
    std::jthread horcher_;  // last: it ends before the rest goes
};

}  // namespace quendira
