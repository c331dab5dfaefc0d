/*
 * Turns recording records into JSON text and back, and formats times and gaps for display. Writing
 * runs from `schreiben` through the `alsJson` overloads, which build a tree, to `ausgeben`, which
 * makes the text. Reading runs from `lesen` through the strict parser to `aufnahme`, which hands
 * nested parts to their own readers and reports failures as `AufnahmeLesefehler`. Both directions
 * spell out the field names separately, so a change to one side needs the same change on the
 * other. Nothing is cached between calls.
 */
#include "kit/Aufnahme.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kit/JsonStreng.h"

namespace quendira {

// Whole seconds only, the rest is cut off, and negative input counts as 0. 72000 gives "1:12";
// 3725000 is 3725 s and gives "1:02:05".
std::string uhrzeit(std::int64_t ms) {
    const std::int64_t sekunden = std::max<std::int64_t>(ms, 0) / 1000;
    const auto h = sekunden / 3600;
    const auto m = sekunden / 60 % 60;
    const auto s = sekunden % 60;
    return h > 0 ? fmt::format("{}:{:02}:{:02}", h, m, s) : fmt::format("{}:{:02}", m, s);
}

// The end is computed in milliseconds before either time is cut to seconds, so a short gap can
// show the same time twice: 300 ms at 60200 reads "1:00 bis 1:00".
std::string Luecke::alsText() const {
    return "in der Spur " + spur + " fehlen " + uhrzeit(beiMs) + " bis " + uhrzeit(beiMs + dauerMs);
}

using nlohmann::json;
namespace js = JsonStreng;

std::string StueckId::schluessel() const {
    return fmt::format("{}/{}", spur, seq);
}

Aufnahme::Aufnahme(std::string id_, std::string titel_, Zeitpunkt beginn_, std::vector<std::string> spuren_)
    : id(std::move(id_)), titel(std::move(titel_)), beginn(beginn_), spuren(std::move(spuren_)) {}

// A record that names an account does not match a caller without one.
bool Aufnahme::gehoert(const std::optional<std::string>& kontoSchluessel) const {
    if (!konto) return true;
    return kontoSchluessel && *kontoSchluessel == *konto;
}

// An unset `weg` compares unequal to the text, so it yields false. A missing `geraet` counts as
// not handed over, since no state has been recorded yet.
bool Aufnahme::aufDemGeraet() const {
    return weg == "geraet" && (!geraet || !geraet->anServer);
}

namespace AufnahmeJson {

namespace {

// ---- writing ----

json alsJson(const GeraetStand& g) {
    // nlohmann makes an object of a braced list when each inner pair starts with a string;
    // otherwise it would be an array.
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
        // Stored even if every entry was left out: an empty object keeps `zeiten` set after
        // reading, while a missing key means it was never set.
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

// The `alsJson` overloads of the element types must stand above this template. They are found
// where it is defined; argument-dependent lookup searches the types' own namespace, not this
// nested one.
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
    // These fields are written even when empty, because `aufnahme` demands them with `pflicht`.
    // The optional ones below get a key only when set.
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
    // A set but empty list is written as [], so it stays distinct from an unset one.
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
        // The key mic/12 becomes mic\/12 in the file; a JSON parser reads both as the same text.
        if (c == '/') ergebnis += '\\';
        ergebnis += c;
    }
    return ergebnis;
}

// ---- reading ----

Zeitpunkt datum(const js::Stelle& stelle) {
    if (stelle.wert.is_string())
        if (auto zeit = datumLesen(stelle.wert.get_ref<const std::string&>())) return *zeit;
    // Reached for a value that is no string as well as for a string `datumLesen` refuses. It must
    // not return, as there is no date to give back.
    js::falsch(stelle, "Datum");
}

GeraetStand geraetStand(const js::Stelle& o) {
    GeraetStand g;
    g.fertig = js::pflicht(o, "fertig", js::wahrheit);
    g.hochgeladen = js::pflicht(o, "hochgeladen", js::wahrheit);
    g.abgebrochen = js::pflicht(o, "abgebrochen", js::wahrheit);
    g.versuche = js::pflicht(o, "versuche", js::ganzzahl);
    g.fehler = js::wahlweise(o, "fehler", js::text);
    g.anServer = js::wahlweise(o, "anServer", js::text);
    g.anServerGemeldet = js::pflicht(o, "anServerGemeldet", js::wahrheit);
    g.zeiten = js::wahlweise(o, "zeiten", js::karte(js::zahl));
    return g;
}

Luecke luecke(const js::Stelle& o) {
    // The values follow the member order of the struct. `beiMs` and `dauerMs` have the same type,
    // so swapping them would compile unnoticed.
    return Luecke{js::pflicht(o, "spur", js::text), js::pflicht(o, "beiMs", js::ganzzahl),
                  js::pflicht(o, "dauerMs", js::ganzzahl), js::pflicht(o, "grund", js::text)};
}

Stichpunkt stichpunkt(const js::Stelle& o) {
    return Stichpunkt{js::pflicht(o, "id", js::text), js::pflicht(o, "beiMs", js::ganzzahl),
                      js::pflicht(o, "text", js::text)};
}

Fortsetzung fortsetzung(const js::Stelle& o) {
    return Fortsetzung{js::pflicht(o, "abMs", js::ganzzahl),
                       js::pflicht(o, "abStueck", js::karte(js::ganzzahl))};
}

Aufnahme aufnahme(const js::Stelle& j) {
    const auto texte = js::liste(js::text);
    // The four constructor arguments are evaluated in no fixed order, so with several bad fields
    // the one reported first may vary.
    Aufnahme a(js::pflicht(j, "id", js::text), js::pflicht(j, "titel", js::text),
               js::pflicht(j, "beginn", datum), js::pflicht(j, "spuren", texte));
    // A field added later belongs under `wahlweise`: with `pflicht`, records stored before it
    // existed could no longer be read.
    a.serverId = js::wahlweise(j, "serverId", js::text);
    a.einwilligung = js::pflicht(j, "einwilligung", js::wahrheit);
    a.stuecke = js::pflicht(j, "stuecke", js::karte(js::ganzzahl));
    a.hashes = js::pflicht(j, "hashes", js::karte(js::text));
    a.bestaetigt = js::pflicht(j, "bestaetigt", texte);
    a.luecken = js::pflicht(j, "luecken", js::liste(luecke));
    a.dauerMs = js::wahlweise(j, "dauerMs", js::ganzzahl);
    a.lokalFertig = js::pflicht(j, "lokalFertig", js::wahrheit);
    a.fertigGemeldet = js::pflicht(j, "fertigGemeldet", js::wahrheit);
    a.serverStatus = js::wahlweise(j, "serverStatus", js::text);
    a.fehler = js::wahlweise(j, "fehler", js::text);
    a.gerettet = js::wahlweise(j, "gerettet", texte);
    a.terminId = js::wahlweise(j, "terminId", js::text);
    a.weg = js::wahlweise(j, "weg", js::text);
    a.tonAnServer = js::wahlweise(j, "tonAnServer", js::wahrheit);
    a.geraet = js::wahlweise(j, "geraet", geraetStand);
    a.konto = js::wahlweise(j, "konto", js::text);
    a.fortsetzung = js::wahlweise(j, "fortsetzung", fortsetzung);
    a.notizen = js::wahlweise(j, "notizen", js::liste(stichpunkt));
    a.notizenGesendet = js::wahlweise(j, "notizenGesendet", js::wahrheit);
    a.geloescht = js::wahlweise(j, "geloescht", js::wahrheit);
    return a;
}

}  // namespace

std::string datumText(Zeitpunkt zeit) {
    using namespace std::chrono;
    // Rounds towards the past, also before 1970, so the time of day never turns negative: 1.5 s
    // before the epoch becomes 1969-12-31T23:59:58Z. The fraction is lost, so a time read back can
    // be earlier than the one written.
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
    // Accepts digits alone, so a sign or a blank inside a field makes the date invalid.
    auto ziffern = [&](size_t ab, size_t anzahl) -> std::optional<int> {
        if (ab + anzahl > text.size()) return std::nullopt;
        int wert = 0;
        for (size_t i = ab; i < ab + anzahl; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            wert = wert * 10 + (text[i] - '0');
        }
        return wert;
    };
    // 20 characters is the shortest form, 19 up to the seconds plus the "Z". The length is tested
    // first because the fixed positions after it are indexed directly.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    auto j = ziffern(0, 4), mo = ziffern(5, 2), t = ziffern(8, 2), h = ziffern(11, 2), mi = ziffern(14, 2),
         s = ziffern(17, 2);
    // Second 60 is let through for leap seconds and carries over in the sum below: 23:59:60
    // becomes 00:00:00 of the next day.
    if (!j || !mo || !t || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    size_t pos = 19;
    nanoseconds bruch{0};
    if (text[pos] == '.') {
        ++pos;
        const size_t start = pos;
        // Weight of the first decimal in nanoseconds. ".25" adds 2 * 100000000 and 5 * 10000000,
        // that is 250 ms. After nine digits the weight is 0, so further ones are accepted but add
        // nothing.
        long long skala = 100000000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            bruch += nanoseconds((text[pos] - '0') * skala);
            skala /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    // The "Z" must be the last character; an offset such as +01:00 is refused. If the digits ran
    // to the end, the length test fails first and `text[pos]` is not read.
    if (pos + 1 != text.size() || text[pos] != 'Z') return std::nullopt;
    // The clock counts nanoseconds in 64 bits: later or earlier years cannot be held.
    static_assert(sys_days(year(2261) / December / 31) + days(1) <= time_point_cast<days>(Zeitpunkt::max()));
    static_assert(sys_days(year(1678) / January / 1) >= time_point_cast<days>(Zeitpunkt::min()) + days(1));
    // Must come before the sum, which is formed in nanoseconds and would overflow for distant
    // years. 1677 and 2262 fit only in part and are refused whole.
    if (*j < 1678 || *j > 2261) return std::nullopt;
    const year_month_day datum{year(*j), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*t))};
    // Catches what the digit checks let pass, such as month 13 or February 30.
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
        j = JsonStreng::parsen(inhalt);
    } catch (const json::exception& e) {
        throw AufnahmeLesefehler(fmt::format("kein JSON ({})", e.what()));
    }
    // Valid JSON can also be a list or a bare number, which has no fields to look up.
    if (!j.is_object()) throw AufnahmeLesefehler("kein JSON-Objekt");
    // Translates the field readers' error, so callers need to handle one type for both bad JSON
    // and bad fields. The record is returned only once every field has been read.
    try {
        return aufnahme(j);
    } catch (const js::LeseFehler& e) {
        throw AufnahmeLesefehler(e.what());
    }
}

}  // namespace AufnahmeJson
}  // namespace quendira
