/*
 * Turns accounts into JSON and back, keeps them as one file under the data root, and derives an
 * account's token and initials. Loading runs from raw bytes through strict parsing to the account
 * list, and a parse or decode failure ends in an empty list plus a kept copy. Saving goes the
 * other way and uses the same decoder to judge the file it is about to replace, so both directions
 * must agree on keys and required fields.
 */
#include "app/modell/Konten.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <QString>

#include "kit/Ablageort.h"
#include "kit/Datei.h"
#include "kit/JsonStreng.h"
#include "kit/Protokoll.h"
#include "kit/Schluesselbund.h"
#include "kit/Zeichen.h"

namespace quendira {

namespace fs = std::filesystem;
using nlohmann::json;

// Without an answer from the service only server and user id are set, so the other fields stay
// absent rather than empty. The braces fill the fields in declaration order, so a new field in
// Konto also needs its place here.
Konto Konto::aus(std::string server, std::string userId, const std::optional<Ich>& ich) {
    Konto konto{std::move(server), std::move(userId), {}, {}, {}, {}, {}};
    if (ich) {
        konto.name = ich->user.name;
        konto.email = ich->user.email;
        konto.firma = ich->tenant.name;
        konto.wege = ich->tenant.wege;
        konto.live = ich->tenant.live;
    }
    return konto;
}

// The stored bytes count as a token only if they are valid text; otherwise the caller sees the
// same result as for a missing entry.
std::optional<std::string> Konto::token(Schluesselbund& bund) const {
    auto daten = bund.liesOderNichts(tokenSchluessel());
    if (!daten) return std::nullopt;
    std::string text = alsText(*daten);
    if (!Zeichen::gueltig(text)) return std::nullopt;
    return text;
}

std::string Konto::kuerzel() const {
    const std::string& quelle = name ? *name : email ? *email : userId;
    std::string ergebnis;
    int teile = 0;
    std::size_t i = 0;
    while (i < quelle.size() && teile < 2) {
        auto trenner = quelle.find_first_of(" @.", i);
        auto teil = std::string_view(quelle).substr(
            i, trenner == std::string::npos ? std::string::npos : trenner - i);
        // Neighbouring separators leave an empty part, which must not use up one of the two
        // places: "Anna  Berg" still gives "AB".
        if (!teil.empty()) {
            auto erstes = QString::fromStdString(Zeichen::anfang(teil, 1));
            ergebnis += erstes.toUpper().toStdString();
            ++teile;
        }
        if (trenner == std::string::npos) break;
        i = trenner + 1;
    }
    return ergebnis;
}

// Absent fields are left out instead of written as null, and the reader takes a missing key as
// absent again.
json alsJson(const Konto& konto) {
    json j = {{"server", konto.server}, {"userId", konto.userId}};
    if (konto.name) j["name"] = *konto.name;
    if (konto.email) j["email"] = *konto.email;
    if (konto.firma) j["firma"] = *konto.firma;
    if (konto.wege) j["wege"] = alsJson(*konto.wege);
    if (konto.live) j["live"] = alsJson(*konto.live);
    return j;
}

Konto kontoAusJson(const json& j) {
    namespace js = JsonStreng;
    Konto konto{js::pflicht(j, "server", js::text),
                js::pflicht(j, "userId", js::text),
                js::wahlweise(j, "name", js::text),
                js::wahlweise(j, "email", js::text),
                js::wahlweise(j, "firma", js::text),
                {},
                {}};
    // Null counts as absent here, like a missing key. An exception from either reader passes on to
    // the caller.
    if (auto it = j.find("wege"); it != j.end() && !it->is_null()) konto.wege = Ich::wegeAusJson(*it);
    if (auto it = j.find("live"); it != j.end() && !it->is_null()) konto.live = Ich::liveAusJson(*it);
    return konto;
}

json alsJson(const KontenDatei& datei) {
    json konten = json::array();
    for (const auto& konto : datei.konten) konten.push_back(alsJson(konto));
    json j = {{"konten", std::move(konten)}};
    if (datei.aktiv) j["aktiv"] = *datei.aktiv;
    return j;
}

KontenDatei kontenDateiAusJson(const json& j) {
    namespace js = JsonStreng;
    KontenDatei datei;
    datei.konten =
        js::pflicht(j, "konten", js::liste([](const js::Stelle& s) { return kontoAusJson(s.wert); }));
    datei.aktiv = js::wahlweise(j, "aktiv", js::text);
    return datei;
}

fs::path KontenDatei::pfad(const fs::path& wurzel) {
    return wurzel / "konten.json";
}

// A file that cannot be opened or breaks off with a read error gives an empty list without a copy;
// only content that was read but fails to parse or decode is set aside.
KontenDatei KontenDatei::laden(const fs::path& wurzel) {
    const auto datei = pfad(wurzel);
    std::ifstream ein(datei, std::ios::binary);
    if (!ein) return {};
    std::stringstream inhalt;
    inhalt << ein.rdbuf();
    if (ein.bad()) return {};
    try {
        return kontenDateiAusJson(JsonStreng::parsen(inhalt.str()));
    } catch (const std::exception& fehler) {
        const auto kopie = Datei::defektBehalten(datei);
        Protokoll::schreibe("Konten: konten.json nicht lesbar (" + std::string(fehler.what()) + "), " +
                            (kopie ? "behalten als " + *kopie : std::string("keine Kopie möglich")));
        return {};
    }
}

void KontenDatei::sichern(const fs::path& wurzel) const {
    std::string inhalt;
    try {
        // The replace handler puts a substitute character where a string is not valid UTF-8, so
        // one damaged name does not make the whole dump throw.
        inhalt = alsJson(*this).dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const std::exception&) {
        return;  // nothing to write; the model's list in memory stays valid
    }
    const auto ziel = pfad(wurzel);
    try {
        Ablageort::pruefen(wurzel);
        // The callback tells the writer whether the existing content still decodes. It must turn
        // exceptions into false, since an unreadable old file is an answer here and not a failed
        // save.
        Datei::behutsamSchreiben(ziel, inhalt, [](const Daten& alt) {
            try {
                kontenDateiAusJson(JsonStreng::parsen(alsText(alt)));
                return true;
            } catch (const std::exception&) {
                return false;
            }
        });
    } catch (const DateiFehler&) {
        // The old file stays; it still must not be readable by others.
        std::error_code egal;
        // The error code is ignored on purpose: the file may not exist, and a failure here must
        // not hide the write error rethrown below.
        fs::permissions(ziel, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                        egal);
        throw;
    }
}

}  // namespace quendira
