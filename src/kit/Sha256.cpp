/*
 * Wraps OpenSSL's digest context for SHA-256: the constructor starts it, `dazu` feeds it, and
 * `ende` reads the result and frees it. A null `kontext_` marks an object that is finished or
 * moved from, and both methods then throw. The one-shot helpers run the same three steps on a
 * temporary object.
 */
#include "kit/Sha256.h"

#include <openssl/evp.h>

namespace quendira {

namespace {

// OpenSSL's digest calls used here return 1 on success, so anything else counts as a refusal.
void pruefe(int ergebnis, const char* schritt) {
    if (ergebnis != 1) throw Sha256Fehler(std::string("SHA-256: ") + schritt + " fehlgeschlagen");
}

}  // namespace

void Sha256::Freigabe::operator()(evp_md_ctx_st* kontext) const {
    EVP_MD_CTX_free(kontext);
}

Sha256::Sha256() : kontext_(EVP_MD_CTX_new()) {
    if (!kontext_) throw Sha256Fehler("SHA-256: kein Kontext");
    pruefe(EVP_DigestInit_ex(kontext_.get(), EVP_sha256(), nullptr), "EVP_DigestInit_ex");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::dazu(std::span<const std::uint8_t> daten) {
    if (!kontext_) throw Sha256Fehler("SHA-256: nach dem Ende nichts mehr dazu");
    pruefe(EVP_DigestUpdate(kontext_.get(), daten.data(), daten.size()), "EVP_DigestUpdate");
}

void Sha256::dazu(std::string_view text) {
    dazu(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Sha256::Wert Sha256::ende() {
    if (!kontext_) throw Sha256Fehler("SHA-256: schon beendet");
    Wert wert{};
    unsigned int laenge = 0;
    pruefe(EVP_DigestFinal_ex(kontext_.get(), wert.data(), &laenge), "EVP_DigestFinal_ex");
    // Freed before the length check, so the object is finished even when that check throws.
    kontext_.reset();
    if (laenge != wert.size()) throw Sha256Fehler("SHA-256: Ergebnis hat die falsche Länge");
    return wert;
}

Sha256::Wert Sha256::von(std::span<const std::uint8_t> daten) {
    Sha256 summe;
    summe.dazu(daten);
    return summe.ende();
}

std::string Sha256::hexVon(std::span<const std::uint8_t> daten) {
    return hex(von(daten));
}

std::string Sha256::hex(const Wert& wert) {
    static constexpr char ziffern[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * wert.size());
    for (std::uint8_t b : wert) {
        // High half first: 0xA7 gives 'a', then '7'.
        text += ziffern[b >> 4];
        text += ziffern[b & 0x0F];
    }
    return text;
}

}  // namespace quendira
