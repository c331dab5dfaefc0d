#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/dienst/Ich.h"
#include "kit/dienst/SchnittstellenFehler.h"
#include "kit/dienst/Termin.h"

namespace quendira {

// Records of the recording store and the live transcript that some calls carry; their owners
// define them, the calls that use them are defined where those definitions are at hand.
struct StueckId;
struct Stichpunkt;
struct Luecke;
struct GeraetErgebnis;
struct LiveZeile;

// The state of one running device-code sign-in; held in memory only.
struct Geraetecode {
    std::string deviceCode;
    std::string userCode;
    std::string bestaetigungsadresse;  // basis + "geraet"
    std::string bestaetigungMitCode;   // the same with the query "user_code"
    std::chrono::system_clock::time_point gueltigBis;
    double gueltigSekunden = 600;  // the lifetime that `gueltigBis` was made from
    double abstand = 5;            // seconds between two polls, at least 1
};

// One token poll.
struct TokenAntwort {
    enum class Art { token, warten, langsamer, abgelaufen, abgelehnt };
    Art art = Art::warten;
    std::string token;  // only with `Art::token`
    bool operator==(const TokenAntwort&) const = default;
};

// Chunk upload.
struct StueckAntwort {
    enum class Art { ok, konflikt, nurGeraet };
    Art art = Art::ok;
    std::string text;  // the service's message with `konflikt`
    bool operator==(const StueckAntwort&) const = default;
};

// Finish report: accepted (200 or 202), or the chunks the service misses per track.
struct FertigAntwort {
    enum class Art { angenommen, fehlend };
    Art art = Art::angenommen;
    std::map<std::string, std::vector<std::int64_t>> fehlend;
    bool operator==(const FertigAntwort&) const = default;
};

// Where a continued recording goes on.
struct FortsetzenAntwort {
    std::int64_t dauerMs = 0;
    std::map<std::string, std::int64_t> naechstesStueck;  // next chunk number per track
    std::vector<Luecke> luecken;
};

// The answer's fields by the forgiving rules; chunk numbers count only as whole numbers from
// 0 to a million, other entries are dropped. Needs the definition of `Luecke`.
FortsetzenAntwort fortsetzenLesen(const nlohmann::json& objekt);

struct Wortliste {
    std::vector<std::string> eintraege;
    std::string sprache = "de";
};

// The REST client of one account: a plain value of base address and token. It keeps no state
// between calls and never retries; every call sends one request through the one connection
// cache of the process and turns the answer into a result or a `SchnittstellenFehler`.
// Retrying is the callers' business. Calls block the calling thread; several may run at once.
//
// A token or a device code goes only over https, or over plain http to this computer's
// loopback address (the local test service). Redirects are followed only under the same rule
// and never carry the token to another host; a request with a body follows only 307 and 308.
//
// Schnittstelle.cpp holds the request step, the addresses and the recording ids;
// SchnittstelleKonto.cpp the sign-in and the account; SchnittstelleHochladen.cpp a recording's
// way to the service (create, chunks, notes, finish, transcript, status); SchnittstelleKalender.cpp
// the calendar; SchnittstelleAufnahmen.cpp the list of recordings and a recording's word list;
// SchnittstelleFortsetzen.cpp the continuation and the reading of its answer;
// SchnittstelleLiveFrage.cpp the live question.
class Schnittstelle {
public:
    static constexpr std::string_view clientId = "quendira-mac";
    static constexpr std::size_t antwortHoechstens = 16 * 1024 * 1024;

    struct Zeitlimits {
        std::chrono::milliseconds anfrage{60000};     // a request's own idle time-out
        std::chrono::milliseconds frage{90000};       // the same for the live question
        std::chrono::milliseconds verbindung{30000};  // connecting
        std::chrono::milliseconds gesamt{120000};     // the whole transfer
    };

    std::string basis;                 // e.g. "https://dienst.example/" (trailing slash optional)
    std::optional<std::string> token;  // absent: not signed in
    Zeitlimits zeiten;

    Schnittstelle(std::string basis_, std::optional<std::string> token_)
        : basis(std::move(basis_)), token(std::move(token_)) {}

    // --- sign-in and account ----------------------------------------------------------------
    Geraetecode geraetecodeHolen() const;
    TokenAntwort tokenAbfragen(const std::string& deviceCode) const;
    Ich ich() const;  // a body that does not read fails with `JsonStreng::LeseFehler`
    std::string einmalToken() const;

