/*
 * Keeps recordings on disk, one folder per id holding a JSON record and sealed audio chunks, and
 * serves the records from a map in memory. An operation on a record takes the mutex, has the map
 * filled from disk if that has not happened yet, changes a copy and hands it to one routine that
 * updates the map first and the file second. Chunk operations work on file names instead: a folder
 * listing shows what is pending, and a rename or deletion moves a chunk on. The mutex is not
 * recursive, so the private helpers take no lock and expect the caller to hold it. Reading a
 * single pending chunk is the one disk operation that goes without it.
 */
#include "kit/Ablage.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kit/Ablageort.h"
#include "kit/Datei.h"
#include "kit/Protokoll.h"
#include "kit/Sha256.h"
#include "kit/Speichermarke.h"

namespace quendira {

namespace fs = std::filesystem;

namespace {

// A name ending in ".enc.behalten" does not end in ".enc", so the two suffix tests exclude each
// other and a rename alone takes a chunk out of the pending ones.
constexpr std::string_view endungStueck = ".enc";
constexpr std::string_view endungBehalten = ".enc.behalten";

// The length test has to come first: for a text shorter than the suffix the subtraction would wrap
// around and substr would throw.
bool endetMit(std::string_view text, std::string_view ende) {
    return text.size() >= ende.size() && text.substr(text.size() - ende.size()) == ende;
}

// substr cuts the count down to what the text has, so a text shorter than the prefix compares
// unequal and needs no length test.
bool beginntMit(std::string_view text, std::string_view anfang) {
    return text.substr(0, anfang.size()) == anfang;
}

// Chunk numbers in file names are read whole, however many digits they have.
std::optional<std::int64_t> nummer(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t wert = 0;
    auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), wert);
    // from_chars stops at the first character that is no digit without reporting an error, so the
    // end pointer is what rejects "00012x". It accepts a minus sign for a signed type, hence the
    // separate test. A number too large for 64 bits comes back as an error; leading zeros are
    // fine, "00012" gives 12.
    if (fehler != std::errc() || ende != text.data() + text.size() || text.front() == '-')
        return std::nullopt;
    return wert;
}

// Looks at the folder's direct entries only. A missing folder sets the error at once and the loop
// does not run. Failed deletions go into an error code of their own, so one of them does not end
// the listing.
void entfernenWenn(const fs::path& ordner, const std::function<bool(const std::string&)>& weg) {
    std::error_code fehler;
    for (fs::directory_iterator it(ordner, fehler), ende; !fehler && it != ende; it.increment(fehler)) {
        const std::string name = it->path().filename().string();
        std::error_code egal;
        if (weg(name)) fs::remove(it->path(), egal);
    }
}

// Every name the store writes atomically into a recording's folder: the record, chunks
// ("<track>-<at least five digits>.enc", as Tresor::stueckDateiname makes them) and the sealed
// side files "transkript.enc" and "zwischen-<track>.enc".
bool eigenerName(std::string_view name) {
    const auto spur = [](std::string_view t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    };
    if (name == "aufnahme.json" || name == "transkript.enc") return true;
    if (!endetMit(name, ".enc")) return false;
    name.remove_suffix(4);
    if (beginntMit(name, "zwischen-")) return spur(name.substr(9));
    // For "ton-00012.enc" the name is "ton-00012" by now, split into the track "ton" and the
    // digits "00012". "ton-12.enc" is refused for having fewer than five digits, although nummer()
    // could read it.
    const auto strich = name.rfind('-');
    if (strich == std::string_view::npos || !spur(name.substr(0, strich))) return false;
    const std::string_view ziffern = name.substr(strich + 1);
    return ziffern.size() >= 5 && nummer(ziffern).has_value();
}

