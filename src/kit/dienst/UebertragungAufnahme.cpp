// What one recording goes through with the service, step by step as the upload queue's pass
// takes it: create it there, upload its sealed chunks, send the notes, report the end, and for
// a recording transcribed on this computer upload the transcript or report the hand-over to a
// server route. Which recording goes next, and what a failure here means for the pass, is in
// Uebertragung.cpp.

#include <algorithm>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kit/Datei.h"
#include "kit/JsonStreng.h"
#include "kit/Protokoll.h"
#include "kit/SerielleSchlange.h"
#include "kit/Sha256.h"
#include "kit/dienst/Uebertragung.h"
#include "kit/erfassung/Ersatzstueck.h"
#include "kit/erfassung/M4a.h"
#include "kit/erfassung/StueckSchreiber.h"
#include "kit/geraet/GeraetErgebnis.h"

namespace quendira {

namespace {

constexpr const char* kGeraet = "geraet";
constexpr std::chrono::milliseconds kSicherungsAbstand{250};  // between two saves of confirmations
constexpr std::int64_t kFramesProMs = 48;                     // the tracks' 48 kHz

std::string stueckText(const StueckId& s) {
    return s.spur + "/" + std::to_string(s.seq);
}

// Maps and lists in log lines: ["mic": 3, "system": 4], [:] for an empty map, [mic/3, system/4].
std::string karteText(const std::vector<std::pair<std::string, std::int64_t>>& karte) {
    if (karte.empty()) return "[:]";
    std::string text = "[";
    for (std::size_t i = 0; i < karte.size(); ++i) {
        if (i) text += ", ";
        text += "\"" + karte[i].first + "\": " + std::to_string(karte[i].second);
    }
    return text + "]";
}

std::string fehlendText(const std::map<std::string, std::vector<std::int64_t>>& fehlend) {
    if (fehlend.empty()) return "[:]";
    std::string text = "[";
    bool erstes = true;
    for (const auto& [spur, nummern] : fehlend) {
        if (!erstes) text += ", ";
        erstes = false;
        text += "\"" + spur + "\": [";
        for (std::size_t i = 0; i < nummern.size(); ++i) text += (i ? ", " : "") + std::to_string(nummern[i]);
        text += "]";
    }
    return text + "]";
}

std::string stueckListe(const std::vector<StueckId>& stuecke, std::string_view trenner) {
    std::string text;
    for (std::size_t i = 0; i < stuecke.size(); ++i) {
        if (i) text += trenner;
        text += stueckText(stuecke[i]);
    }
    return text;
}

// The chunk numbers of every track of the record, in the record's track order.
std::vector<std::pair<std::string, std::int64_t>> stueckeJeSpur(const Aufnahme& a) {
    std::vector<std::pair<std::string, std::int64_t>> stuecke;
    for (const auto& spur : a.spuren) {
        auto it = a.stuecke.find(spur);
        stuecke.emplace_back(spur, it == a.stuecke.end() ? 0 : it->second);
    }
    return stuecke;
}

std::map<std::string, std::int64_t> alsKarte(const std::vector<std::pair<std::string, std::int64_t>>& paare) {
    return {paare.begin(), paare.end()};
}

// Where a chunk lies in its track and how long it is: 30 s each, counted from where the part
// of the recording that holds it begins; the last one of a track ends with the recording.
Luecke verlorenesStueck(const Aufnahme& a, const StueckId& s) {
    constexpr std::int64_t stueckMs = StueckSchreiber::proStueckStandard / kFramesProMs;
    std::int64_t ab = 0;
    std::int64_t erstes = 0;
    if (a.fortsetzung) {
        ab = a.fortsetzung->abMs;
        if (auto it = a.fortsetzung->abStueck.find(s.spur); it != a.fortsetzung->abStueck.end())
            erstes = it->second;
    }
    const std::int64_t beiMs = ab + (s.seq - erstes) * stueckMs;
    std::int64_t dauerMs = stueckMs;
    const auto naechstes = a.stuecke.find(s.spur);
    if (a.dauerMs && naechstes != a.stuecke.end() && s.seq + 1 >= naechstes->second)
        dauerMs = std::clamp<std::int64_t>(*a.dauerMs - beiMs, 1, stueckMs);
    return {s.spur, beiMs, dauerMs, Luecke::unlesbar};
}

// The frames an unopenable chunk says it held, from its m4a's own header: a box that fails
// its check because some audio bytes are damaged still turns into a readable header (it lies
// behind the audio). Used for nothing but the stand-in's length, and only within a chunk's.
std::optional<std::int64_t> kopfFrames(const std::filesystem::path& datei, const Tresor& tresor) {
    try {
        const auto inhalt = M4a::lesen(tresor.entschluesseleUngeprueft(Datei::lesen(datei)));
        if (inhalt.gueltig <= 0 || inhalt.gueltig > StueckSchreiber::proStueckStandard) return std::nullopt;
        return inhalt.gueltig;
    } catch (const std::exception&) {
        return std::nullopt;  // torn or foreign: the record's length stands
    }
}

std::vector<StueckId> fehlendeStuecke(const std::map<std::string, std::vector<std::int64_t>>& fehlend) {
    std::vector<StueckId> stuecke;
    for (const auto& [spur, nummern] : fehlend) {
        for (auto n : nummern) stuecke.push_back({spur, n});
    }
    return stuecke;
}

}  // namespace

bool Uebertragung::offen(const Aufnahme& a) {
    if (!a.fertigGemeldet) return true;
    if (a.weg != kGeraet || !a.geraet) return false;
    if (a.geraet->anServer) return !a.geraet->anServerGemeldet;
    return a.geraet->fertig && !a.geraet->hochgeladen;
}

void Uebertragung::bearbeite(const Aufnahme& aufnahme, const Schnittstelle& api) {
    const std::string& id = aufnahme.id;
    const std::optional<std::string> angelegt = serverAnlegen(aufnahme, api);
    if (!angelegt) return;
    const std::string& sid = *angelegt;

    auto frisch = ablage_.hole(id);
    if (!frisch) return;
    if (frisch->fertigGemeldet) {
        geraetNachFertig(*frisch, sid, api);
        return;
    }
    if (frisch->tonHoch() && stueckeHochladen(id, sid, api) != Hochladen::weiter) return;

    frisch = ablage_.hole(id);
    if (!frisch || !frisch->lokalFertig) return;
    const Aufnahme& a = *frisch;
    if (a.tonHoch() && !ablage_.ausstehend(id).empty()) return;

    const auto stuecke = a.tonHoch() ? stueckeJeSpur(a) : std::vector<std::pair<std::string, std::int64_t>>{};
    const std::optional<std::string> serverWeg =
        (a.weg == kGeraet && a.geraet) ? a.geraet->anServer : std::nullopt;

    notizenSenden(a, sid, api);

    const FertigAntwort antwort =
        api.fertig(sid, a.dauerMs.value_or(0), alsKarte(stuecke), a.luecken, serverWeg);
    if (antwort.art == FertigAntwort::Art::fehlend) {
        fehlendVermerken(id, antwort);
        return;
    }

    {
        std::lock_guard sperre(mutex_);
        stand_.fertigCodes[id] = 202;
    }
    const bool hier = a.aufDemGeraet();
    ablage_.aendere(id, [&](Aufnahme& r) {
        r.fertigGemeldet = true;
        r.serverStatus = hier ? "transcribing" : "queued";
        if (serverWeg && r.geraet) r.geraet->anServerGemeldet = true;
    });
    if (serverWeg) ablage_.geraetAufraeumen(id);
    Protokoll::schreibe("Aufnahme " + id + " fertig gemeldet: 202, " + karteText(stuecke) +
                        (hier ? ", transkribiert auf diesem Computer" : ""));
    if (hier) {
        auto danach = ablage_.hole(id);
        if (!danach) return;
        geraetNachFertig(*danach, sid, api);
    }
}

// The recording's id on the service, made there when it has none yet; nothing when the record
// went away or waits aside because the service refused its route.
std::optional<std::string> Uebertragung::serverAnlegen(const Aufnahme& aufnahme, const Schnittstelle& api) {
    if (aufnahme.serverId) return *aufnahme.serverId;
    const std::string& id = aufnahme.id;
    std::string sid;
    std::optional<std::string> weg = aufnahme.aufDemGeraet() ? aufnahme.weg : std::nullopt;
    try {
        sid = api.anlegen(aufnahme.titel, aufnahme.beginn, aufnahme.spuren, aufnahme.terminId, weg);
    } catch (const SchnittstellenFehler& f) {
        if (!f.istHttp(400) || !weg) throw;
        auto frisch = ablage_.hole(id);
        if (!frisch) return std::nullopt;
        if (!frisch->tonHoch()) {
            // Creating it without a route would hand its audio to the service, which the
            // recording forbids: it waits aside until someone decides.
            ablage_.aendere(
                id, [&](Aufnahme& r) { r.fehler = "Server: Weg geraet abgelehnt (" + f.text() + ")"; });
            Protokoll::schreibe("Aufnahme " + id + ": Weg geraet abgelehnt (" + f.text() +
                                "), Ton bleibt auf dem Gerät, beiseitegelegt");
            return std::nullopt;
        }
        Protokoll::schreibe("Aufnahme " + id + ": Weg geraet abgelehnt (" + f.text() + "), lege ohne Weg an");
        ablage_.aendere(id, [](Aufnahme& r) {
            r.weg.reset();
            r.tonAnServer.reset();
            r.geraet.reset();
        });
        weg.reset();
        sid = api.anlegen(aufnahme.titel, aufnahme.beginn, aufnahme.spuren, aufnahme.terminId, std::nullopt);
    }
    ablage_.aendere(id, [&](Aufnahme& r) { r.serverId = sid; });
    Protokoll::schreibe("Aufnahme " + id + " beim Server angelegt: " + sid + (weg ? ", Weg " + *weg : ""));
    return sid;
}

// The notes once, before the finish report.
void Uebertragung::notizenSenden(const Aufnahme& a, const std::string& sid, const Schnittstelle& api) {
    const std::string& id = a.id;
    if (a.notizen && !a.notizen->empty() && !a.notizenGesendet.value_or(false)) {
        const bool gesendet = api.notizenSenden(sid, *a.notizen);
        ablage_.aendere(id, [](Aufnahme& r) { r.notizenGesendet = true; });
        Protokoll::schreibe("Aufnahme " + id + ": " + std::to_string(a.notizen->size()) + " Notizen " +
                            (gesendet ? "gesendet" : "nicht gesendet, Server kennt sie nicht (404)"));
    }
}

// The service misses chunks: those no longer here set the recording aside.
void Uebertragung::fehlendVermerken(const std::string& id, const FertigAntwort& antwort) {
    {
        std::lock_guard sperre(mutex_);
        stand_.fertigCodes[id] = 400;
    }
    const auto ausstehend = ablage_.ausstehend(id);
    std::vector<StueckId> verloren;
    for (const auto& s : fehlendeStuecke(antwort.fehlend)) {
        if (std::find(ausstehend.begin(), ausstehend.end(), s) == ausstehend.end()) verloren.push_back(s);
    }
    Protokoll::schreibe("Aufnahme " + id + ": Server vermisst " + fehlendText(antwort.fehlend) +
                        ", lokal nicht mehr vorhanden: [" + stueckListe(verloren, ", ") + "]");
    if (!verloren.empty()) {
        ablage_.aendere(id,
                        [&](Aufnahme& r) { r.fehler = "Server: vermisst " + stueckListe(verloren, ", "); });
    }
}

namespace {

// Reads, opens and hashes the next chunk on a thread of its own while the one before is on the
// wire, so that at most two chunks are in memory.
class Vorholer {
public:
    struct Bereit {
        Daten daten;
        std::string sha;
    };

