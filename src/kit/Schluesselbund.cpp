/*
 * Turns a failed keychain read into a log line and an absent result, and takes the service name
 * from the environment.
 */
#include "kit/Schluesselbund.h"

#include <cstdlib>

#include "kit/Protokoll.h"

namespace quendira {

std::optional<Daten> Schluesselbund::liesOderNichts(const std::string& konto) {
    try {
        // Only SchluesselbundFehler is turned into an absent value; other exceptions reach the
        // caller.
        return lies(konto);
    } catch (const SchluesselbundFehler& fehler) {
        Protokoll::schreibe("Schlüsselbund: Lesen von " + konto + " fehlgeschlagen (" +
                            std::to_string(fehler.status()) + "): " + fehler.what());
        return std::nullopt;
    }
}

const std::string& Schluesselbund::dienst() {
    static const std::string name = [] {
        const char* wert = std::getenv("QUENDIRA_SCHLUESSELBUND");
        return std::string(wert ? wert : "com.lorvanth.quendira");
    }();
    return name;
}

}  // namespace quendira
