#include "kit/Aufnahme.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quendira {

using nlohmann::json;

std::string StueckId::schluessel() const {
    return fmt::format("{}/{}", spur, seq);
}

Aufnahme::Aufnahme(std::string id_, std::string titel_, Zeitpunkt beginn_, std::vector<std::string> spuren_)
    : id(std::move(id_)), titel(std::move(titel_)), beginn(beginn_), spuren(std::move(spuren_)) {}

bool Aufnahme::gehoert(const std::optional<std::string>& kontoSchluessel) const {
    if (!konto) return true;
    return kontoSchluessel && *kontoSchluessel == *konto;
}

bool Aufnahme::aufDemGeraet() const {
    return weg == "geraet" && (!geraet || !geraet->anServer);
}

namespace AufnahmeJson {

namespace {

// ---- writing ----

json alsJson(const GeraetStand& g) {
    json j = {{"fertig", g.fertig},
              {"hochgeladen", g.hochgeladen},
              {"abgebrochen", g.abgebrochen},
              {"versuche", g.versuche},
              {"anServerGemeldet", g.anServerGemeldet}};
    if (g.fehler) j["fehler"] = *g.fehler;
    if (g.anServer) j["anServer"] = *g.anServer;
    if (g.zeiten) {
        // A number that JSON cannot hold would come back as null and make the whole record
        // unreadable; a phase time is not worth that, so such an entry is left out.
        json zeiten = json::object();
        for (const auto& [phase, sekunden] : *g.zeiten)
            if (std::isfinite(sekunden)) zeiten[phase] = sekunden;
        j["zeiten"] = std::move(zeiten);
    }
    return j;
}

json alsJson(const Luecke& l) {
    return {{"spur", l.spur}, {"beiMs", l.beiMs}, {"dauerMs", l.dauerMs}, {"grund", l.grund}};
}

json alsJson(const Stichpunkt& s) {
    return {{"id", s.id}, {"beiMs", s.beiMs}, {"text", s.text}};
}

json alsJson(const Fortsetzung& f) {
    return {{"abMs", f.abMs}, {"abStueck", f.abStueck.empty() ? json::object() : json(f.abStueck)}};
}

template <typename T>
json liste(const std::vector<T>& elemente) {
    json a = json::array();
    for (const auto& e : elemente) a.push_back(alsJson(e));
    return a;
}

template <typename K, typename V>
json karte(const std::map<K, V>& m) {
    return m.empty() ? json::object() : json(m);
}

json alsJson(const Aufnahme& a) {
    json j = {{"id", a.id},
              {"titel", a.titel},
              {"beginn", datumText(a.beginn)},
              {"einwilligung", a.einwilligung},
              {"spuren", a.spuren.empty() ? json::array() : json(a.spuren)},
              {"stuecke", karte(a.stuecke)},
              {"hashes", karte(a.hashes)},
              {"bestaetigt", a.bestaetigt.empty() ? json::array() : json(a.bestaetigt)},
              {"luecken", liste(a.luecken)},
              {"lokalFertig", a.lokalFertig},
              {"fertigGemeldet", a.fertigGemeldet}};
    if (a.serverId) j["serverId"] = *a.serverId;
    if (a.dauerMs) j["dauerMs"] = *a.dauerMs;
    if (a.serverStatus) j["serverStatus"] = *a.serverStatus;
    if (a.fehler) j["fehler"] = *a.fehler;
    if (a.gerettet) j["gerettet"] = a.gerettet->empty() ? json::array() : json(*a.gerettet);
    if (a.terminId) j["terminId"] = *a.terminId;
    if (a.weg) j["weg"] = *a.weg;
    if (a.tonAnServer) j["tonAnServer"] = *a.tonAnServer;
    if (a.geraet) j["geraet"] = alsJson(*a.geraet);
    if (a.konto) j["konto"] = *a.konto;
    if (a.fortsetzung) j["fortsetzung"] = alsJson(*a.fortsetzung);
    if (a.notizen) j["notizen"] = liste(*a.notizen);
    if (a.notizenGesendet) j["notizenGesendet"] = *a.notizenGesendet;
    if (a.geloescht) j["geloescht"] = *a.geloescht;
    return j;
}

// nlohmann keeps object keys sorted; the slash escape is added afterwards. A "/" can only stand
// inside a string of the dumped text, so replacing every one is exact.
std::string ausgeben(const json& j) {
    const std::string text = j.dump(2, ' ', false, json::error_handler_t::replace);
    std::string ergebnis;
    ergebnis.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '/') ergebnis += '\\';
        ergebnis += c;
    }
    return ergebnis;
}

// ---- reading ----

[[noreturn]] void falsch(std::string_view schluessel, std::string_view erwartet) {
    throw AufnahmeLesefehler(fmt::format("Feld \"{}\" fehlt oder ist kein {}", schluessel, erwartet));
}