    Vorholer(Ablage& ablage, const Tresor& tresor, const std::string& id,
             const std::vector<StueckId>& stuecke)
        : ablage_(ablage), tresor_(tresor), id_(id), stuecke_(stuecke) {}

    // Starts on chunk i of the list; past its end nothing.
    void vorholen(std::size_t i) {
        if (i >= stuecke_.size()) return;
        auto versprechen = std::make_shared<std::promise<Bereit>>();
        naechstes_ = versprechen->get_future();
        schlange_.async([this, stueck = stuecke_[i], versprechen] {
            try {
                Bereit b;
                b.daten = ablage_.lies(id_, stueck, tresor_);
                b.sha = Sha256::hexVon(b.daten);  // from the bytes that are sent, not from the record
                versprechen->set_value(std::move(b));
            } catch (...) {
                versprechen->set_exception(std::current_exception());
            }
        });
    }

    // The chunk started last; an error of reading or opening it passes through.
    Bereit holen() { return naechstes_.get(); }

private:
    Ablage& ablage_;
    const Tresor& tresor_;
    const std::string& id_;
    const std::vector<StueckId>& stuecke_;
    std::future<Bereit> naechstes_;
    SerielleSchlange schlange_{"quendira.vorbereiten"};  // last: its tasks end before the rest goes
};

// Confirms the uploaded chunks in the store on a thread of its own: each chunk file is deleted
// (or kept) as soon as it is confirmed, while the record with the list of confirmed chunks is
// saved a few times a second and once more at the end, not once per chunk.
class Bestaetiger {
public:
    Bestaetiger(Ablage& ablage, const std::string& id) : ablage_(ablage), id_(id) {}

