/*
 * Keeps accounts in a map and lets two switches decide which calls fail: lies and vorhanden throw,
 * while schreibe returns false and leaves the map as it was.
 */
#include "gemeinsam/MerkSchluesselbund.h"

#include "kit/Protokoll.h"

namespace quendira::test {

std::optional<Daten> MerkSchluesselbund::lies(const std::string& konto) {
    if (unerreichbar) throw SchluesselbundFehler("Schlüsselbund nicht erreichbar", 2);
    auto it = eintraege.find(konto);
    if (it == eintraege.end()) return std::nullopt;
    return it->second;
}

bool MerkSchluesselbund::vorhanden(const std::string& konto) {
    if (unerreichbar) throw SchluesselbundFehler("Schlüsselbund nicht erreichbar", 2);
    return eintraege.contains(konto);
}

bool MerkSchluesselbund::schreibe(const std::string& konto, const Daten& wert) {
    if (schreibenScheitert || unerreichbar) {
        Protokoll::schreibe("Schlüsselbund: Schreiben von " + konto + " fehlgeschlagen (2)");
        return false;
    }
    eintraege[konto] = wert;
    return true;
}

void MerkSchluesselbund::loesche(const std::string& konto) {
    // Deleting ignores both switches, and an account that is not there is no error.
    eintraege.erase(konto);
}

std::optional<std::string> MerkSchluesselbund::text(const std::string& konto) const {
    // Looks past `unerreichbar`, so a test can check the content while lies throws.
    auto it = eintraege.find(konto);
    if (it == eintraege.end()) return std::nullopt;
    return alsText(it->second);
}

}  // namespace quendira::test
