#include "kit/Tresor.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "kit/Ablageort.h"
#include "kit/Datei.h"
#include "kit/Deskriptor.h"
#include "kit/Protokoll.h"
#include "kit/Schluesselbund.h"
#include "kit/Sha256.h"

namespace quendira {

namespace {

constexpr const char* kontoPuffer = "ablage-schluessel";
constexpr int nonceLaenge = 12;
constexpr int tagLaenge = 16;
constexpr const char* nichtAbgelegt = "Schlüssel für den Puffer ließ sich nicht im Schlüsselbund ablegen";

using Kontext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Kontext neuerKontext() {
    Kontext k(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!k) throw TresorFehler(TresorFehler::Fall::krypto, "Verschlüsselung ließ sich nicht vorbereiten");
    return k;
}

void pruefe(int ergebnis, const char* schritt) {
    if (ergebnis != 1)
        throw TresorFehler(TresorFehler::Fall::krypto, fmt::format("{} fehlgeschlagen", schritt));
}

// Two first starts at the same moment would each make a key and store it under the one item; the
// last write wins and the chunks the other process sealed could never be opened again. Making the
// key is therefore serialised between all processes of the user (whatever their data roots) by an
// exclusive lock on a file in the user's private lock folder; the kernel drops it with the process.
class Schluesselsperre {
public:
    Schluesselsperre() {
        const auto ordner = Ablageort::sperrordner();
        if (auto grund = Ablageort::ungeeignet(ordner, "Der Sperrordner"))
            throw TresorFehler(TresorFehler::Fall::keinSchluessel, *grund);
        const auto datei = ordner / "pufferschluessel.sperre";
        fd_ = Deskriptor(::open(datei.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        int rc = fd_.get() < 0 ? -1 : 0;
        if (fd_.get() >= 0) {
            do rc = ::flock(fd_.get(), LOCK_EX);
            while (rc != 0 && errno == EINTR);
        }
        if (rc != 0) {
            const DateiFehler fehler("Sperren", datei, errno);
            throw TresorFehler(TresorFehler::Fall::keinSchluessel,
                               fmt::format("Schlüssel für den Puffer: {}", fehler.what()));
        }
    }

private:
    Deskriptor fd_;
};

// The key the keychain holds; none when there is no item or one of another length (no key at
// all, replaced by the caller). Throws when the item is there but locked, or the keychain fails,
// so that a key that exists is never replaced and the stored chunks stay readable.
std::optional<Tresor::Schluessel> gespeicherterSchluessel(Schluesselbund& bund) {
    const auto alsSchluessel = [](const Daten& gelesen) -> std::optional<Tresor::Schluessel> {
        if (gelesen.size() != std::tuple_size_v<Tresor::Schluessel>) return std::nullopt;
        Tresor::Schluessel s;
        std::copy(gelesen.begin(), gelesen.end(), s.begin());
        return s;
    };
    try {
        if (auto gelesen = bund.lies(kontoPuffer)) return alsSchluessel(*gelesen);
        if (!bund.vorhanden(kontoPuffer)) return std::nullopt;
        // An item that reads as missing but is found is locked, or another start stored it
        // between the read and the search: only a second read tells them apart.
        if (auto gelesen = bund.lies(kontoPuffer)) return alsSchluessel(*gelesen);
        throw TresorFehler(TresorFehler::Fall::keinSchluessel,
                           "Schlüssel für den Puffer ist im Schlüsselbund gesperrt");
    } catch (const SchluesselbundFehler& fehler) {
        throw TresorFehler(TresorFehler::Fall::keinSchluessel,
                           fmt::format("Schlüssel für den Puffer ließ sich nicht lesen: {}", fehler.what()));
    }
}

}  // namespace

Tresor::Tresor(const Schluessel& schluessel, std::filesystem::path wurzel)
    : schluessel_(schluessel), wurzel_(std::move(wurzel)) {
    if (!wurzel_.empty()) Ablageort::festhalten(wurzel_);
}

Tresor Tresor::ausSchluesselbund(Schluesselbund& bund, std::filesystem::path wurzel) {
    if (auto s = gespeicherterSchluessel(bund)) return Tresor(*s, std::move(wurzel));
    Schluesselsperre sperre;
    // Another start may have stored its key while this one waited for the lock.
    if (auto s = gespeicherterSchluessel(bund)) return Tresor(*s, std::move(wurzel));
    Schluessel neu;
    if (RAND_bytes(neu.data(), static_cast<int>(neu.size())) != 1)
        throw TresorFehler(TresorFehler::Fall::keinSchluessel, nichtAbgelegt);
    if (!bund.schreibe(kontoPuffer, Daten(neu.begin(), neu.end())))
        throw TresorFehler(TresorFehler::Fall::keinSchluessel, nichtAbgelegt);
    // Seals only ever use the key the keychain holds: a writer that did not take the lock (an
    // older version) may have replaced this one in between.
    auto gehalten = gespeicherterSchluessel(bund);
    if (!gehalten) throw TresorFehler(TresorFehler::Fall::keinSchluessel, nichtAbgelegt);
    if (*gehalten != neu)
        Protokoll::schreibe("Tresor: Schlüssel für den Puffer von einem anderen Start übernommen");
    return Tresor(*gehalten, std::move(wurzel));
}

Daten Tresor::verschluessele(const Daten& klar, std::string_view zusatz) const {
    Daten box(nonceLaenge + klar.size() + tagLaenge);
    if (RAND_bytes(box.data(), nonceLaenge) != 1)
        throw TresorFehler(TresorFehler::Fall::krypto, "Zufallszahlen fehlen");
    auto k = neuerKontext();
    pruefe(EVP_EncryptInit_ex(k.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "Verschlüsseln");
    pruefe(EVP_CIPHER_CTX_ctrl(k.get(), EVP_CTRL_GCM_SET_IVLEN, nonceLaenge, nullptr), "Verschlüsseln");
    pruefe(EVP_EncryptInit_ex(k.get(), nullptr, nullptr, schluessel_.data(), box.data()), "Verschlüsseln");
    int n = 0;
    pruefe(EVP_EncryptUpdate(k.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(zusatz.data()),
                             static_cast<int>(zusatz.size())),
           "Verschlüsseln");
    int laenge = 0;
    if (!klar.empty())
        pruefe(EVP_EncryptUpdate(k.get(), box.data() + nonceLaenge, &laenge, klar.data(),
                                 static_cast<int>(klar.size())),
               "Verschlüsseln");
    pruefe(EVP_EncryptFinal_ex(k.get(), box.data() + nonceLaenge + laenge, &n), "Verschlüsseln");
    pruefe(
        EVP_CIPHER_CTX_ctrl(k.get(), EVP_CTRL_GCM_GET_TAG, tagLaenge, box.data() + nonceLaenge + klar.size()),
        "Verschlüsseln");
    return box;
}

Daten Tresor::entschluessele(const Daten& box, std::string_view zusatz) const {
    if (box.size() < zusatzLaenge)
        throw TresorFehler(TresorFehler::Fall::zuKurz,
                           fmt::format("verschlüsselte Daten zu kurz ({} Bytes)", box.size()));
    const std::size_t klarLaenge = box.size() - zusatzLaenge;
    Daten klar(klarLaenge);
    auto k = neuerKontext();
    pruefe(EVP_DecryptInit_ex(k.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "Entschlüsseln");
    pruefe(EVP_CIPHER_CTX_ctrl(k.get(), EVP_CTRL_GCM_SET_IVLEN, nonceLaenge, nullptr), "Entschlüsseln");
    pruefe(EVP_DecryptInit_ex(k.get(), nullptr, nullptr, schluessel_.data(), box.data()), "Entschlüsseln");
    int n = 0;
    pruefe(EVP_DecryptUpdate(k.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(zusatz.data()),
                             static_cast<int>(zusatz.size())),
           "Entschlüsseln");
    int laenge = 0;
    if (klarLaenge > 0)
        pruefe(EVP_DecryptUpdate(k.get(), klar.data(), &laenge, box.data() + nonceLaenge,
                                 static_cast<int>(klarLaenge)),
               "Entschlüsseln");
    Daten tag(box.end() - tagLaenge, box.end());
    pruefe(EVP_CIPHER_CTX_ctrl(k.get(), EVP_CTRL_GCM_SET_TAG, tagLaenge, tag.data()), "Entschlüsseln");
    if (EVP_DecryptFinal_ex(k.get(), klar.data() + laenge, &n) != 1)
        throw TresorFehler(TresorFehler::Fall::echtheit,
                           "Echtheitsprüfung fehlgeschlagen (falscher Schlüssel oder veränderte Daten)");
    return klar;
}

Daten Tresor::entschluesseleUngeprueft(const Daten& box) const {
    if (box.size() < zusatzLaenge)
        throw TresorFehler(TresorFehler::Fall::zuKurz,
                           fmt::format("verschlüsselte Daten zu kurz ({} Bytes)", box.size()));
    const std::size_t klarLaenge = box.size() - zusatzLaenge;
    Daten klar(klarLaenge);
    auto k = neuerKontext();
    pruefe(EVP_DecryptInit_ex(k.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "Entschlüsseln");
    pruefe(EVP_CIPHER_CTX_ctrl(k.get(), EVP_CTRL_GCM_SET_IVLEN, nonceLaenge, nullptr), "Entschlüsseln");
    pruefe(EVP_DecryptInit_ex(k.get(), nullptr, nullptr, schluessel_.data(), box.data()), "Entschlüsseln");
    int laenge = 0;
    if (klarLaenge > 0)
        pruefe(EVP_DecryptUpdate(k.get(), klar.data(), &laenge, box.data() + nonceLaenge,
                                 static_cast<int>(klarLaenge)),
               "Entschlüsseln");
    return klar;  // no tag check: nothing vouches for these bytes
}

std::string Tresor::legeAb(const std::string& aufnahme, const std::string& spur, std::int64_t seq,
                           const Daten& klar) const {
    const auto wurzel = wurzel_.empty() ? Ablageort::wurzel() : wurzel_;
    const auto ordner = wurzel / "aufnahmen" / aufnahme;
    if (!Datei::sichererName(aufnahme) || !Datei::sichererName(spur))
        throw DateiFehler("Ablegen", ordner, EINVAL);
    Ablageort::pruefen(wurzel);
    Datei::ordnerAnlegen(ordner);
    const Daten box = verschluessele(klar, stueckZusatz(aufnahme, spur, seq));
    Datei::atomarSchreiben(ordner / stueckDateiname(spur, seq), box);
    return Sha256::hexVon(klar);
}

std::string Tresor::stueckZusatz(std::string_view aufnahme, std::string_view spur, std::int64_t seq) {
    return fmt::format("{}/{}/{}", aufnahme, spur, seq);
}

std::string Tresor::stueckDateiname(std::string_view spur, std::int64_t seq) {
    return fmt::format("{}-{:05}.enc", spur, seq);
}

std::string Tresor::seitenZusatz(std::string_view aufnahme, std::string_view name) {
    return fmt::format("{}/{}", aufnahme, name);
}

}  // namespace quendira
