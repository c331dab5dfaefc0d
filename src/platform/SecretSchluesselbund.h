#pragma once

#include <mutex>
#include <string>

#include "kit/Schluesselbund.h"

namespace quendira {

// The keychain on the desktop's Secret Service (gnome-keyring, KWallet) through libsecret: binary
// secrets in the default collection, found by the attributes "service" (the program's service
// name) and "account". libsecret reports a locked collection as a plain miss, so `vorhanden`
// searches without unlocking and also sees locked items.
class SecretSchluesselbund : public Schluesselbund {
public:
    explicit SecretSchluesselbund(std::string dienst = Schluesselbund::dienst());

    std::optional<Daten> lies(const std::string& konto) override;
    bool vorhanden(const std::string& konto) override;
    bool schreibe(const std::string& konto, const Daten& wert) override;
    void loesche(const std::string& konto) override;
    // No service on the session bus (none installed or running), no default collection, or a
    // locked one.
    std::optional<std::string> woranEsFehlt() override;

private:
    std::string dienst_;
    std::mutex mutex_;  // one call at a time: libsecret's sync calls spin a main context each
};

}  // namespace quendira
