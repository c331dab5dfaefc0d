#include "kit/erfassung/Rettung.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <vector>

#include "kit/Datei.h"
#include "kit/Protokoll.h"
#include "kit/erfassung/Journal.h"
#include "kit/erfassung/M4a.h"

namespace quendira::Rettung {

namespace {

namespace fs = std::filesystem;

void loeschen(const fs::path& datei) {
    std::error_code egal;
    fs::remove(datei, egal);
}

std::vector<std::string> teile(const std::string& text) {
    std::vector<std::string> ergebnis;
    std::size_t ab = 0;
    while (ab <= text.size()) {
        const std::size_t bis = std::min(text.find('-', ab), text.size());
        if (bis > ab) ergebnis.push_back(text.substr(ab, bis - ab));
        ab = bis + 1;
    }
    return ergebnis;
}

std::optional<std::int64_t> zahl(const std::string& text) {
    std::int64_t wert = 0;
    auto [rest, fehler] = std::from_chars(text.data(), text.data() + text.size(), wert);
    if (fehler != std::errc() || rest != text.data() + text.size() || wert < 0) return std::nullopt;
    return wert;
}

// A record for a journal whose recording the store does not know (its record could not be
// written, or does not read): the audio is the user's, so it becomes a recording of its own. Its
// start is the journal's last write less the chunk's place; the closing at start-up gives it its
// length and error text.
std::optional<Aufnahme> aufnahmeAnlegen(Ablage& ablage, const fs::path& journal, const std::string& id,
                                        std::int64_t seq) {
    if (!Datei::sichererName(id)) return std::nullopt;
    std::error_code fehler;
    const auto geaendert = fs::last_write_time(journal, fehler);
    auto beginn = std::chrono::system_clock::now();
    if (!fehler)
        beginn =
            std::chrono::time_point_cast<Zeitpunkt::duration>(std::chrono::file_clock::to_sys(geaendert));
    beginn -= std::chrono::seconds(30) * (seq + 1);
    Aufnahme a(id, "Gerettete Aufnahme", std::chrono::time_point_cast<Zeitpunkt::duration>(beginn),
               {"system", "mic"});
    try {
        ablage.neu(a);
    } catch (const DateiFehler& f) {
        Protokoll::schreibe("Rettung: Aufnahme " + id + " ließ sich nicht anlegen: " + f.what() +
                            ", Journal bleibt für den nächsten Start");
        return std::nullopt;
    }
    Protokoll::schreibe("Rettung: Aufnahme " + id + " war unbekannt, neu angelegt");
    return a;
}

// Whether the chunk is stored already: confirmed by the service, or its file (pending or kept)
// is there and opens. A hash in the record alone is not enough: the record may list a chunk whose
// file went to another disk (a data root that was unmounted meanwhile), and the journal is then
// the only copy.
bool schonAbgelegt(const Tresor& tresor, Ablage& ablage, const std::optional<Aufnahme>& aufnahme,
                   const std::string& id, const StueckId& stueck) {
    const std::string schluessel = stueck.schluessel();
    if (aufnahme && std::find(aufnahme->bestaetigt.begin(), aufnahme->bestaetigt.end(), schluessel) !=
                        aufnahme->bestaetigt.end())
        return true;
    const fs::path datei = ablage.ordner(id) / Tresor::stueckDateiname(stueck.spur, stueck.seq);
    for (const fs::path& kandidat : {datei, fs::path(datei.string() + ".behalten")}) {
        try {
            tresor.entschluessele(Datei::lesen(kandidat), Tresor::stueckZusatz(id, stueck.spur, stueck.seq));
            return true;
        } catch (const std::exception&) {
            // Missing, unreadable or not opening: not stored.
        }
    }
    return false;
}

// A journal's name without its ending: "<id>-<spur>-<seq>", where the id may hold dashes itself.
struct JournalName {
    std::string id;
    std::string spur;
    std::int64_t seq = 0;
};

std::optional<JournalName> zerlegen(const std::string& stamm) {
    const auto stuecke = teile(stamm);
    const auto seq = stuecke.size() >= 3 ? zahl(stuecke.back()) : std::nullopt;
    if (!seq) return std::nullopt;
    JournalName ergebnis{stuecke[0], stuecke[stuecke.size() - 2], *seq};
    for (std::size_t i = 1; i + 2 < stuecke.size(); ++i) ergebnis.id += "-" + stuecke[i];
    return ergebnis;
}

// The files in the journal folder, in name order; none when it cannot be read.
std::vector<std::string> journalNamen(const fs::path& ordner) {
    std::vector<std::string> namen;
    std::error_code fehler;
    for (fs::directory_iterator it(ordner, fehler), ende; !fehler && it != ende; it.increment(fehler))
        namen.push_back(it->path().filename().string());
    std::sort(namen.begin(), namen.end());
    return namen;
}

// What becomes of a journal after its turn: deleted once its chunk is stored, or when it holds
// nothing that could become one; kept for the next start when the disk or the store refused.
enum class Ausgang { gerettet, verworfen, bleibt };

// The chunk of a readable journal, put together, stored in its recording and noted there.
Ausgang stueckAblegen(const Tresor& tresor, Ablage& ablage, const JournalName& j,
                      const Journal::Inhalt& inhalt) {
    const StueckId stueck{j.spur, j.seq};
    const std::string schluessel = stueck.schluessel();
    const std::int64_t g =
        std::min<std::int64_t>(std::int64_t(inhalt.pakete.size()) * 1024 - inhalt.vorlauf, inhalt.frames);
    std::vector<std::uint8_t> m4a;
    try {
        m4a = M4a::zusammensetzen(inhalt.kanaele, inhalt.cookie, inhalt.pakete, g, inhalt.vorlauf);
    } catch (const std::exception& e) {
        // What the journal holds cannot become a chunk; keeping it would fail at every start.
        Protokoll::schreibe("Rettung: Stück " + schluessel + " ließ sich nicht zusammensetzen: " + e.what());
        return Ausgang::verworfen;
    }
    std::string hash;
    try {
        hash = tresor.legeAb(j.id, j.spur, j.seq, m4a);
    } catch (const std::exception& e) {
        // A disk that refuses now may take it at the next start: the journal is the only copy.
        Protokoll::schreibe("Rettung: Stück " + schluessel + " ließ sich nicht zusammensetzen: " + e.what() +
                            ", Journal bleibt für den nächsten Start");
        return Ausgang::bleibt;
    }
    ablage.stueckVermerken(j.id, stueck, hash);
    const std::int64_t inStueckMs = std::int64_t(double(std::max<std::int64_t>(g, 0)) / 48000.0 * 1000.0);
    const std::int64_t endeMs = j.seq * 30000 + inStueckMs;
    ablage.aendere(j.id, [&](Aufnahme& a) {
        a.dauerMs = std::max(a.dauerMs.value_or(0), endeMs);
        if (!a.gerettet) a.gerettet.emplace();
        a.gerettet->push_back(schluessel);
    });
    Protokoll::schreibe(
        fmt::format("Rettung: Stück {} aus dem Journal gerettet: {:.1f} s, {} Pakete, {} Einträge{}",
                    schluessel, double(inStueckMs) / 1000.0, inhalt.pakete.size(), inhalt.eintraege,
                    inhalt.unlesbarAb ? ", ab Eintrag " + std::to_string(*inhalt.unlesbarAb) + " unlesbar"
                                      : std::string()));
    return Ausgang::gerettet;
}

// One journal's turn: it becomes a chunk unless its name is not a journal's, its chunk is stored
// already or it holds no readable sound; a recording the store does not know is made for it first.
Ausgang journalRetten(const Tresor& tresor, Ablage& ablage, const fs::path& datei) {
    const std::string name = datei.filename().string();
    const std::string endung = ".journal";
    if (name.size() < endung.size() ||
        name.compare(name.size() - endung.size(), endung.size(), endung) != 0) {
        Protokoll::schreibe("Rettung: " + name + " ist kein Journal, gelöscht");
        return Ausgang::verworfen;
    }
    const auto j = zerlegen(name.substr(0, name.size() - endung.size()));
    if (!j) return Ausgang::verworfen;

    auto aufnahme = ablage.hole(j->id);
    if (!aufnahme && !Datei::sichererName(j->id)) {
        Protokoll::schreibe("Rettung: " + name + " trägt keine gültige Kennung, gelöscht");
        return Ausgang::verworfen;
    }
    const StueckId stueck{j->spur, j->seq};
    if (schonAbgelegt(tresor, ablage, aufnahme, j->id, stueck)) {
        Protokoll::schreibe("Rettung: Stück " + stueck.schluessel() +
                            " war schon abgelegt, Journal gelöscht");
        return Ausgang::verworfen;
    }
    const auto inhalt = Journal::lesen(datei, j->id, j->spur, j->seq, tresor);
    if (!inhalt || inhalt->pakete.empty()) {
        Protokoll::schreibe("Rettung: Journal " + stueck.schluessel() + " ohne lesbaren Ton, gelöscht");
        return Ausgang::verworfen;
    }
    if (!aufnahme) aufnahme = aufnahmeAnlegen(ablage, datei, j->id, j->seq);
    if (!aufnahme) return Ausgang::bleibt;
    return stueckAblegen(tresor, ablage, *j, *inhalt);
}

}  // namespace

int offeneStueckeRetten(const Tresor& tresor, Ablage& ablage) {
    const fs::path ordner = Journal::ordner(ablage.wurzel());
    int gerettet = 0;
    for (const std::string& name : journalNamen(ordner)) {
        const fs::path datei = ordner / name;
        const Ausgang ausgang = journalRetten(tresor, ablage, datei);
        if (ausgang != Ausgang::bleibt) loeschen(datei);
        if (ausgang == Ausgang::gerettet) ++gerettet;
    }
    return gerettet;
}

}  // namespace quendira::Rettung
