#include "kit/JsonStreng.h"
#include "kit/dienst/Schnittstelle.h"

namespace quendira {

TerminAntwort Schnittstelle::termine() const {
    Anfrage anfrage;
    anfrage.pfad = {"api", "v1", "termine"};
    Antwort antwort = this->anfrage(anfrage);
    if (antwort.status != 200) throw abgelehnt(antwort);
    auto json = nlohmann::json::parse(antwort.koerper, nullptr, false);
    if (json.is_discarded()) throw JsonStreng::LeseFehler("Kalender: kein JSON");
    return TerminAntwort::ausJson(json);
}

}  // namespace quendira
