/*
 * Lays the entries of a JSON object over the built-in catalogue one at a time, so that a faulty
 * entry costs only itself.
 */
#include "app/Katalogvorgabe.h"

#include <stdexcept>

namespace quendira {

Modelle::Katalog katalogAusVorgabe(const nlohmann::json& wert,
                                   const std::function<void(const std::string&)>& protokoll) {
    Modelle::Katalog katalog = Modelle::standardKatalog();
    if (wert.is_null()) return katalog;
    if (!wert.is_object()) {
        protokoll("Modelle: Einstellung modellKatalog ist kein Objekt, eingebaute Werte gelten");
        return katalog;
    }
    for (const char* name : {"whisper", "vad", "campp", "live"}) {
        const auto it = wert.find(name);
        if (it == wert.end()) continue;
        // The reader refuses an entry without a valid digest, as it refuses any other fault.
        try {
            // The catalogue so far is the base for the next entry. A throw comes before the
            // assignment, so with a faulty "vad", an accepted "whisper" stays and "campp" is still
            // read.
            katalog = Modelle::katalogAusJson(nlohmann::json{{name, *it}}.dump(), katalog);
        } catch (const std::exception&) {
            protokoll(std::string("Modelle: Eintrag ") + name +
                      " in modellKatalog ungültig, eingebauter Wert gilt");
        }
    }
    return katalog;
}

}  // namespace quendira