    // However the upload ends, the record's file gets the last confirmations: the queue runs
    // this task after those before it.
    ~Bestaetiger() {
        schlange_.async([this] {
            if (ungesichert_) ablage_.bestaetige(id_, std::vector<StueckId>{});
            ungesichert_ = false;
        });
    }

    void bestaetigen(StueckId stueck, std::size_t groesse, std::string sha) {
        {
            std::lock_guard sperre(offenSperre_);
            offen_.push_back({std::move(stueck), groesse, std::move(sha)});
        }
        schlange_.async([this] { vermerken(); });
    }

    // The confirmations so far are in the store: before the queue changes the record itself.
    void abwarten() {
        schlange_.sync([] {});
    }

private:
    struct Bestaetigt {
        StueckId stueck;
        std::size_t groesse;
        std::string sha;
    };

    void vermerken() {
        std::vector<Bestaetigt> jetzt;
        {
            std::lock_guard sperre(offenSperre_);
            jetzt.swap(offen_);
        }
        if (jetzt.empty()) return;  // taken along by the task before
        std::vector<StueckId> ids;
        for (const auto& j : jetzt) ids.push_back(j.stueck);
        const auto nun = std::chrono::steady_clock::now();
        const bool sichern = nun - gesichert_ >= kSicherungsAbstand;
        ablage_.bestaetige(id_, ids, sichern);
        if (sichern) gesichert_ = nun;
        ungesichert_ = !sichern;
        for (const auto& j : jetzt)
            Protokoll::schreibe("Stück " + stueckText(j.stueck) + " bestätigt (" + std::to_string(j.groesse) +
                                " Byte, " + j.sha.substr(0, 12) + ")");
    }

