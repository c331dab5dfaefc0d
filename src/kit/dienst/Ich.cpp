#include "kit/dienst/Ich.h"

#include <algorithm>

#include "kit/dienst/JsonLesen.h"

namespace quendira {

using namespace JsonLesen;

namespace {

Ich::Wege wegeLesen(const Json& json, const std::string& ort) {
    mussObjekt(json, ort);
    Ich::Wege wege;
    const Json& art = pflichtObjekt(json, "transkription", ort);
    std::string artOrt = ort.empty() ? "transkription" : ort + ".transkription";
    wege.transkription.erlaubt = pflichtTextliste(art, "erlaubt", artOrt);
    wege.transkription.standard = pflichtText(art, "standard", artOrt);
    wege.nutzerWaehlt = pflichtFlag(json, "nutzerWaehlt", ort);
    wege.nurGeraet = pflichtFlag(json, "nurGeraet", ort);
    wege.hinweis = kannTextkarte(json, "hinweis", ort);
    wege.hinweisGeraet = kannTextkarte(json, "hinweisGeraet", ort);
    return wege;
}

Ich::Live liveLesen(const Json& json, const std::string& ort) {
    mussObjekt(json, ort);
    return Ich::Live(pflichtFlag(json, "transkript", ort), pflichtFlag(json, "fragen", ort));
}

}  // namespace

bool Ich::Wege::geraetErlaubt() const {
    return std::find(transkription.erlaubt.begin(), transkription.erlaubt.end(), "geraet") !=
           transkription.erlaubt.end();
}

std::optional<std::string> Ich::Wege::serverWeg() const {
    for (const auto& weg : transkription.erlaubt)
        if (weg != "geraet") return weg;
    return std::nullopt;
}

Ich Ich::ausJson(const Json& json) {
    mussObjekt(json, "");
    Ich ich;
    const Json& user = pflichtObjekt(json, "user", "");
    ich.user.id = pflichtText(user, "id", "user");
    ich.user.name = kannText(user, "name", "user");
    ich.user.email = kannText(user, "email", "user");
    const Json& tenant = pflichtObjekt(json, "tenant", "");
    ich.tenant.id = pflichtText(tenant, "id", "tenant");
    ich.tenant.name = kannText(tenant, "name", "tenant");
    if (const Json* wege = kann(tenant, "wege")) ich.tenant.wege = wegeLesen(*wege, "tenant.wege");
    if (const Json* live = kann(tenant, "live")) ich.tenant.live = liveLesen(*live, "tenant.live");
    return ich;
}

Ich::Wege Ich::wegeAusJson(const Json& json) { return wegeLesen(json, ""); }

Ich::Live Ich::liveAusJson(const Json& json) { return liveLesen(json, ""); }

Json alsJson(const Ich::Wege& wege) {
    Json json = {
        {"transkription", {{"erlaubt", wege.transkription.erlaubt}, {"standard", wege.transkription.standard}}},
        {"nutzerWaehlt", wege.nutzerWaehlt},
        {"nurGeraet", wege.nurGeraet},
    };
    if (wege.hinweis) json["hinweis"] = *wege.hinweis;
    if (wege.hinweisGeraet) json["hinweisGeraet"] = *wege.hinweisGeraet;
    return json;
}

Json alsJson(const Ich::Live& live) { return {{"transkript", live.transkript}, {"fragen", live.fragen}}; }

}  // namespace quendira
