#include "app/Katalogvorgabe.h"

#include <algorithm>
#include <optional>

namespace quendira {

namespace {

bool schlichterName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool pruefsumme(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<Modell> eintrag(const nlohmann::json& j, Modell modell) {
    if (!j.is_object()) return std::nullopt;
    const auto datei = j.find("datei");
    const auto bytes = j.find("bytes");
    const auto sha = j.find("sha256");
    if (datei == j.end() || !datei->is_string() || !schlichterName(datei->get<std::string>())) return std::nullopt;
    if (bytes == j.end() || !bytes->is_number_integer() || bytes->get<std::int64_t>() < 0) return std::nullopt;
    if (sha == j.end() || !sha->is_string() || !pruefsumme(sha->get<std::string>())) return std::nullopt;
    modell.datei = datei->get<std::string>();
    modell.bytes = bytes->get<std::int64_t>();
    modell.sha256 = sha->get<std::string>();
    if (const auto quelle = j.find("quelle"); quelle != j.end()) {
        if (!quelle->is_string()) return std::nullopt;
        modell.quelle = quelle->get<std::string>();
    } else {
        modell.quelle.reset();
    }
    return modell;
}

}  // namespace

Modelle::Katalog katalogAusVorgabe(const nlohmann::json& wert, const std::function<void(const std::string&)>& protokoll) {
    Modelle::Katalog katalog = Modelle::standardKatalog();
    if (wert.is_null()) return katalog;
    if (!wert.is_object()) {
        protokoll("Modelle: Einstellung modellKatalog ist kein Objekt, eingebaute Werte gelten");
        return katalog;
    }
    for (auto [name, ziel] : {std::pair{"whisper", &katalog.whisper}, {"vad", &katalog.vad},
                              {"campp", &katalog.campp}, {"live", &katalog.live}}) {
        const auto it = wert.find(name);
        if (it == wert.end()) continue;
        if (auto modell = eintrag(*it, *ziel))
            *ziel = *modell;
        else
            protokoll(std::string("Modelle: Eintrag ") + name + " in modellKatalog ungültig, eingebauter Wert gilt");
    }
    return katalog;
}

}  // namespace quendira
