#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "kit/Daten.h"

namespace quendira {

// The keychain failed in a way other than "no such item": no service, no bus, a refused call.
class SchluesselbundFehler : public std::runtime_error {
public:
    SchluesselbundFehler(const std::string& beschreibung, int status)
        : std::runtime_error(beschreibung), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// The program's only access to the keychain: secrets under the program's service name, one per
// account name ("ablage-schluessel" for the buffer key, "token <server>|<user>" for access tokens).
// The desktop's implementation is platform/SecretSchluesselbund (Secret Service); tests may use
// any other, such as tests/gemeinsam/MerkSchluesselbund.
class Schluesselbund {
public:
    virtual ~Schluesselbund() = default;

    // The secret, or absent when there is no such item. Any failure of the service throws
    // SchluesselbundFehler: a locked collection or a service that is not reachable must not look
    // like a missing item, or the caller would make a new secret over the old one.
    virtual std::optional<Daten> lies(const std::string& konto) = 0;

    // Whether an item of that account exists at all, locked or not. Throws like `lies`.
    virtual bool vorhanden(const std::string& konto) = 0;

    // Stores the secret, replacing an item of the same account in one step. A failure is logged
    // ("Schlüsselbund: Schreiben von <konto> fehlgeschlagen (<status>)") and gives false.
    virtual bool schreibe(const std::string& konto, const Daten& wert) = 0;

    // Deletes the item; a missing item is no error, and failures are not reported.
    virtual void loesche(const std::string& konto) = 0;

    // After a failed call: what is missing for the keychain to keep secrets and how the user gets
    // it, as a German sentence, asked of the keychain itself; absent when it finds nothing to name.
    virtual std::optional<std::string> woranEsFehlt() { return std::nullopt; }

    // For callers to whom a failure means the same as a missing item (access tokens): the
    // failure gets a log line and reads as absent.
    std::optional<Daten> liesOderNichts(const std::string& konto);

    // The service name of every item: `QUENDIRA_SCHLUESSELBUND` when it is set, also when empty,
    // else "com.lorvanth.quendira". Resolved once per process.
    static const std::string& dienst();
};

}  // namespace quendira