    // --- recordings: create, chunks, notes, finish, transcript, status -----------------------
    std::string anlegen(const std::string& titel, std::chrono::system_clock::time_point beginn,
                        const std::vector<std::string>& spuren, const std::optional<std::string>& terminId,
                        const std::optional<std::string>& weg) const;
    StueckAntwort stueckSenden(const std::string& serverId, const StueckId& stueck,
                               std::span<const std::uint8_t> daten, const std::string& sha256) const;
    bool notizenSenden(const std::string& serverId, const std::vector<Stichpunkt>& notizen) const;
    FertigAntwort fertig(const std::string& serverId, std::int64_t dauerMs,
                         const std::map<std::string, std::int64_t>& stuecke,
                         const std::vector<Luecke>& luecken,
                         const std::optional<std::string>& serverWeg) const;
    void transkriptSenden(const std::string& serverId, const GeraetErgebnis& ergebnis) const;
    std::string status(const std::string& serverId) const;

    // --- calendar, list, continuation, live question, word list -----------------------------
    TerminAntwort termine() const;  // a body that does not read fails with `JsonStreng::LeseFehler`
    std::vector<ServerAufnahme> aufnahmen(std::size_t limit) const;
    FortsetzenAntwort fortsetzen(const std::string& serverId) const;
    std::string liveFrage(const std::string& serverId, const std::string& frage,
                          const std::vector<LiveZeile>& zeilen, std::int64_t abMs) const;
    Wortliste wortliste(const std::string& serverId) const;

    // --- the request step, shared by every call ---------------------------------------------
    struct Anfrage {
        std::string methode = "GET";  // "GET", "POST" or "PUT"
        // Below `basis`, one entry per path segment. Every entry is encoded as exactly one
        // segment; an empty entry, "." and ".." are refused, so no value reaches another path.
        std::vector<std::string> pfad;
        // Sent compactly as "application/json". Assign a `nlohmann::json{...}`: a bare
        // `{{"k", v}}` would be taken apart by the optional and become an array.
        std::optional<nlohmann::json> json;
        // Sent unchanged, when there is no `json`; the bytes must outlive the call (a chunk is
        // not copied on its way to the wire).
        std::optional<std::string_view> roh;
        std::map<std::string, std::string> kopf;             // set last, replacing fields of the same name
        std::optional<std::chrono::milliseconds> zeitlimit;  // else `zeiten.anfrage`
        bool mitToken = true;                                // false only for the two device-code calls
    };
    struct Antwort {
        int status = 0;
        std::string koerper;
    };

    // Fails with `nichtAngemeldet` without a token (when `mitToken`) and on 401 (when
    // `mitToken`) to a request that carried it; a 401 of another host that a redirect led to
    // without the token is `http` 401 naming that host. Fails with `netz` on transport failures;
    // with `http` code 0 for an address it will not send to; with `http` and the status for a
    // body beyond `antwortHoechstens` (`falscheAntwort` for a success status); with `http` and
    // the redirect's status for a 301, 302 or 303 to anything but a GET. A JSON body that
    // cannot be written (invalid UTF-8, a number JSON cannot carry) fails with
    // `std::invalid_argument` before anything is sent. Every other status is returned.
    Antwort anfrage(const Anfrage& anfrage) const;

    // A recording's id on the service: 1 to 128 characters of "A-Z a-z 0-9 . _ ~ -", and
    // neither "." nor "..". It becomes a path segment of every call about the recording and of
    // the portal's address, so that it names that recording and nothing else.
    static bool serverIdGueltig(std::string_view id);
    // The text of an id that fails `serverIdGueltig`, naming it.
    static std::string serverIdUngueltig(std::string_view id);

    // "api/v1/aufnahmen/<serverId>" followed by `weiter`, as path segments. An id that fails
    // `serverIdGueltig` is refused with `http` code 0 before anything is sent.
    static std::vector<std::string> aufnahmePfad(const std::string& serverId,
                                                 std::initializer_list<std::string> weiter = {});

    // The absolute address of a path below `basis` (same encoding and checks as `anfrage`).
    std::string adresse(const std::vector<std::string>& pfad) const;

    // The service's error text in a body: "fehler", else "error_description", else "message"
    // (strings only, empty ones too), else the first 200 bytes when they are valid UTF-8.
    static std::string meldung(std::string_view koerper);

    // `http` with the status and `meldung` of the body: the answer a call did not accept.
    static SchnittstellenFehler abgelehnt(const Antwort& antwort);

    // Query values and path segments: everything but letters, digits and "-._~" escaped.
    static std::string prozentKodiert(std::string_view text);
};

}  // namespace quendira
