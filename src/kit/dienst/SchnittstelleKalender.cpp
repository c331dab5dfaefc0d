/*
 * Requests the calendar events and reads a 200 answer strictly, so a malformed body throws instead
 * of giving a partial list.
 */
#include "kit/JsonStreng.h"
#include "kit/dienst/Schnittstelle.h"

namespace quendira {

TerminAntwort Schnittstelle::termine() const {
    Anfrage anfrage;
    anfrage.pfad = {"api", "v1", "termine"};
    Antwort antwort = this->anfrage(anfrage);
    if (antwort.status != 200) throw abgelehnt(antwort);
    const auto json = JsonStreng::parsen(antwort.koerper, "Kalender");
    return TerminAntwort::ausJson(json);
}

}  // namespace quendira
