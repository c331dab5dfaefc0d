/*
 * Sends a question about a recording, together with its live lines, and returns the service's
 * answer text. The number of lines, the text of each and the question are cut to fixed limits
 * before the request is built.
 */
#include <algorithm>
#include <limits>

#include "kit/JsonLesen.h"
#include "kit/Zeichen.h"
#include "kit/dienst/Schnittstelle.h"
#include "kit/geraet/LiveStand.h"

namespace quendira {

std::string Schnittstelle::liveFrage(const std::string& serverId, const std::string& frage,
                                     const std::vector<LiveZeile>& zeilen, std::int64_t abMs) const {
    constexpr std::size_t hoechstensZeilen = 3000;
    auto json = nlohmann::json::array();
    // Too many lines lose their beginning, not their end: of 3500, `ab` is 500 and indexes 500 to
    // 3499 are sent in order.
    std::size_t ab = zeilen.size() > hoechstensZeilen ? zeilen.size() - hoechstensZeilen : 0;
    for (std::size_t i = ab; i < zeilen.size(); ++i) {
        const LiveZeile& zeile = zeilen[i];
        // Added without overflow: an offset and a position near the 64-bit ends stay at the end.
        std::int64_t beiMs = 0;
        // A sum overflows only when both operands have the same sign, so the sign of `abMs` alone
        // tells which end was passed.
        if (__builtin_add_overflow(abMs, zeile.startMs, &beiMs))
            beiMs = abMs > 0 ? std::numeric_limits<std::int64_t>::max()
                             : std::numeric_limits<std::int64_t>::min();
        json.push_back({{"wer", zeile.spur == Spur::mic ? "ich" : "andere"},
                        {"beiMs", beiMs},
                        {"text", Zeichen::anfang(zeile.text, 2000)}});
    }
    Anfrage anfrage;
    anfrage.methode = "POST";
    anfrage.pfad = aufnahmePfad(serverId, {"live-frage"});
    anfrage.json = nlohmann::json{{"frage", Zeichen::anfang(frage, 1000)}, {"zeilen", std::move(json)}};
    anfrage.zeitlimit = zeiten.frage;
    Antwort antwort = this->anfrage(anfrage);
    if (antwort.status == 200)
        if (auto text = JsonLesen::text(JsonLesen::objekt(antwort.koerper), "antwort")) return *text;
    throw abgelehnt(antwort);
}

}  // namespace quendira