const json* feld(const json& objekt, std::string_view schluessel, bool pflicht, std::string_view erwartet) {
    auto it = objekt.find(schluessel);
    if (it == objekt.end() || it->is_null()) {
        if (pflicht) falsch(schluessel, erwartet);
        return nullptr;
    }
    return &*it;
}

std::string text(const json& wert, std::string_view schluessel) {
    if (!wert.is_string()) falsch(schluessel, "Text");
    return wert.get<std::string>();
}

bool wahrheit(const json& wert, std::string_view schluessel) {
    if (!wert.is_boolean()) falsch(schluessel, "Wahrheitswert");
    return wert.get<bool>();
}

std::int64_t ganzzahl(const json& wert, std::string_view schluessel) {
    if (wert.is_number_unsigned()) {
        if (wert.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            falsch(schluessel, "ganze Zahl");
        return static_cast<std::int64_t>(wert.get<std::uint64_t>());
    }
    if (!wert.is_number_integer()) falsch(schluessel, "ganze Zahl");
    return wert.get<std::int64_t>();
}

double zahl(const json& wert, std::string_view schluessel) {
    if (!wert.is_number()) falsch(schluessel, "Zahl");
    return wert.get<double>();
}

Zeitpunkt datum(const json& wert, std::string_view schluessel) {
    if (wert.is_string())
        if (auto zeit = datumLesen(wert.get_ref<const std::string&>())) return *zeit;
    falsch(schluessel, "Datum");
}

template <typename F>
auto elemente(const json& wert, std::string_view schluessel, F lies) {
    if (!wert.is_array()) falsch(schluessel, "Liste");
    std::vector<decltype(lies(wert, schluessel))> ergebnis;
    for (const auto& e : wert) ergebnis.push_back(lies(e, schluessel));
    return ergebnis;
}

template <typename F>
auto eintraege(const json& wert, std::string_view schluessel, F lies) {
    if (!wert.is_object()) falsch(schluessel, "Objekt");
    std::map<std::string, decltype(lies(wert, schluessel))> ergebnis;
    for (const auto& [k, v] : wert.items()) ergebnis.emplace(k, lies(v, schluessel));
    return ergebnis;
}

template <typename F>
auto pflicht(const json& objekt, std::string_view schluessel, F lies) {
    return lies(*feld(objekt, schluessel, true, "passender Wert"), schluessel);
}

template <typename F>
auto wahlweise(const json& objekt, std::string_view schluessel, F lies)
    -> std::optional<decltype(lies(objekt, schluessel))> {
    const json* wert = feld(objekt, schluessel, false, "");
    if (!wert) return std::nullopt;
    return lies(*wert, schluessel);
}

const json& objekt(const json& wert, std::string_view schluessel) {
    if (!wert.is_object()) falsch(schluessel, "Objekt");
    return wert;
}

auto texte = [](const json& w, std::string_view s) { return elemente(w, s, text); };

GeraetStand geraetStand(const json& wert, std::string_view schluessel) {
    const json& o = objekt(wert, schluessel);
    GeraetStand g;
    g.fertig = pflicht(o, "fertig", wahrheit);
    g.hochgeladen = pflicht(o, "hochgeladen", wahrheit);
    g.abgebrochen = pflicht(o, "abgebrochen", wahrheit);
    g.versuche = pflicht(o, "versuche", ganzzahl);
    g.fehler = wahlweise(o, "fehler", text);
    g.anServer = wahlweise(o, "anServer", text);
    g.anServerGemeldet = pflicht(o, "anServerGemeldet", wahrheit);
    g.zeiten =
        wahlweise(o, "zeiten", [](const json& w, std::string_view s) { return eintraege(w, s, zahl); });
    return g;
}

Luecke luecke(const json& wert, std::string_view schluessel) {
    const json& o = objekt(wert, schluessel);
    return Luecke{pflicht(o, "spur", text), pflicht(o, "beiMs", ganzzahl), pflicht(o, "dauerMs", ganzzahl),
                  pflicht(o, "grund", text)};
}

Stichpunkt stichpunkt(const json& wert, std::string_view schluessel) {
    const json& o = objekt(wert, schluessel);
    return Stichpunkt{pflicht(o, "id", text), pflicht(o, "beiMs", ganzzahl), pflicht(o, "text", text)};
}

Fortsetzung fortsetzung(const json& wert, std::string_view schluessel) {
    const json& o = objekt(wert, schluessel);
    return Fortsetzung{
        pflicht(o, "abMs", ganzzahl),
        pflicht(o, "abStueck", [](const json& w, std::string_view s) { return eintraege(w, s, ganzzahl); })};
}

}  // namespace