// What a process killed in the middle of a write left in a recording's folder. Only on the first
// load, before this process writes there: a temporary file of a write still under way would go too.
// Only regular files of exactly the store's own temporary names go, never through a link: the
// folder may hold the user's files, and a linked folder may lead out of the data root.
void zwischendateienEntfernen(const fs::path& ordner) {
    std::error_code fehler;
    if (!fs::is_directory(fs::symlink_status(ordner, fehler))) return;
    // Names are collected first and unlinked afterwards, because it is unspecified whether a
    // directory iterator still shows entries that change while it runs.
    std::vector<fs::path> reste;
    for (fs::directory_iterator it(ordner, fehler), ende; !fehler && it != ende; it.increment(fehler)) {
        const std::string name = it->path().filename().string();
        const auto ziel = Datei::zielDerZwischendatei(name);
        std::error_code egal;
        if (ziel && eigenerName(*ziel) && it->symlink_status(egal).type() == fs::file_type::regular)
            reste.push_back(it->path());
    }
    for (const auto& rest : reste) {
        // Unlinking a name removes that directory entry itself, never what a link points to.
        if (::unlink(rest.c_str()) == 0)
            Protokoll::schreibe("Ablage: " + rest.string() +
                                " entfernt, Rest eines abgebrochenen Schreibens");
    }
}

}  // namespace

// Reads no records yet; that waits for the first operation that calls laden().
Ablage::Ablage(fs::path wurzel) : wurzel_(std::move(wurzel)) {
    Ablageort::festhalten(wurzel_);
}

// The static is built on the first call, which the language makes safe across threads. The root is
// asked for that one time, so a later change of it does not move this store.
Ablage& Ablage::geteilt() {
    static Ablage ablage(Ablageort::wurzel());
    return ablage;
}

// Joins the path without looking at the id. An absolute right side would replace the left one and
// ".." would climb out, so the id must have passed Datei::sichererName before the result is used
// on disk.
fs::path Ablage::ordner(const std::string& id) const {
    return wurzel_ / "aufnahmen" / id;
}

// An unusable id and a missing folder both give an empty list. The names come in no particular
// order, so callers sort what they take from them.
std::vector<std::string> Ablage::eintraege(const std::string& id) const {
    std::vector<std::string> namen;
    if (!Datei::sichererName(id)) return namen;
    std::error_code fehler;
    for (fs::directory_iterator it(ordner(id), fehler), ende; !fehler && it != ende; it.increment(fehler))
        namen.push_back(it->path().filename().string());
    return namen;
}

// The flag is set before the work, so loading is tried once per store even if it fails halfway.
// Later calls must not repeat it: they would overwrite changes that so far exist only in memory,
// and clear temporary files a second time.
void Ablage::laden() {
    if (geladen_) return;
    geladen_ = true;
    const fs::path aufnahmen = wurzel_ / "aufnahmen";
    try {
        Ablageort::pruefen(wurzel_);
        Datei::ordnerAnlegen(aufnahmen);
    } catch (const DateiFehler&) {
        // Without the folder there is nothing to load; the listing below finds it empty.
    }
    std::vector<fs::path> ordnerListe;
    std::error_code fehler;
    for (fs::directory_iterator it(aufnahmen, fehler), ende; !fehler && it != ende; it.increment(fehler))
        ordnerListe.push_back(it->path());
    for (const auto& o : ordnerListe) {
        zwischendateienEntfernen(o);
        const fs::path datei = o / "aufnahme.json";
        try {
            const Daten inhalt = Datei::lesen(datei);
            Aufnahme a = AufnahmeJson::lesen(alsText(inhalt));
            // The id becomes a path, and deleting a record deletes that path recursively.
            if (!Datei::sichererName(a.id)) {
                Protokoll::schreibe("Ablage: " + datei.string() + " übersprungen: ungültige Kennung");
                continue;
            }
            const std::string id = a.id;
            // A record found in a folder of another name, say id "abc" in "abc-kopie", is still
            // cached under "abc" but not entered here. Its first save goes to the folder "abc",
            // where a different file may lie, and must take the careful path in sichern().
            if (o.filename() == id) eigene_.insert(id);
            cache_.insert_or_assign(id, std::move(a));
        } catch (const DateiFehler& f) {
            // A folder without a record gives ENOENT and a plain file lying among the folders
            // gives ENOTDIR. Both are ordinary and stay out of the log. Other errors are logged,
            // and the loop goes on with the next folder.
            if (f.fehlernummer() != ENOENT && f.fehlernummer() != ENOTDIR)
                Protokoll::schreibe(fmt::format("Ablage: {} übersprungen: {}", datei.string(), f.what()));
        } catch (const AufnahmeLesefehler& f) {
            Protokoll::schreibe(fmt::format("Ablage: {} übersprungen: {}", datei.string(), f.what()));
        }
    }
}

