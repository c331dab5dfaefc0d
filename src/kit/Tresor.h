#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kit/Daten.h"

namespace quendira {

class Schluesselbund;

class TresorFehler : public std::runtime_error {
public:
    enum class Fall {
        keinSchluessel,  // the buffer key could not be read or stored
        zuKurz,          // a box shorter than nonce and tag
        echtheit,        // wrong key, wrong associated data or a changed byte
        krypto,          // the cipher library refused
    };
    TresorFehler(Fall fall, const std::string& beschreibung)
        : std::runtime_error(beschreibung), fall_(fall) {}
    Fall fall() const { return fall_; }

private:
    Fall fall_;
};

// Seals everything the program keeps of a recording's content (chunks, side files, journal
// records) with AES-256-GCM under the one buffer key that lives in the keychain. A box is the
// 12-byte nonce, the ciphertext and the 16-byte tag; the associated data names what is sealed
// (e.g. "<id>/mic/7"), so a file moved to another name no longer opens. A small value: copy it.
class Tresor {
public:
    using Schluessel = std::array<std::uint8_t, 32>;
    static constexpr std::size_t zusatzLaenge = 28;  // nonce + tag

    // `wurzel` is the data root under which `legeAb` stores chunks; empty means Ablageort::wurzel().
    explicit Tresor(const Schluessel& schluessel, std::filesystem::path wurzel = {});

    // Reads the buffer key ("ablage-schluessel"), or makes and stores one when there is truly
    // none. Throws TresorFehler (keinSchluessel) when the keychain fails or holds the item locked,
    // so that a key that exists is never replaced and the stored chunks stay readable. Making a
    // key is serialised between the user's processes (a lock in Ablageort::sperrordner), and the
    // key returned is always the one read back from the keychain.
    static Tresor ausSchluesselbund(Schluesselbund& bund, std::filesystem::path wurzel = {});

    Daten verschluessele(const Daten& klar, std::string_view zusatz) const;
    Daten entschluessele(const Daten& box, std::string_view zusatz) const;  // throws TresorFehler
    // The bytes of a box that fails its check, as the key turns them (a damaged byte of the box
    // damages only the same byte of the plain data). Nothing vouches for them: only for a value
    // whose being wrong does no harm. Throws TresorFehler for a box too short.
    Daten entschluesseleUngeprueft(const Daten& box) const;

    // Seals one finished chunk and writes it atomically as "<spur>-<seq, 5 digits>.enc" in the
    // recording's folder (created when missing); returns the SHA-256 of the plain bytes in hex.
    // Throws DateiFehler or TresorFehler; no partial file is left.
    std::string legeAb(const std::string& aufnahme, const std::string& spur, std::int64_t seq,
                       const Daten& klar) const;

    static std::string stueckZusatz(std::string_view aufnahme, std::string_view spur, std::int64_t seq);
    static std::string stueckDateiname(std::string_view spur, std::int64_t seq);  // mic-00007.enc
    static std::string seitenZusatz(std::string_view aufnahme, std::string_view name);

    const std::filesystem::path& wurzel() const { return wurzel_; }
    const Schluessel& schluessel() const { return schluessel_; }

private:
    Schluessel schluessel_;
    std::filesystem::path wurzel_;
};

}  // namespace quendira
