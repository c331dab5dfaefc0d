/*
 * Turns the service's account record into `Ich` and the company's rules back into JSON. The
 * readers for routes and live functions serve both the whole record, where they handle optional
 * parts of the tenant, and the public functions that read such a part alone. The field names
 * written by `alsJson` must stay the same as those read here, or stored rules no longer load.
 */
#include "kit/dienst/Ich.h"

#include <algorithm>

#include "kit/JsonStreng.h"

namespace quendira {

namespace js = JsonStreng;

namespace {

Ich::Wege wegeLesen(const js::Stelle& o) {
    Ich::Wege wege;
    const js::Stelle art = o.unter("transkription");
    // Called for its check alone: the result is dropped, but a value that is no object fails here,
    // before its fields are read.
    js::pflicht(o, "transkription", js::objekt);
    wege.transkription.erlaubt = js::pflicht(art, "erlaubt", js::liste(js::text));
    wege.transkription.standard = js::pflicht(art, "standard", js::text);
    wege.nutzerWaehlt = js::pflicht(o, "nutzerWaehlt", js::wahrheit);
    wege.nurGeraet = js::pflicht(o, "nurGeraet", js::wahrheit);
    wege.hinweis = js::wahlweise(o, "hinweis", js::karte(js::text));
    wege.hinweisGeraet = js::wahlweise(o, "hinweisGeraet", js::karte(js::text));
    return wege;
}

Ich::Live liveLesen(const js::Stelle& o) {
    // C++ leaves the order of these two reads open, so with both fields bad either one may be the
    // one reported.
    return Ich::Live(js::pflicht(o, "transkript", js::wahrheit), js::pflicht(o, "fragen", js::wahrheit));
}

}  // namespace

// Looks only at the allowed list; neither `nurGeraet` nor `standard` changes the answer.
bool Ich::Wege::geraetErlaubt() const {
    return std::find(transkription.erlaubt.begin(), transkription.erlaubt.end(), "geraet") !=
           transkription.erlaubt.end();
}

std::optional<std::string> Ich::Wege::serverWeg() const {
    // The service's order decides: {"geraet", "a", "b"} gives "a", while an empty list or "geraet"
    // alone gives nothing.
    for (const auto& weg : transkription.erlaubt)
        if (weg != "geraet") return weg;
    return std::nullopt;
}

Ich Ich::ausJson(const nlohmann::json& json) {
    const js::Stelle wurzel(json);
    const js::Stelle user = wurzel.unter("user");
    const js::Stelle tenant = wurzel.unter("tenant");
    js::pflicht(wurzel, "user", js::objekt);
    Ich ich;
    ich.user.id = js::pflicht(user, "id", js::text);
    ich.user.name = js::wahlweise(user, "name", js::text);
    ich.user.email = js::wahlweise(user, "email", js::text);
    js::pflicht(wurzel, "tenant", js::objekt);
    ich.tenant.id = js::pflicht(tenant, "id", js::text);
    ich.tenant.name = js::wahlweise(tenant, "name", js::text);
    ich.tenant.wege = js::wahlweise(tenant, "wege", wegeLesen);
    ich.tenant.live = js::wahlweise(tenant, "live", liveLesen);
    return ich;
}

Ich::Wege Ich::wegeAusJson(const nlohmann::json& json) {
    return wegeLesen(json);
}

Ich::Live Ich::liveAusJson(const nlohmann::json& json) {
    return liveLesen(json);
}

nlohmann::json alsJson(const Ich::Wege& wege) {
    // Each inner pair starts with a string, which is what makes nlohmann build objects here
    // instead of arrays; the vector becomes a JSON array even when empty.
    nlohmann::json json = {
        {"transkription",
         {{"erlaubt", wege.transkription.erlaubt}, {"standard", wege.transkription.standard}}},
        {"nutzerWaehlt", wege.nutzerWaehlt},
        {"nurGeraet", wege.nurGeraet},
    };
    // Leaving the key out reads back as absent, whereas an empty map is written as an empty value
    // and stays distinct from absence.
    if (wege.hinweis) json["hinweis"] = *wege.hinweis;
    if (wege.hinweisGeraet) json["hinweisGeraet"] = *wege.hinweisGeraet;
    return json;
}

nlohmann::json alsJson(const Ich::Live& live) {
    return {{"transkript", live.transkript}, {"fragen", live.fragen}};
}

}  // namespace quendira