std::string datumText(Zeitpunkt zeit) {
    using namespace std::chrono;
    const auto sekunden = floor<seconds>(zeit);
    const auto tage = floor<days>(sekunden);
    const year_month_day datum(tage);
    const hh_mm_ss uhrzeit(sekunden - tage);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(datum.year()),
                       static_cast<unsigned>(datum.month()), static_cast<unsigned>(datum.day()),
                       uhrzeit.hours().count(), uhrzeit.minutes().count(), uhrzeit.seconds().count());
}

std::optional<Zeitpunkt> datumLesen(std::string_view text) {
    using namespace std::chrono;
    auto ziffern = [&](size_t ab, size_t anzahl) -> std::optional<int> {
        if (ab + anzahl > text.size()) return std::nullopt;
        int wert = 0;
        for (size_t i = ab; i < ab + anzahl; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            wert = wert * 10 + (text[i] - '0');
        }
        return wert;
    };
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    auto j = ziffern(0, 4), mo = ziffern(5, 2), t = ziffern(8, 2), h = ziffern(11, 2), mi = ziffern(14, 2),
         s = ziffern(17, 2);
    if (!j || !mo || !t || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    size_t pos = 19;
    nanoseconds bruch{0};
    if (text[pos] == '.') {
        ++pos;
        const size_t start = pos;
        long long skala = 100000000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            bruch += nanoseconds((text[pos] - '0') * skala);
            skala /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos + 1 != text.size() || text[pos] != 'Z') return std::nullopt;
    // The clock counts nanoseconds in 64 bits: later or earlier years cannot be held.
    static_assert(sys_days(year(2261) / December / 31) + days(1) <= time_point_cast<days>(Zeitpunkt::max()));
    static_assert(sys_days(year(1678) / January / 1) >= time_point_cast<days>(Zeitpunkt::min()) + days(1));
    if (*j < 1678 || *j > 2261) return std::nullopt;
    const year_month_day datum{year(*j), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*t))};
    if (!datum.ok()) return std::nullopt;
    const auto zeit = sys_days(datum) + hours(*h) + minutes(*mi) + seconds(*s) + bruch;
    return time_point_cast<Zeitpunkt::duration>(zeit);
}

std::string schreiben(const Aufnahme& aufnahme) {
    return ausgeben(alsJson(aufnahme));
}
std::string schreiben(const GeraetStand& stand) {
    return ausgeben(alsJson(stand));
}

Aufnahme lesen(std::string_view inhalt) {
    json j;
    try {
        j = json::parse(inhalt);
    } catch (const json::exception& e) {
        throw AufnahmeLesefehler(fmt::format("kein JSON ({})", e.what()));
    }
    if (!j.is_object()) throw AufnahmeLesefehler("kein JSON-Objekt");
    Aufnahme a(pflicht(j, "id", text), pflicht(j, "titel", text), pflicht(j, "beginn", datum),
               pflicht(j, "spuren", texte));
    a.serverId = wahlweise(j, "serverId", text);
    a.einwilligung = pflicht(j, "einwilligung", wahrheit);
    a.stuecke =
        pflicht(j, "stuecke", [](const json& w, std::string_view s) { return eintraege(w, s, ganzzahl); });
    a.hashes = pflicht(j, "hashes", [](const json& w, std::string_view s) { return eintraege(w, s, text); });
    a.bestaetigt = pflicht(j, "bestaetigt", texte);
    a.luecken =
        pflicht(j, "luecken", [](const json& w, std::string_view s) { return elemente(w, s, luecke); });
    a.dauerMs = wahlweise(j, "dauerMs", ganzzahl);
    a.lokalFertig = pflicht(j, "lokalFertig", wahrheit);
    a.fertigGemeldet = pflicht(j, "fertigGemeldet", wahrheit);
    a.serverStatus = wahlweise(j, "serverStatus", text);
    a.fehler = wahlweise(j, "fehler", text);
    a.gerettet = wahlweise(j, "gerettet", texte);
    a.terminId = wahlweise(j, "terminId", text);
    a.weg = wahlweise(j, "weg", text);
    a.tonAnServer = wahlweise(j, "tonAnServer", wahrheit);
    a.geraet = wahlweise(j, "geraet", geraetStand);
    a.konto = wahlweise(j, "konto", text);
    a.fortsetzung = wahlweise(j, "fortsetzung", fortsetzung);
    a.notizen =
        wahlweise(j, "notizen", [](const json& w, std::string_view s) { return elemente(w, s, stichpunkt); });
    a.notizenGesendet = wahlweise(j, "notizenGesendet", wahrheit);
    a.geloescht = wahlweise(j, "geloescht", wahrheit);
    return a;
}

}  // namespace AufnahmeJson
}  // namespace quendira