    Ablage& ablage_;
    const std::string& id_;
    std::mutex offenSperre_;
    std::vector<Bestaetigt> offen_;  // confirmed by the service, not yet in the store
    // Only on the confirming thread:
    std::chrono::steady_clock::time_point gesichert_ = std::chrono::steady_clock::now();
    bool ungesichert_ = false;                           // in the cached record, not yet in its file
    SerielleSchlange schlange_{"quendira.bestaetigen"};  // last: its tasks end before the rest goes
};

}  // namespace

// One chunk is on the wire at a time. The local work around it runs beside the upload instead of
// between two uploads, so a backlog goes up at about the speed of the network alone: `Vorholer`
// prepares the next chunk, `Bestaetiger` confirms the uploaded ones. Until its confirmation is in
// the store a chunk file stays pending: after a crash it goes up once more, which the service
// answers like the first time.
Uebertragung::Hochladen Uebertragung::stueckeHochladen(const std::string& id, const std::string& sid,
                                                       const Schnittstelle& api) {
    const auto stuecke = ablage_.ausstehend(id);
    if (stuecke.empty()) return Hochladen::weiter;
    if (const auto a = ablage_.hole(id);
        a && a->fehler == Aufnahme::schluesselFehler && !schluesselPasstWieder(id, stuecke.front()))
        return Hochladen::schluessel;

    std::vector<Unlesbar> unlesbar;
    bool gelesen = false;  // some chunk of the recording opened in this pass
    // In this order, so that the prepared chunks are gone before the last save of confirmations.
    Bestaetiger bestaetiger(ablage_, id);
    Vorholer vorholer(ablage_, tresor_, id, stuecke);

    vorholer.vorholen(0);
    for (std::size_t i = 0; i < stuecke.size(); ++i) {
        const StueckId& stueck = stuecke[i];
        Vorholer::Bereit bereit;
        try {
            bereit = vorholer.holen();
        } catch (const AblageFehler& f) {
            // A chunk that does not open never will; it must not hold up the rest for ever.
            if (f.fall() != AblageFehler::Fall::oeffnen) throw;
            unlesbar.push_back({stueck, f.what()});
            vorholer.vorholen(i + 1);
            continue;
        }
        gelesen = true;
        if (halt_.load()) return Hochladen::halt;
        vorholer.vorholen(i + 1);
        const StueckAntwort antwort = api.stueckSenden(sid, stueck, bereit.daten, bereit.sha);
        if (antwort.art == StueckAntwort::Art::ok) {
            bestaetiger.bestaetigen(stueck, bereit.daten.size(), std::move(bereit.sha));
            continue;
        }
        bestaetiger.abwarten();
        if (antwort.art == StueckAntwort::Art::nurGeraet) {
            ablage_.aendere(id, [](Aufnahme& r) {
                r.weg = kGeraet;
                r.tonAnServer = false;
                if (!r.geraet) r.geraet = GeraetStand{};
            });
            Protokoll::schreibe("Aufnahme " + id +
                                ": Server nimmt keinen Ton (nur auf dem Gerät), transkribiere hier");
            return Hochladen::keinTon;
        }
        const std::string name = stueckText(stueck);
        ablage_.beiseite(id, stueck);
        ablage_.aendere(id,
                        [&](Aufnahme& r) { r.fehler = "Stück " + name + " passt nicht zum Server (409)"; });
        Protokoll::schreibe("Stück " + name + ": Konflikt 409, beiseitegelegt: " + antwort.text);
    }
    bestaetiger.abwarten();
    if (!unlesbar.empty() && unlesbareErsetzen(id, unlesbar, gelesen)) return Hochladen::schluessel;
    return Hochladen::weiter;  // the last save follows as `bestaetiger` ends
}

// While nothing of the recording opens, one chunk tells whether the key fits again, so that
// the others are not read in every pass for nothing.
bool Uebertragung::schluesselPasstWieder(const std::string& id, const StueckId& erstes) {
    try {
        ablage_.lies(id, erstes, tresor_);
    } catch (const AblageFehler& f) {
        if (f.fall() != AblageFehler::Fall::oeffnen) throw;
        return false;
    }
    ablage_.aendere(id, [](Aufnahme& r) {
        if (r.fehler == Aufnahme::schluesselFehler) r.fehler.reset();
    });
    Protokoll::schreibe("Aufnahme " + id + ": Pufferschlüssel passt wieder, Stücke gehen hoch");
    return true;
}

// A chunk that no longer opens is lost. The recording is finished with the rest: the chunk is
// kept aside, a silent stand-in of its length takes its number (the service wants every number,
// and the tracks keep their timeline), and the loss becomes a gap of its track that the record
// and the finish report carry. Only once the recording has ended is the length of its last
// chunk known, and only when something of it opens at all: when nothing does, the key does not
// fit (a recording of silence would be no rest), and the chunks wait where they are with the
// key's error, and so does the finish. True then.
//
// The repair goes in steps that a crash may cut anywhere: the gap first, so that no stand-in
// goes up without it; then a copy of the original aside; the stand-in's hash; last the stand-in
// in the original's place, in one rename. Until that rename the original is still pending and
// the next pass repairs it again, which finds the gap noted and writes it no second time.
bool Uebertragung::unlesbareErsetzen(const std::string& id, const std::vector<Unlesbar>& stuecke,
                                     bool gelesen) {
    const auto a = ablage_.hole(id);
    if (!a || !a->lokalFertig) return false;
    const bool begonnen = std::any_of(a->luecken.begin(), a->luecken.end(),
                                      [](const Luecke& l) { return l.grund == Luecke::unlesbar; });
    if (!gelesen && a->bestaetigt.empty() && !begonnen) {
        if (a->fehler != Aufnahme::schluesselFehler) {
            ablage_.aendere(id, [](Aufnahme& r) { r.fehler = Aufnahme::schluesselFehler; });
            Protokoll::schreibe("Aufnahme " + id + ": " + Aufnahme::schluesselFehler + ", " +
                                std::to_string(stuecke.size()) +
                                " Stücke warten, kein Abschluss: " + stuecke.front().grund);
        }
        return true;
    }
    const auto schritt = [&](int n) {
        if (ersatzSchritt_) ersatzSchritt_(n);
    };
    for (const auto& [stueck, grund] : stuecke) {
        const std::string name = stueckText(stueck);
        const auto spur = spurAus(stueck.spur);
        if (!spur) {
            if (!ablage_.beiseite(id, stueck)) {
                Protokoll::schreibe("Stück " + name +
                                    ": nicht entschlüsselbar, lässt sich nicht beiseitelegen: " + grund);
                continue;
            }
            ablage_.aendere(
                id, [&](Aufnahme& r) { r.fehler = "Stück " + name + " lässt sich nicht entschlüsseln"; });
            Protokoll::schreibe("Stück " + name + ": nicht entschlüsselbar, beiseitegelegt: " + grund);
            continue;
        }
        // Read before anything moves: a repair cut short reads the same original again and so
        // notes the same gap.
        const auto frames =
            kopfFrames(ablage_.ordner(id) / Tresor::stueckDateiname(stueck.spur, stueck.seq), tresor_);
        Luecke luecke = verlorenesStueck(*a, stueck);
        if (frames) luecke.dauerMs = std::max<std::int64_t>((*frames + kFramesProMs - 1) / kFramesProMs, 1);
        const std::string verloren = luecke.alsText();
        ablage_.aendere(id, [&](Aufnahme& r) {
            if (std::find(r.luecken.begin(), r.luecken.end(), luecke) == r.luecken.end())
                r.luecken.push_back(luecke);
            r.fehler = "Stück " + name + " lässt sich nicht entschlüsseln, " + verloren;
        });
        schritt(1);
        if (!ablage_.beiseiteKopieren(id, stueck)) {
            Protokoll::schreibe("Stück " + name +
                                ": nicht entschlüsselbar, lässt sich nicht beiseitelegen: " + grund);
            continue;
        }
        schritt(2);
        const Daten ersatz = ersatzStueck(*spur, frames.value_or(luecke.dauerMs * kFramesProMs));
        ablage_.stueckVermerken(id, stueck, Sha256::hexVon(ersatz));
        schritt(3);
        tresor_.legeAb(id, stueck.spur, stueck.seq, ersatz);
        schritt(4);
        Protokoll::schreibe("Stück " + name + ": nicht entschlüsselbar, beiseitegelegt, " +
                            std::to_string(luecke.dauerMs) + " ms Stille an seiner Stelle, Lücke ab " +
                            std::to_string(luecke.beiMs) + " ms: " + grund);
    }
    return false;
}

void Uebertragung::geraetNachFertig(const Aufnahme& a, const std::string& sid, const Schnittstelle& api) {
    if (a.weg != kGeraet || !a.geraet) return;
    const std::string& id = a.id;
    const GeraetStand& g = *a.geraet;

    if (g.anServer && !g.anServerGemeldet) {
        anServerAbgeben(a, sid, api);
        return;
    }

    if (!g.fertig || g.hochgeladen) return;

    std::optional<GeraetErgebnis> ergebnis;
    if (auto daten = ablage_.geheimLesen(id, "transkript", tresor_)) {
        try {
            ergebnis = JsonStreng::parsen(alsText(*daten)).get<GeraetErgebnis>();
        } catch (const nlohmann::json::exception&) {
            // Unreadable like a missing file: the on-device queue makes it again.
        }
    }
    if (!ergebnis) {
        ablage_.aendere(id, [](Aufnahme& r) {
            if (r.geraet) r.geraet->fertig = false;
        });
        Protokoll::schreibe("Aufnahme " + id + ": Transkript nicht lesbar, wird neu erstellt");
        return;
    }

    try {
        api.transkriptSenden(sid, *ergebnis);
    } catch (const SchnittstellenFehler& f) {
        if (!f.istHttp(409)) throw;
        std::string status;
        try {
            status = api.status(sid);
        } catch (const SchnittstellenFehler&) {
            throw f;
        }
        if (status != "summarizing" && status != "ready") throw;
    }
    ablage_.aendere(id, [](Aufnahme& r) {
        if (r.geraet) r.geraet->hochgeladen = true;
        r.serverStatus = "summarizing";
    });
    if (!a.tonHoch()) ablage_.tonLoeschen(id);
    ablage_.geraetAufraeumen(id);
    Protokoll::schreibe("Aufnahme " + id + ": Transkript vom Gerät hochgeladen, " +
                        std::to_string(ergebnis->abschnitte.size()) + " Abschnitte");
}

// Hands the on-device recording to the server's route; the route works on the audio, so the
// service must hold every chunk first.
void Uebertragung::anServerAbgeben(const Aufnahme& a, const std::string& sid, const Schnittstelle& api) {
    const std::string& id = a.id;
    const GeraetStand& g = *a.geraet;
    if (a.tonHoch() && stueckeHochladen(id, sid, api) != Hochladen::weiter) return;
    const auto stuecke = stueckeJeSpur(a);
    const FertigAntwort antwort =
        api.fertig(sid, a.dauerMs.value_or(0), alsKarte(stuecke), a.luecken, g.anServer);
    if (antwort.art == FertigAntwort::Art::fehlend && a.tonHoch()) {
        // Not handed over yet: chunks that are still here go up again, and the hand-over
        // is reported once more; the kept chunks are therefore not deleted now.
        std::vector<StueckId> wieder, verloren;
        const auto ausstehend = ablage_.ausstehend(id);
        for (const auto& s : fehlendeStuecke(antwort.fehlend)) {
            const bool da = std::find(ausstehend.begin(), ausstehend.end(), s) != ausstehend.end() ||
                            ablage_.wiederAusstehend(id, s);
            (da ? wieder : verloren).push_back(s);
        }
        Protokoll::schreibe("Aufnahme " + id + ": Server vermisst " + fehlendText(antwort.fehlend) +
                            " bei der Abgabe, erneut hochzuladen: [" + stueckListe(wieder, ", ") +
                            "], lokal nicht mehr vorhanden: [" + stueckListe(verloren, ", ") + "]");
        if (!verloren.empty()) {
            ablage_.aendere(
                id, [&](Aufnahme& r) { r.fehler = "Server: vermisst " + stueckListe(verloren, ", "); });
        } else {
            std::lock_guard sperre(mutex_);
            geweckt_ = true;
        }
        return;
    }
    ablage_.aendere(id, [](Aufnahme& r) {
        if (r.geraet) r.geraet->anServerGemeldet = true;
        r.serverStatus = "queued";
    });
    ablage_.geraetAufraeumen(id);
    Protokoll::schreibe("Aufnahme " + id + " an den Server abgegeben (" + *g.anServer + ")");
}

}  // namespace quendira
