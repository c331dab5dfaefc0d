#include "app/Katalogvorgabe.h"

#include <stdexcept>

namespace quendira {

Modelle::Katalog katalogAusVorgabe(const nlohmann::json& wert, const std::function<void(const std::string&)>& protokoll) {
    Modelle::Katalog katalog = Modelle::standardKatalog();
    if (wert.is_null()) return katalog;
    if (!wert.is_object()) {
        protokoll("Modelle: Einstellung modellKatalog ist kein Objekt, eingebaute Werte gelten");
        return katalog;
    }
    for (const char* name : {"whisper", "vad", "campp", "live"}) {
        const auto it = wert.find(name);
        if (it == wert.end()) continue;
        // A model named here is always checked against its digest: an entry without one is refused.
        const auto summe = it->is_object() ? it->find("sha256") : it->end();
        const bool mitSumme = it->is_object() && summe != it->end() && summe->is_string() &&
                              !summe->get_ref<const std::string&>().empty();
        try {
            if (!mitSumme) throw std::runtime_error("ohne Prüfsumme");
            katalog = Modelle::katalogAusJson(nlohmann::json{{name, *it}}.dump(), katalog);
        } catch (const std::exception&) {
            protokoll(std::string("Modelle: Eintrag ") + name + " in modellKatalog ungültig, eingebauter Wert gilt");
        }
    }
    return katalog;
}

}  // namespace quendira
