/*
 * Asks the service to go on with an existing recording and turns its answer into the point where
 * recording resumes. `fortsetzen` sends the request and sorts out refusals, then hands the parsed
 * object to `fortsetzenLesen`, which needs no connection and leaves out entries it cannot use.
 */
#include "kit/Aufnahme.h"
#include "kit/JsonLesen.h"
#include "kit/dienst/Schnittstelle.h"

namespace quendira {

namespace {

// A chunk number becomes a file name and a counter: only whole numbers of sane size count.
// At 30 s per chunk a million chunks is most of a year.
std::optional<std::int64_t> stuecknummer(const nlohmann::json& wert) {
    constexpr std::int64_t hoechstens = 1'000'000;
    // Tested first because `is_number_integer` is true for unsigned values too. Comparing before
    // the cast keeps a number beyond the signed range from turning negative.
    if (wert.is_number_unsigned()) {
        auto zahl = wert.get<std::uint64_t>();
        return zahl <= static_cast<std::uint64_t>(hoechstens)
                   ? std::optional<std::int64_t>(static_cast<std::int64_t>(zahl))
                   : std::nullopt;
    }
    if (wert.is_number_integer()) {
        auto zahl = wert.get<std::int64_t>();
        return zahl >= 0 && zahl <= hoechstens ? std::optional(zahl) : std::nullopt;
    }
    if (wert.is_number_float()) {
        double zahl = wert.get<double>();
        // The range test must precede the cast, since converting NaN or a huge double to an
        // integer is undefined. 3.0 passes as 3; 2.5 comes back as 2.0, differs and is dropped.
        if (zahl >= 0 && zahl <= static_cast<double>(hoechstens) &&
            zahl == static_cast<double>(static_cast<std::int64_t>(zahl)))
            return static_cast<std::int64_t>(zahl);
    }
    return std::nullopt;
}

}  // namespace

FortsetzenAntwort fortsetzenLesen(const nlohmann::json& objekt) {
    FortsetzenAntwort antwort;
    antwort.dauerMs = JsonLesen::ganzzahl(objekt, "durationMs").value_or(0);
    if (const auto* naechstes = JsonLesen::unterobjekt(objekt, "naechstesStueck"))
        for (const auto& [spur, wert] : naechstes->items())
            if (auto nummer = stuecknummer(wert)) antwort.naechstesStueck[spur] = *nummer;
    if (const auto* luecken = JsonLesen::liste(objekt, "luecken")) {
        bool alleObjekte = true;
        for (const auto& element : *luecken) alleObjekte = alleObjekte && element.is_object();
        // One element that is no object discards the whole list, whereas an object lacking `spur`,
        // `beiMs` or `dauerMs` is merely skipped.
        if (alleObjekte) {
            for (const auto& element : *luecken) {
                auto spur = JsonLesen::text(element, "spur");
                auto beiMs = JsonLesen::ganzzahl(element, "beiMs");
                auto dauerMs = JsonLesen::ganzzahl(element, "dauerMs");
                if (!spur || !beiMs || !dauerMs) continue;
                antwort.luecken.push_back(
                    {*spur, *beiMs, *dauerMs, JsonLesen::text(element, "grund").value_or("")});
            }
        }
    }
    return antwort;
}

FortsetzenAntwort Schnittstelle::fortsetzen(const std::string& serverId) const {
    Anfrage anfrage;
    anfrage.methode = "POST";
    anfrage.pfad = aufnahmePfad(serverId, {"fortsetzen"});
    anfrage.json = nlohmann::json::object();
    Antwort antwort = this->anfrage(anfrage);
    auto objekt = JsonLesen::objekt(antwort.koerper);
    if (antwort.status != 200) {
        // A refusal's `code` takes the place of the usual message, so that callers can tell the
        // reasons apart.
        if (auto code = JsonLesen::text(objekt, "code"))
            throw SchnittstellenFehler::http(antwort.status, *code);
        throw abgelehnt(antwort);
    }
    return fortsetzenLesen(objekt);
}

}  // namespace quendira
