#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/dienst/Ich.h"

namespace quendira {

class Schluesselbund;

// One signed-in account. Its identity is the server address and the user id on that server;
// the access token lives in the keychain under "token <id>" and never in the accounts file.
struct Konto {
    std::string server;  // absolute address text
    std::string userId;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> firma;
    std::optional<Ich::Wege> wege;
    std::optional<Ich::Live> live;

    // Takes name, e-mail, company, routes and live switches from the service's answer.
    static Konto aus(std::string server, std::string userId, const std::optional<Ich>& ich);

    std::string id() const { return server + "|" + userId; }
    std::string tokenSchluessel() const { return tokenSchluessel(id()); }
    static std::string tokenSchluessel(const std::string& kontoId) { return "token " + kontoId; }
    // The token from the keychain; absent when missing, unreadable or not UTF-8.
    std::optional<std::string> token(Schluesselbund& bund) const;
    // The avatar's initials: from name, else e-mail, else user id.
    std::string kuerzel() const;

    // The account's live switches allow what they do not forbid: switches that say nothing, and
    // no account at all, allow the live transcript and its questions. Questions need both.
    bool liveTranskriptErlaubt() const { return !live || live->transkript; }
    bool liveFragenErlaubt() const { return !live || live->fragen; }
    static bool liveTranskriptErlaubt(const std::optional<Konto>& konto) {
        return !konto || konto->liveTranskriptErlaubt();
    }
    static bool liveFragenErlaubt(const std::optional<Konto>& konto) {
        return !konto || konto->liveFragenErlaubt();
    }

    bool operator==(const Konto&) const = default;
};

// "konten.json" in the data root: the accounts in the model's order and the active one.
struct KontenDatei {
    std::vector<Konto> konten;
    std::optional<std::string> aktiv;

    static std::filesystem::path pfad(const std::filesystem::path& wurzel);

    // Never fails: a missing file or one that does not decode gives no accounts. A file that
    // exists but does not decode is first kept as "konten.json.defekt" with a log line (an
    // earlier copy stays), so the next write cannot silently lose every account.
    static KontenDatei laden(const std::filesystem::path& wurzel);
    // Atomic, mode 0600. A failed write (a full disk, say) keeps the file as it was and throws
    // DateiFehler, since a lost file would lose every sign-in at the next start. A file that does
    // not decode is replaced only once its copy ".defekt" exists, else this throws as well.
    void sichern(const std::filesystem::path& wurzel) const;

    bool operator==(const KontenDatei&) const = default;
};

nlohmann::json alsJson(const Konto& konto);
Konto kontoAusJson(const nlohmann::json& json);  // throws on a missing "server" or "userId"
nlohmann::json alsJson(const KontenDatei& datei);
KontenDatei kontenDateiAusJson(const nlohmann::json& json);  // throws without "konten"

}  // namespace quendira