// The map is updated before the file, so after a failed write memory is ahead of the disk and
// ungesichert_ holds the errno. Callers pass a copy of the record, not the cached one; neu() is
// the caller that takes the change back on failure.
std::optional<int> Ablage::sichern(const Aufnahme& aufnahme) {
    cache_.insert_or_assign(aufnahme.id, aufnahme);
    try {
        // An unusable id is raised as a DateiFehler so that it takes the same way out as a disk
        // error: logged, noted in ungesichert_ and returned as EINVAL.
        if (!Datei::sichererName(aufnahme.id)) throw DateiFehler("Sichern", ordner(aufnahme.id), EINVAL);
        Ablageort::pruefen(wurzel_);
        Datei::ordnerAnlegen(ordner(aufnahme.id));
        const fs::path datei = ordner(aufnahme.id) / "aufnahme.json";
        // eigene_ has the ids whose file was loaded from the folder of the same name or has been
        // written here before. Such a file can be replaced outright; for other ids the callback
        // below tells whether what lies there reads as a record.
        if (eigene_.contains(aufnahme.id)) {
            Datei::atomarSchreiben(datei, AufnahmeJson::schreiben(aufnahme));
        } else {
            // A file there that did not load is replaced only once its copy is kept.
            Datei::behutsamSchreiben(datei, AufnahmeJson::schreiben(aufnahme), [](const Daten& inhalt) {
                try {
                    AufnahmeJson::lesen(alsText(inhalt));
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            });
            // Reached only when the write did not throw, so after a failure the next save takes
            // the careful path again.
            eigene_.insert(aufnahme.id);
        }
        ungesichert_.erase(aufnahme.id);
        return std::nullopt;
    } catch (const DateiFehler& f) {
        // The record stays changed in memory; the next save that succeeds writes all of it.
        Protokoll::schreibe(
            fmt::format("Ablage: Aufnahme {} ließ sich nicht sichern: {}", aufnahme.id, f.what()));
        ungesichert_[aufnahme.id] = f.fehlernummer();
        return f.fehlernummer();
    }
}

std::vector<Aufnahme> Ablage::alle() {
    std::lock_guard sperre(mutex_);
    laden();
    std::vector<Aufnahme> liste;
    liste.reserve(cache_.size());
    for (const auto& [id, a] : cache_) liste.push_back(a);
    // Records with an equal start come in no guaranteed order, since std::sort is not stable.
    std::sort(liste.begin(), liste.end(),
              [](const Aufnahme& x, const Aufnahme& y) { return x.beginn > y.beginn; });
    return liste;
}

std::optional<Aufnahme> Ablage::hole(const std::string& id) {
    std::lock_guard sperre(mutex_);
    laden();
    auto it = cache_.find(id);
    if (it == cache_.end()) return std::nullopt;
    return it->second;
}

void Ablage::neu(const Aufnahme& aufnahme) {
    std::lock_guard sperre(mutex_);
    laden();
    const auto vorher = cache_.find(aufnahme.id);
    // Copied before sichern() overwrites the entry. When the write fails, the earlier record is
    // put back, or for a new id the entry is dropped, and the caller gets the errno in the
    // exception.
    std::optional<Aufnahme> alt = vorher == cache_.end() ? std::nullopt : std::optional(vorher->second);
    if (auto fehler = sichern(aufnahme)) {
        if (alt)
            cache_.insert_or_assign(aufnahme.id, std::move(*alt));
        else
            cache_.erase(aufnahme.id);
        ungesichert_.erase(aufnahme.id);
        throw DateiFehler("Anlegen der Aufnahme", ordner(aufnahme.id) / "aufnahme.json", *fehler);
    }
}

// Since the callback works on a copy, an exception from it leaves both the map and the file as
// they were. A failed save is not reported here; sicherungsFehler() tells of it.
void Ablage::aendere(const std::string& id, const std::function<void(Aufnahme&)>& aenderung) {
    std::lock_guard sperre(mutex_);
    laden();
    auto it = cache_.find(id);
    if (it == cache_.end()) return;
    Aufnahme kopie = it->second;
    aenderung(kopie);
    sichern(kopie);
}

// Absent means the record was saved, but also that the id is unknown; a caller that must tell
// these apart has to ask hole().
std::optional<int> Ablage::stueckVermerken(const std::string& id, const StueckId& stueck,
                                           const std::string& hash) {
    std::lock_guard sperre(mutex_);
    laden();
    auto it = cache_.find(id);
    if (it == cache_.end()) return std::nullopt;
    Aufnahme kopie = it->second;
    kopie.hashes[stueck.schluessel()] = hash;
    auto& naechstes = kopie.stuecke[stueck.spur];
    // Holds the number after the highest chunk noted so far. After chunk 7 it is 8; noting chunk 3
    // late gives max(8, 4) and leaves it at 8. A track seen for the first time starts from 0.
    naechstes = std::max(naechstes, stueck.seq + 1);
    return sichern(kopie);
}

// Needs no laden(): entries get into ungesichert_ only through a failed save in this process.
std::optional<int> Ablage::sicherungsFehler(const std::string& id) {
    std::lock_guard sperre(mutex_);
    auto it = ungesichert_.find(id);
    if (it == ungesichert_.end()) return std::nullopt;
    return it->second;
}

// The caller holds mutex_. Side files drop out by their names: "transkript.enc" has no dash, and
// in "zwischen-ton.enc" no number follows it.
std::vector<StueckId> Ablage::ausstehendOhneSperre(const std::string& id) const {
    std::vector<StueckId> liste;
    for (const std::string& name : eintraege(id)) {
        if (!endetMit(name, endungStueck)) continue;
        const auto strich = name.rfind('-');
        if (strich == std::string::npos) continue;
        const std::string_view rest = std::string_view(name).substr(strich + 1);
        // The name ends in ".enc" and the dash lies before that, so the subtraction cannot go
        // below zero. "ton-00012.enc" leaves "00012.enc", and 9 - 4 characters give "00012", chunk
        // 12.
        if (auto seq = nummer(rest.substr(0, rest.size() - endungStueck.size())))
            liste.push_back(StueckId{name.substr(0, strich), *seq});
    }
    std::sort(liste.begin(), liste.end());
    return liste;
}

// Goes by the files alone, so it also answers for a folder whose record did not load.
std::vector<StueckId> Ablage::ausstehend(const std::string& id) {
    std::lock_guard sperre(mutex_);
    return ausstehendOhneSperre(id);
}

std::int64_t Ablage::ausstehendGesamt(const std::set<std::string>& konten,
                                      const std::optional<std::string>& aktiv) {
    std::lock_guard sperre(mutex_);
    laden();
    std::int64_t summe = 0;
    for (const auto& [id, a] : cache_) {
        if (!a.tonHoch() || a.geloescht.value_or(false)) continue;
        // A record without an account counts as belonging to `aktiv`; if that is absent too, it
        // has no owner and its chunks are left out of the sum.
        const std::optional<std::string>& besitzer = a.konto ? a.konto : aktiv;
        if (!besitzer || !konten.contains(*besitzer)) continue;
        summe += static_cast<std::int64_t>(ausstehendOhneSperre(id).size());
    }
    return summe;
}

// Fall::lesen means the file could not be read from disk, Fall::oeffnen that it was read but did
// not decrypt, so callers can treat a missing chunk differently from a damaged one.
Daten Ablage::stueckOeffnen(const std::string& id, const StueckId& stueck, const fs::path& datei,
                            const Tresor& tresor) const {
    Daten box;
    try {
        box = Datei::lesen(datei);
    } catch (const DateiFehler& f) {
        throw AblageFehler(AblageFehler::Fall::lesen,
                           fmt::format("Stück {} der Aufnahme {} ließ sich nicht lesen: {}",
                                       stueck.schluessel(), id, f.what()));
    }
    try {
        // Id, track and number go into the decryption as well as the path, so they have to be
        // those the chunk was sealed with.
        return tresor.entschluessele(box, Tresor::stueckZusatz(id, stueck.spur, stueck.seq));
    } catch (const TresorFehler& f) {
        throw AblageFehler(AblageFehler::Fall::oeffnen,
                           fmt::format("Stück {} der Aufnahme {} ({}) ist beschädigt: {}",
                                       stueck.schluessel(), id, datei.filename().string(), f.what()));
    }
}

// One chunk that fails to open throws and the whole result is lost. A gap in the numbers is not
// reported: the chunks after it simply move up in the list.
std::vector<Daten> Ablage::stuecke(const std::string& id, const std::string& spur, const Tresor& tresor) {
    std::lock_guard sperre(mutex_);
    // A chunk present both pending and kept (a rename that was interrupted) is read once.
    std::map<std::int64_t, std::string> dateien;
    // The dash belongs to the prefix, so that the track "ton" does not pick up files of a track
    // "tonb".
    const std::string anfang = spur + "-";
    for (const std::string& name : eintraege(id)) {
        if (!beginntMit(name, anfang)) continue;
        std::string_view endung;
        if (endetMit(name, endungStueck))
            endung = endungStueck;
        else if (endetMit(name, endungBehalten))
            endung = endungBehalten;
        else
            continue;
        // "ton-00012.enc.behalten" has 22 characters; minus 4 for the prefix and 13 for the suffix
        // leaves the 5 of "00012". Prefix and suffix cannot overlap, as the prefix ends in a dash
        // and neither suffix contains one.
        const std::string_view mitte =
            std::string_view(name).substr(anfang.size(), name.size() - anfang.size() - endung.size());
        auto seq = nummer(mitte);
        if (!seq) continue;
        auto [it, neu] = dateien.emplace(*seq, name);
        // emplace keeps the first name found for a number. Replacing it when the pending file
        // turns up second makes the pending one win in whichever order the folder is listed.
        if (!neu && endung == endungStueck) it->second = name;
    }
    std::vector<Daten> ergebnis;
    ergebnis.reserve(dateien.size());
    for (const auto& [seq, name] : dateien)
        ergebnis.push_back(stueckOeffnen(id, StueckId{spur, seq}, ordner(id) / name, tresor));
    return ergebnis;
}

Daten Ablage::lies(const std::string& id, const StueckId& stueck, const Tresor& tresor) {
    // Without the store's lock: it touches no record, only one sealed file that never changes,
    // and reading it before or after any other operation gives the same. So the upload can read
    // its next chunk while the store saves a record (an fsync).
    if (!Datei::sichererName(id))
        throw AblageFehler(AblageFehler::Fall::lesen,
                           fmt::format("Stück {} der Aufnahme {} ließ sich nicht lesen: ungültige Kennung",
                                       stueck.schluessel(), id));
    // Only the pending name is tried. Once bestaetige() has renamed or deleted the file, this
    // throws with Fall::lesen.
    return stueckOeffnen(id, stueck, ordner(id) / Tresor::stueckDateiname(stueck.spur, stueck.seq), tresor);
}

void Ablage::geheimSchreiben(const std::string& id, const std::string& name, const Daten& klar,
                             const Tresor& tresor) {
    std::lock_guard sperre(mutex_);
    if (!Datei::sichererName(id) || !Datei::sichererName(name))
        throw DateiFehler("Schreiben", ordner(id), EINVAL);
    // The name is bound in without its ".enc", which is added only for the path; geheimLesen() has
    // to pass the same id and name to open the file again.
    const Daten box = tresor.verschluessele(klar, Tresor::seitenZusatz(id, name));
    Ablageort::pruefen(wurzel_);
    Datei::atomarSchreiben(ordner(id) / (name + ".enc"), box);
}

std::optional<Daten> Ablage::geheimLesen(const std::string& id, const std::string& name,
                                         const Tresor& tresor) {
    std::lock_guard sperre(mutex_);
    if (!Datei::sichererName(id) || !Datei::sichererName(name)) return std::nullopt;
    try {
        return tresor.entschluessele(Datei::lesen(ordner(id) / (name + ".enc")),
                                     Tresor::seitenZusatz(id, name));
    } catch (const DateiFehler&) {
        return std::nullopt;
    } catch (const TresorFehler&) {
        return std::nullopt;
    }
}

// Takes no lock itself, because the overload it calls does and a second lock on the same thread
// would hang.
void Ablage::bestaetige(const std::string& id, const StueckId& stueck) {
    bestaetige(id, std::vector<StueckId>{stueck});
}

void Ablage::bestaetige(const std::string& id, const std::vector<StueckId>& stuecke, bool sichern) {
    std::lock_guard sperre(mutex_);
    laden();
    auto it = cache_.find(id);
    bool behalten = false;
    if (it != cache_.end()) {
        const Aufnahme& a = it->second;
        // The chunk is kept when the record's way is "geraet" and its `geraet` part is absent or
        // has neither `anServer` nor `hochgeladen` set. For an unknown id the file is deleted.
        behalten = a.weg == "geraet" && (!a.geraet || (!a.geraet->anServer && !a.geraet->hochgeladen));
    }
    if (Datei::sichererName(id)) {
        for (const StueckId& stueck : stuecke) {
            const fs::path datei = ordner(id) / Tresor::stueckDateiname(stueck.spur, stueck.seq);
            // Errors are dropped: on a second confirmation the file is already renamed or gone and
            // nothing is left to do. If the rename or deletion fails for another reason, the file
            // keeps its name and is still listed as pending.
            std::error_code egal;
            if (behalten)
                fs::rename(datei, fs::path(datei) += ".behalten", egal);
            else
                fs::remove(datei, egal);
        }
    }
    if (it == cache_.end()) return;
    Aufnahme kopie = it->second;
    for (const StueckId& stueck : stuecke) {
        const std::string schluessel = stueck.schluessel();
        if (std::find(kopie.bestaetigt.begin(), kopie.bestaetigt.end(), schluessel) == kopie.bestaetigt.end())
            kopie.bestaetigt.push_back(schluessel);
    }
    // The parameter hides the member function of the same name, hence `this->`. Without saving,
    // the copy replaces the cached record and goes to disk with whichever change is saved next.
    if (sichern)
        this->sichern(kopie);
    else
        it->second = std::move(kopie);
}

// ".enc.konflikt" ends in neither suffix the listings look for, so the chunk is no longer pending,
// and the clean-up functions below leave it alone. An earlier file set aside for the same chunk is
// replaced. The record is not touched.
bool Ablage::beiseite(const std::string& id, const StueckId& stueck) {
    std::lock_guard sperre(mutex_);
    if (!Datei::sichererName(id)) return false;
    const fs::path datei = ordner(id) / Tresor::stueckDateiname(stueck.spur, stueck.seq);
    std::error_code fehler;
    fs::rename(datei, fs::path(datei) += ".konflikt", fehler);
    return !fehler;
}

bool Ablage::beiseiteKopieren(const std::string& id, const StueckId& stueck) {
    std::lock_guard sperre(mutex_);
    if (!Datei::sichererName(id)) return false;
    const fs::path datei = ordner(id) / Tresor::stueckDateiname(stueck.spur, stueck.seq);
    try {
        // Reading and writing stand in the same try, so a chunk that cannot be read gives false
        // just like a copy that cannot be written. The original keeps its name in both cases.
        Datei::atomarSchreiben(fs::path(datei) += ".konflikt", Datei::lesen(datei));
        return true;
    } catch (const DateiFehler&) {
        return false;
    }
}

// Undoes the rename made by bestaetige() and nothing else: the chunk's key stays in the record's
// `bestaetigt`.
bool Ablage::wiederAusstehend(const std::string& id, const StueckId& stueck) {
    std::lock_guard sperre(mutex_);
    if (!Datei::sichererName(id)) return false;
    const fs::path datei = ordner(id) / Tresor::stueckDateiname(stueck.spur, stueck.seq);
    std::error_code fehler;
    fs::rename(fs::path(datei) += ".behalten", datei, fehler);
    return !fehler;
}

void Ablage::geraetAufraeumen(const std::string& id) {
    std::lock_guard sperre(mutex_);
    if (!Datei::sichererName(id)) return;
    entfernenWenn(ordner(id), [](const std::string& name) {
        // Pending chunks such as "ton-00012.enc" match none of the three tests and stay for the
        // upload, and so does aufnahme.json.
        return endetMit(name, ".behalten") || beginntMit(name, "zwischen-") || name == "transkript.enc";
    });
}

// aufnahme.json matches neither suffix and the cached record is not changed, so the recording
// stays listed without its audio.
void Ablage::tonLoeschen(const std::string& id) {
    std::lock_guard sperre(mutex_);
    if (!Datei::sichererName(id)) return;
    entfernenWenn(ordner(id), [](const std::string& name) {
        return endetMit(name, ".enc") || endetMit(name, ".behalten");
    });
}

void Ablage::entfernen(const std::string& id) {
    std::lock_guard sperre(mutex_);
    laden();
    cache_.erase(id);
    ungesichert_.erase(id);
    // remove_all takes whatever the path names with everything below it, so an unchecked id must
    // not get that far. If the deletion fails and aufnahme.json survives, the record is loaded
    // again at the next start.
    if (!Datei::sichererName(id)) return;
    std::error_code egal;
    fs::remove_all(ordner(id), egal);
}

void Ablage::verwaisteAbschliessen(const std::optional<std::string>& ausser,
                                   const std::optional<Tresor>& tresor) {
    std::lock_guard sperre(mutex_);
    laden();
    // Pointers into the map stay valid through the loop below: sichern() assigns to the existing
    // entry and nothing is erased meanwhile.
    std::vector<const Aufnahme*> offene;
    // A string compared with an absent optional is unequal, so without `ausser` no open record is
    // passed over.
    for (const auto& [id, a] : cache_)
        if (!a.lokalFertig && a.id != ausser) offene.push_back(&a);
    std::sort(offene.begin(), offene.end(),
              [](const Aufnahme* x, const Aufnahme* y) { return x->beginn > y->beginn; });

    // A journal that the rescue could not store yet still holds a chunk of the recording:
    // closing it now would report it finished without that chunk.
    std::set<std::string> mitJournal;
    // When the folder "offen" is missing, the error ends the loop at once and no record is held
    // back.
    std::error_code fehler;
    for (fs::directory_iterator it(wurzel_ / "offen", fehler), ende; !fehler && it != ende;
         it.increment(fehler)) {
        const std::string name = it->path().filename().string();
        for (const Aufnahme* offen : offene)
            if (name.starts_with(offen->id + "-") && name.ends_with(".journal")) mitJournal.insert(offen->id);
    }

    for (const Aufnahme* offen : offene) {
        if (mitJournal.contains(offen->id)) {
            Protokoll::schreibe("Aufnahme " + offen->id +
                                " bleibt offen: ein Journal wartet auf die Rettung");
            continue;
        }
        Aufnahme kopie = *offen;
        std::vector<std::pair<StueckId, std::string>> nachgetragen;
        // Without the key the chunks cannot be hashed and none are added, but the record is closed
        // all the same.
        if (tresor) {
            for (const StueckId& stueck : ausstehendOhneSperre(kopie.id)) {
                // Chunks noted while recording already have their hash, so only the others are
                // decrypted. The hash is taken over the plain bytes, not the sealed file.
                if (kopie.hashes.contains(stueck.schluessel())) continue;
                try {
                    const Daten klar = stueckOeffnen(
                        kopie.id, stueck, ordner(kopie.id) / Tresor::stueckDateiname(stueck.spur, stueck.seq),
                        *tresor);
                    nachgetragen.emplace_back(stueck, Sha256::hexVon(klar));
                } catch (const AblageFehler&) {
                    // A chunk that does not open stays without a hash; the upload reports it.
                }
            }
        }
        // Follows the same rule for the next number as stueckVermerken(), but on the copy, so that
        // the single save at the end covers all added chunks.
        for (const auto& [stueck, hash] : nachgetragen) {
            kopie.hashes[stueck.schluessel()] = hash;
            auto& naechstes = kopie.stuecke[stueck.spur];
            naechstes = std::max(naechstes, stueck.seq + 1);
        }
        kopie.lokalFertig = true;
        if (!kopie.dauerMs) {
            // Estimates a missing duration from the longest track. With counts of 5 and 4, a
            // continuation starting at chunk 2 on both and `abMs` 60000, the tracks give 3 and 2,
            // so 3 * 30000 + 60000 = 150000. The earlier chunks are subtracted because `abMs`
            // already covers them; the maximum with 0 keeps the count from going negative.
            std::int64_t stuecke = 0;
            for (const std::string& spur : kopie.spuren) {
                auto it = kopie.stuecke.find(spur);
                std::int64_t anzahl = it == kopie.stuecke.end() ? 0 : it->second;
                if (kopie.fortsetzung) {
                    auto ab = kopie.fortsetzung->abStueck.find(spur);
                    if (ab != kopie.fortsetzung->abStueck.end()) anzahl -= ab->second;
                }
                stuecke = std::max(stuecke, anzahl);
            }
            kopie.dauerMs = stuecke * 30000 + (kopie.fortsetzung ? kopie.fortsetzung->abMs : 0);
        }
        const std::vector<std::string> gerettet = kopie.gerettet.value_or(std::vector<std::string>{});
        // The marker knows what the record may not: whether the recording had been stopped, and
        // from where on its audio never reached the disk.
        const auto marke = Speichermarke::lesen(ordner(kopie.id));
        // The marker's position counts from the start of this part, so a continuation's offset is
        // added: 60000 plus a marker at 45000 is reported as 105000.
        const std::string verlust =
            marke ? Speichermarke::text(
                        *marke, (kopie.fortsetzung ? kopie.fortsetzung->abMs : 0) + marke->abMs.value_or(0))
                  : std::string();
        // A recording that had been stopped was not cut off by the program's end, so only lost
        // audio counts as an error, and without any the field is cleared. Otherwise the text names
        // the interruption first and appends the loss.
        if (marke && marke->beendet) {
            kopie.fehler = verlust.empty() ? std::nullopt : std::optional(verlust);
        } else {
            std::string text =
                gerettet.empty()
                    ? "App wurde während der Aufnahme beendet, das letzte offene Stück fehlt"
                    : fmt::format("App wurde während der Aufnahme beendet, offenes Stück gerettet ({})",
                                  fmt::join(gerettet, ", "));
            if (!verlust.empty()) text += "; " + verlust;
            kopie.fehler = text;
        }
        std::string zeile = "Aufnahme " + kopie.id + " nach Neustart abgeschlossen";
        if (!nachgetragen.empty()) {
            std::vector<std::string> schluessel;
            for (const auto& [stueck, hash] : nachgetragen)
                schluessel.push_back("\"" + stueck.schluessel() + "\"");
            zeile += fmt::format(", nachgetragen: [{}]", fmt::join(schluessel, ", "));
        }
        // sichern() gives absent on success. The marker goes only once the closed record is on
        // disk: after a failed save the file still shows the recording open, and the next start
        // needs the marker to close it with the same findings.
        if (!sichern(kopie) && marke) Speichermarke::entfernen(ordner(kopie.id));
        Protokoll::schreibe(zeile);
    }
}

}  // namespace quendira
