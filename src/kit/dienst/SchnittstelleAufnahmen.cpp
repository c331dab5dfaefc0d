/*
 * Reads what the service holds for an account: its recordings, and the word list of one of them.
 * Both calls accept only status 200; any other returned status is thrown through `abgelehnt`.
 */
#include "kit/JsonLesen.h"
#include "kit/dienst/Schnittstelle.h"

namespace quendira {

std::vector<ServerAufnahme> Schnittstelle::aufnahmen(std::size_t limit) const {
    Anfrage anfrage;
    anfrage.pfad = {"api", "v1", "aufnahmen"};
    Antwort antwort = this->anfrage(anfrage);
    if (antwort.status != 200) throw abgelehnt(antwort);
    // `limit` is not sent; it only applies while the answer is read.
    return ServerAufnahme::listeAusJson(JsonLesen::objekt(antwort.koerper), limit);
}

Wortliste Schnittstelle::wortliste(const std::string& serverId) const {
    Anfrage anfrage;
    anfrage.pfad = aufnahmePfad(serverId, {"wortliste"});
    Antwort antwort = this->anfrage(anfrage);
    if (antwort.status != 200) throw abgelehnt(antwort);
    auto objekt = JsonLesen::objekt(antwort.koerper);
    Wortliste liste;
    liste.eintraege = JsonLesen::textliste(objekt, "eintraege").value_or(std::vector<std::string>{});
    liste.sprache = JsonLesen::text(objekt, "sprache").value_or("de");
    return liste;
}

}  // namespace quendira
