/*
 * Works through the recordings marked for on-device transcription, one at a time. A loop thread
 * runs durchlauf, which picks a candidate, claims it in aktuell_ and hands it to bearbeiten; that
 * gets models, word list and tracks, runs the transcription and writes the outcome into the
 * record. mutex_ guards the accounts, the shown progress, the claim and the cancel handles, and is
 * let go around store access and long work. Since a cancel or hand-over can come from another
 * thread meanwhile, records are changed through small callbacks on the store, not by writing back
 * an earlier copy.
 */
#include "kit/geraet/GeraetVerarbeitung.h"
#include "kit/JsonStreng.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "kit/Protokoll.h"
#include "kit/Zeichen.h"
#include "kit/dienst/SchnittstellenFehler.h"
#include "kit/erfassung/AacKodierer.h"
#include "kit/erfassung/M4a.h"
#include "kit/geraet/Helfer.h"
#include "kit/geraet/Lauf.h"
#include "kit/geraet/Modelle.h"
#include "kit/geraet/Prozessor.h"
#include "kit/geraet/Rohr.h"

namespace quendira {

namespace fs = std::filesystem;

namespace {

// Stands in aktuell_ in place of a recording's id while modelleLaden runs, so that no pass starts
// a job beside the download.
constexpr const char* kModelleId = "modelle";
// 30 s at 48 kHz, 1,440,000 frames: a multiple of 4800, so the buffers of the silent chunk end
// exactly on its last frame.
constexpr std::int64_t kStueckFrames = 30 * 48000;
// Limit for the error text kept in a record; the log gets the text uncut.
constexpr std::size_t kFehlerHoechstens = 300;

// A whole chunk of digital silence in the form the recorder stores, for a chunk that is missing
// from a track: the later chunks keep their time, and both tracks stay aligned.
const Daten& stillesStueck() {
    // Encoded once, on first use; later calls return the same chunk, and spurLaden copies it into
    // each gap.
    static const Daten stueck = [] {
        AacKodierer kodierer(spurFormat(1));
        std::vector<Paket> pakete;
        // 300 rounds of 4800 frames, a tenth of a second each.
        for (std::int64_t von = 0; von < kStueckFrames; von += 4800) {
            TonPuffer puffer(TonFormat{48000.0, 1, false}, 4800);
            std::fill_n(puffer.kanal(0), 4800, 0.0f);
            for (auto& p : kodierer.ziehen(&puffer, false)) pakete.push_back(std::move(p));
        }
        // The closing call passes no buffer and sets the end flag; the packets it returns belong
        // to the chunk as well.
        for (auto& p : kodierer.ziehen(nullptr, true)) pakete.push_back(std::move(p));
        return M4a::zusammensetzen(1, kodierer.cookie(), pakete, kStueckFrames, kodierer.vorlauf());
    }();
    return stueck;
}

// The chunk numbers of a track as its files carry them, in order ("mic-00003.enc",
// "mic-00003.enc.behalten"), read the way the store reads them.
std::vector<std::int64_t> stueckNummern(const fs::path& ordner, const std::string& spur) {
    // The set sorts the numbers and drops duplicates: a chunk present under both endings counts
    // once.
    std::set<std::int64_t> nummern;
    std::error_code fehler;
    const std::string anfang = spur + "-";
    // The error_code form does not throw: a missing folder gives an empty list and a failure
    // midway ends the scan. spurLaden notices a short list by comparing its size with the number
    // of chunks.
    for (fs::directory_iterator it(ordner, fehler), ende; !fehler && it != ende; it.increment(fehler)) {
        std::string name = it->path().filename().string();
        if (name.rfind(anfang, 0) != 0) continue;
        for (const std::string endung : {".enc.behalten", ".enc"}) {
            if (name.size() > endung.size() &&
                name.compare(name.size() - endung.size(), endung.size(), endung) == 0) {
                // The prefix ends in "-", which neither ending contains, so the two cannot overlap
                // and the length does not fall below zero. "mic-00003.enc" leaves "00003".
                const std::string mitte =
                    name.substr(anfang.size(), name.size() - anfang.size() - endung.size());
                std::int64_t n = 0;
                const auto [p, ec] = std::from_chars(mitte.data(), mitte.data() + mitte.size(), n);
                // The whole middle part must be a number: "00003" gives 3, while "3a", an empty
                // part and a negative number are passed over.
                if (ec == std::errc() && p == mitte.data() + mitte.size() && !mitte.empty() && n >= 0)
                    nummern.insert(n);
                break;
            }
        }
    }
    return {nummern.begin(), nummern.end()};
}

// Writes the shortest decimal form and adds ".0" to whole numbers: 90000 ms gives "1.5", 120000 ms
// gives "2.0".
std::string minutenText(std::int64_t dauerMs) {
    char puffer[64];
    const double minuten = static_cast<double>(dauerMs) / 60000.0;
    const auto [ende, ec] = std::to_chars(puffer, puffer + sizeof puffer, minuten);
    std::string text(puffer, ec == std::errc() ? ende : puffer);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Seconds are cut, not rounded, so 12.9 appears as "12 s" and a step of less than a second as "0
// s".
std::string zeitenText(const std::map<std::string, double>& zeiten) {
    std::vector<std::string> teile;
    for (const auto& [name, sekunden] : zeiten) {
        teile.push_back(name + " " + std::to_string(static_cast<std::int64_t>(std::trunc(sekunden))) + " s");
    }
    std::sort(teile.begin(), teile.end());
    std::string text;
    for (const auto& t : teile) text += (text.empty() ? "" : ", ") + t;
    return text;
}

// Creates the on-device state at the first write. Code that only reads checks a.geraet itself,
// because durchlauf takes a missing state to mean that the recording is still open.
GeraetStand& stand(Aufnahme& a) {
    if (!a.geraet) a.geraet = GeraetStand();
    return *a.geraet;
}

}  // namespace

// With the default environment this runs anew for each job, so the thread count follows the
// affinity and quota in force when that job starts. The helper's path may name a program that does
// not exist.
GeraetTranskription::Umgebung GeraetVerarbeitung::standardUmgebung(const fs::path& wurzel) {
    GeraetTranskription::Umgebung u;
    u.whisper = {Helfer::url("whisper-cli"), Modelle::url(Modelle::whisper()), Modelle::url(Modelle::vad()),
                 Helfer::threads()};
    u.sprecherModell = Modelle::url(Modelle::campp());
    u.threads = Helfer::threads();
    u.wurzel = wurzel;
    return u;
}

GeraetVerarbeitung::GeraetVerarbeitung(Ablage& ablage, Tresor tresor, std::function<void()> fertig)
    : GeraetVerarbeitung(ablage, std::move(tresor), std::move(fertig), Umfeld{}) {}

GeraetVerarbeitung::GeraetVerarbeitung(Ablage& ablage, Tresor tresor, std::function<void()> fertig,
                                       Umfeld umfeld)
    : ablage_(ablage), tresor_(std::move(tresor)), fertig_(std::move(fertig)), umfeld_(std::move(umfeld)) {
    if (!umfeld_.umgebung) {
        // The default function holds its own copy of the root and does not refer to this object.
        const fs::path wurzel = ablage_.wurzel();
        umfeld_.umgebung = [wurzel] { return standardUmgebung(wurzel); };
    }
}

// The cancel comes first because the loop looks at its stop token only between passes; without it
// the join would wait for a whole transcription. A job cancelled this way is not marked in its
// record, so it stays open for the next start of the program, with its attempt counted.
GeraetVerarbeitung::~GeraetVerarbeitung() {
    {
        std::lock_guard lock(mutex_);
        if (lauf_) lauf_->abbrechen();
        if (lader_) lader_->abbrechen();
    }
    if (schleife_.joinable()) {
        schleife_.request_stop();
        wecker_.notify_all();
        schleife_.join();
    }
}

std::optional<GeraetAnzeige> GeraetVerarbeitung::anzeige() const {
    std::lock_guard lock(mutex_);
    return anzeige_;
}

void GeraetVerarbeitung::setzeKonten(std::map<std::string, Schnittstelle> konten,
                                     std::optional<std::string> aktiv) {
    {
        std::lock_guard lock(mutex_);
        konten_ = std::move(konten);
        aktiv_ = std::move(aktiv);
    }
    // Called after the block has released mutex_, which anstossen locks itself. The nudge matters
    // because recordings whose account was unknown have been passed over until now.
    anstossen();
}

void GeraetVerarbeitung::starten() {
    Rohr::aufraeumen(ablage_.wurzel());
    std::lock_guard lock(mutex_);
    // The thread stays joinable until the destructor joins it, so a second call starts no second
    // loop.
    if (schleife_.joinable()) return;
    schleife_ = std::jthread([this](std::stop_token halt) { laufen(halt); });
}

// Sets two flags for two moments: geweckt_ is for a nudge that arrives during a pass, pauseEnden_
// for one that arrives during the pause.
void GeraetVerarbeitung::anstossen() {
    {
        std::lock_guard lock(mutex_);
        geweckt_ = true;
        pauseEnden_ = true;
    }
    wecker_.notify_all();
}

void GeraetVerarbeitung::laufen(std::stop_token halt) {
    // Work on a finished recording must not slow the desktop; whisper-cli and quendira-stimmen
    // inherit this thread's priority.
    Helfer::zuruecktreten();
    while (!halt.stop_requested()) {
        {
            std::lock_guard lock(mutex_);
            // Cleared before the pass, not after it: a nudge that comes when durchlauf has already
            // read the store leaves the flag set and brings another pass at once.
            geweckt_ = false;
        }
        durchlauf();
        std::unique_lock lock(mutex_);
        if (geweckt_) continue;
        // Reset under the same lock that covered the check of geweckt_, and the wait releases that
        // lock only once it is waiting, so no nudge is lost in between.
        pauseEnden_ = false;
        // Ends on a nudge, on a stop request or after the pause. A pass that has finished a job is
        // followed by the pause too, unless a nudge came meanwhile.
        wecker_.wait_for(lock, halt, umfeld_.pause, [this] { return pauseEnden_; });
    }
}

// A recording that names an account is served by that account alone. If it is not among konten_,
// the result is empty and durchlauf passes the recording over instead of using the active account.
std::optional<Schnittstelle> GeraetVerarbeitung::api(const Aufnahme& aufnahme) const {
    const std::string schluessel = aufnahme.konto ? *aufnahme.konto : aktiv_.value_or("");
    const auto wo = konten_.find(schluessel);
    if (wo == konten_.end()) return std::nullopt;
    return wo->second;
}

// Serves the model download, which is not tied to a recording's account: the active account if it
// is known, else the first in key order.
std::optional<Schnittstelle> GeraetVerarbeitung::schnittstelle() const {
    if (aktiv_) {
        if (const auto wo = konten_.find(*aktiv_); wo != konten_.end()) return wo->second;
    }
    if (konten_.empty()) return std::nullopt;
    return konten_.begin()->second;
}

// The processor's own finding comes first. hindernis_ is set by bearbeiten and not cleared again,
// so it holds as long as this object lives.
std::optional<std::string> GeraetVerarbeitung::hindernis() const {
    if (const auto& grund = Prozessor::hindernis()) return grund;
    std::lock_guard lock(mutex_);
    return hindernis_;
}

void GeraetVerarbeitung::durchlauf() {
    if (hindernis()) return;  // every job would end the same way
    std::unique_lock lock(mutex_);
    // aktuell_ is also set during a requested model download, so such a download keeps jobs from
    // starting.
    if (aktuell_ || konten_.empty()) return;
    // The store is read without the lock; it is taken again because api() reads konten_ and
    // aktiv_.
    lock.unlock();
    const auto alle = ablage_.alle();
    lock.lock();
    const Aufnahme* kandidat = nullptr;
    std::optional<Schnittstelle> kunde;
    // Goes through the list from its end and takes the first match. kandidat points into alle,
    // which therefore has to live until bearbeiten returns.
    for (auto it = alle.rbegin(); it != alle.rend(); ++it) {
        const Aufnahme& a = *it;
        // A recording without on-device state has not been tried yet and is open; being finished,
        // cancelled or handed to the server each takes it out of the queue.
        const bool offen = !a.geraet || (!a.geraet->fertig && !a.geraet->abgebrochen && !a.geraet->anServer);
        // The server id is a precondition of bearbeiten, which dereferences it to fetch the word
        // list.
        if (a.weg != "geraet" || !a.lokalFertig || !a.serverId || !offen) continue;
        if (a.fehler && a.fehler->rfind("Server:", 0) == 0) continue;
        kunde = api(a);
        if (!kunde) continue;
        kandidat = &a;
        break;
    }
    if (!kandidat) return;
    const std::string id = kandidat->id;
    // Two runs that ended without an outcome, for example because the program was killed, leave
    // versuche at 2. The next pass then stops the recording instead of starting a third run, until
    // fortsetzen sets the count back to 0.
    if (kandidat->geraet && kandidat->geraet->versuche >= hoechstensVersuche) {
        lock.unlock();
        ablage_.aendere(id, [](Aufnahme& a) {
            stand(a).abgebrochen = true;
            stand(a).fehler = "Verarbeitung zweimal unterbrochen";
        });
        Protokoll::schreibe("Gerät: " + id + " nach " + std::to_string(hoechstensVersuche) +
                            " Läufen angehalten, wartet auf Fortsetzen");
        return;
    }
    aktuell_ = id;
    // The runner exists from the start, so that a cancel during the model download is seen too.
    lauf_ = std::make_shared<Lauf>();
    lock.unlock();
    // Counted before any work: an attempt that the end of the program cuts short stays counted.
    ablage_.aendere(id, [](Aufnahme& a) { stand(a).versuche += 1; });
    // The copy handed over dates from before the attempt was counted, so its on-device state is
    // out of date; on failure bearbeiten reads the record again.
    bearbeiten(*kandidat, *kunde);
}

// Works one claimed recording to its end. Errors derived from std::exception meet in one handler,
// which tells apart a cancel, a passing server error and a lasting failure; the release of hold
// and claim below it serves success and failure alike.
void GeraetVerarbeitung::bearbeiten(const Aufnahme& aufnahme, const Schnittstelle& api) {
    const std::string id = aufnahme.id;
    std::shared_ptr<Lauf> lauf;
    {
        std::lock_guard lock(mutex_);
        // A shared copy keeps the runner alive and usable without the lock, while abbrechen
        // reaches the same object through lauf_.
        lauf = lauf_;
    }
    try {
        wachHalten(true, "Quendira transkribiert eine Aufnahme auf diesem Computer");
        laden(id, aufnahme.titel);
        const Wortliste wortliste = api.wortliste(*aufnahme.serverId);
        anzeigen(id, {id, aufnahme.titel, GeraetStufe::ton, std::nullopt, std::nullopt, 0, 0});
        const auto& spuren = aufnahme.spuren;
        const bool mitSystem = std::find(spuren.begin(), spuren.end(), "system") != spuren.end();
        const bool mitMic = std::find(spuren.begin(), spuren.end(), "mic") != spuren.end();
        auto system = mitSystem ? spurLaden(aufnahme, "system") : std::nullopt;
        auto mic = mitMic ? spurLaden(aufnahme, "mic") : std::nullopt;
        // One track is enough. A track that is not listed and one without chunks look the same
        // here, and only when both are absent is there nothing to transcribe.
        if (!system && !mic) throw LaufFehler::programm("Gerät", 0, "kein Ton im Puffer");

        const std::string titel = aufnahme.titel;
        const GeraetTranskription::Melder melder =
            [this, id, titel](GeraetStufe stufe, const std::optional<std::string>& spur, double anteil) {
                anzeigen(id, {id, titel, stufe, spur, anteil, 0, 0});
            };
        const auto ergebnis = GeraetTranskription::verarbeiten(std::move(system), std::move(mic),
                                                               wortliste.eintraege, wortliste.sprache, *lauf,
                                                               zwischen(id), melder, umfeld_.umgebung());
        const nlohmann::json json = ergebnis;
        // The transcript is stored before the record says finished. If the program ends between
        // the two steps, the recording is still open and is worked again, instead of counting as
        // finished without a text.
        ablage_.geheimSchreiben(id, "transkript", alsDaten(json.dump()), tresor_);
        ablage_.aendere(id, [&](Aufnahme& a) {
            stand(a).fertig = true;
            stand(a).fehler.reset();
            stand(a).zeiten = ergebnis.zeiten;
        });
        Protokoll::schreibe("Gerät: " + id + " transkribiert, " + std::to_string(ergebnis.abschnitte.size()) +
                            " Abschnitte, " + minutenText(ergebnis.dauerMs) + " min Ton, " +
                            zeitenText(ergebnis.zeiten));
        // Called without mutex_ held, so the callback can use this object's public methods.
        if (fertig_) fertig_();
    } catch (const std::exception& fehler) {
        const auto* lf = dynamic_cast<const LaufFehler*>(&fehler);
        const auto* mf = dynamic_cast<const ModellFehler*>(&fehler);
        const auto* sf = dynamic_cast<const SchnittstellenFehler*>(&fehler);
        // Whatever a child says when its runner was cancelled (quendira-stimmen ends with 143)
        // is the cancel, not a failure of its own.
        const bool abgebrochen = (lf && lf->fall() == LaufFehler::Fall::abgebrochen) ||
                                 (mf && mf->fall() == ModellFehler::Fall::abgebrochen) || lauf->abgebrochen();
        const std::string text = fehler.what();
        // Only a log line: abbrechen and anServerGeben write the record themselves, and a cancel
        // by the destructor is meant to leave it open.
        if (abgebrochen) {
            Protokoll::schreibe("Gerät: " + id + " abgebrochen");
        } else if (sf && sf->voruebergehend()) {
            // Gives the attempt back, so versuche goes from 1 to 0 and a server that is away for a
            // while does not use up the two tries. Unlike a lasting failure, this does not set
            // abgebrochen.
            ablage_.aendere(id, [&](Aufnahme& a) {
                if (!a.geraet) return;
                a.geraet->versuche = std::max<std::int64_t>(0, a.geraet->versuche - 1);
                a.geraet->fehler = sf->description();
            });
            Protokoll::schreibe("Gerät: " + id + " wartet: " + sf->description());
        } else {
            // Read afresh because a cancel may have been recorded during the work; its cleared
            // error must not be overwritten with a failure text.
            const auto jetzt = ablage_.hole(id);
            if (jetzt && !(jetzt->geraet && jetzt->geraet->abgebrochen)) {
                ablage_.aendere(id, [&](Aufnahme& a) {
                    stand(a).abgebrochen = true;
                    stand(a).fehler = Zeichen::anfang(text, kFehlerHoechstens);
                });
            }
            Protokoll::schreibe("Gerät: " + id + " fehlgeschlagen: " + text);
            if (lf && lf->prozessor()) {
                std::lock_guard lock(mutex_);
                hindernis_ = text;
            }
        }
    }
    // Reached after each outcome handled above. Clearing aktuell_ lets the next job or model
    // download in and makes anzeigen drop late reports.
    wachHalten(false, {});
    std::lock_guard lock(mutex_);
    aktuell_.reset();
    anzeige_.reset();
    lauf_.reset();
    lader_.reset();
}

// Returns one entry for each number from the first expected chunk to the last one present, with
// silence in the gaps. Files 2, 3 and 5 without a continuation give six entries, silent at 0, 1
// and 4; with a continuation from chunk 2 they give four, silent only at 4. Chunks missing after
// the last file are not filled in.
std::optional<std::vector<Daten>> GeraetVerarbeitung::spurLaden(const Aufnahme& aufnahme,
                                                                const std::string& spur) {
    auto stuecke = ablage_.stuecke(aufnahme.id, spur, tresor_);
    if (stuecke.empty()) return std::nullopt;
    // The loop below pairs both lists by index, so they must describe the same chunks; equal size
    // is the test for that.
    const auto nummern = stueckNummern(ablage_.ordner(aufnahme.id), spur);
    if (nummern.size() != stuecke.size()) return stuecke;  // the folder changed meanwhile
    std::int64_t erste = 0;
    if (aufnahme.fortsetzung) {
        const auto wo = aufnahme.fortsetzung->abStueck.find(spur);
        if (wo != aufnahme.fortsetzung->abStueck.end()) erste = wo->second;
    }
    // front() exists because stuecke is not empty and both lists have the same size. The minimum
    // keeps a chunk numbered below the continuation's start from shifting the count.
    erste = std::min(erste, nummern.front());
    std::vector<Daten> mitLuecken;
    std::int64_t erwartet = erste;
    for (std::size_t i = 0; i < nummern.size(); ++i) {
        for (; erwartet < nummern[i]; ++erwartet) mitLuecken.push_back(stillesStueck());
        mitLuecken.push_back(std::move(stuecke[i]));
        erwartet = nummern[i] + 1;
    }
    return mitLuecken;
}

// Builds the load and save functions through which the transcription reuses recognised tracks.
// Both hold a pointer to this object, so they must not outlive it.
GeraetZwischen GeraetVerarbeitung::zwischen(const std::string& id) {
    return {[this, id](const std::string& spur,
                       const std::string& kennung) -> std::optional<std::vector<Abschnitt>> {
                // No entry, a kennung that differs or JSON that does not fit gives an empty
                // result, which means the track is recognised again. The read itself stands
                // outside the try, so its exceptions reach the caller.
                const auto daten = ablage_.geheimLesen(id, "zwischen-" + spur, tresor_);
                if (!daten) return std::nullopt;
                try {
                    const auto json = JsonStreng::parsen(alsText(*daten));
                    if (json.at("kennung").get<std::string>() != kennung) return std::nullopt;
                    return json.at("abschnitte").get<std::vector<Abschnitt>>();
                } catch (const nlohmann::json::exception&) {
                    return std::nullopt;
                }
            },
            [this, id](const std::string& spur, const std::string& kennung,
                       const std::vector<Abschnitt>& abschnitte) {
                try {
                    const nlohmann::json json{{"kennung", kennung}, {"abschnitte", abschnitte}};
                    ablage_.geheimSchreiben(id, "zwischen-" + spur, alsDaten(json.dump()), tresor_);
                } catch (const std::exception& fehler) {
                    // Only the cache is lost: the next run recognises the track again.
                    Protokoll::schreibe("Gerät: Zwischenstand der Spur " + spur +
                                        " nicht gesichert: " + fehler.what());
                }
            }};
}

void GeraetVerarbeitung::laden(const std::string& id, const std::string& titel) {
    const auto fehlend = Modelle::fehlend();
    if (fehlend.empty()) return;
    const std::int64_t gesamt = Modelle::fehlendBytes();
    std::string namen;
    for (const auto& m : fehlend) namen += (namen.empty() ? "\"" : ", \"") + m.datei + "\"";
    Protokoll::schreibe("Gerät: lade Modelle, " + Modelle::groesseText(gesamt) + ": [" + namen + "]");
    std::shared_ptr<ModellLader> lader;
    {
        std::lock_guard lock(mutex_);
        // Account lookup and the assignment of lader_ share one locked block; from then on
        // abbrechen can reach the loader. The local shared_ptr keeps it alive while the download
        // runs unlocked.
        const auto kunde = schnittstelle();
        if (!kunde) throw SchnittstellenFehler::nichtAngemeldet();
        lader = std::make_shared<ModellLader>(kunde->basis, kunde->token);
        lader_ = lader;
        if (aktuell_ == id)
            anzeige_ = GeraetAnzeige{id, titel, GeraetStufe::modelle, std::nullopt, 0.0, 0, gesamt};
    }
    lader->laden(Modelle::alle(), [this, id, titel](std::int64_t geladen, std::int64_t alle) {
        std::optional<double> anteil;
        // 50 of 200 bytes give 0.25; a total of 0 leaves the share empty instead of dividing by
        // zero.
        if (alle > 0) anteil = static_cast<double>(geladen) / static_cast<double>(alle);
        anzeigen(id, {id, titel, GeraetStufe::modelle, std::nullopt, anteil, geladen, alle});
    });
    std::lock_guard lock(mutex_);
    // A cancel that came before lader_ was set reached only the runner, so it is checked once more
    // here. During modelleLaden there is no runner, hence the null check.
    if (lauf_ && lauf_->abgebrochen()) throw LaufFehler::abgebrochen();
}

void GeraetVerarbeitung::anzeigen(const std::string& id, GeraetAnzeige anzeige) {
    std::lock_guard lock(mutex_);
    // A report that comes after the job has ended is dropped.
    if (aktuell_ == id) anzeige_ = std::move(anzeige);
}

// A refused hold is logged and the work goes on. gehalten_ then stays false, so that only a hold
// that was obtained is released.
void GeraetVerarbeitung::wachHalten(bool an, const std::string& grund) {
    if (!umfeld_.wachhalter) return;
    if (!an) {
        if (gehalten_) umfeld_.wachhalter->freigeben();
        gehalten_ = false;
        return;
    }
    if (gehalten_) return;
    if (const auto abgelehnt = umfeld_.wachhalter->halten(grund)) {
        Protokoll::schreibe("Gerät: Ruhezustand ließ sich nicht verhindern (" + *abgelehnt + ")");
        return;
    }
    gehalten_ = true;
}

// Signals and returns without waiting for the job to end. The mark in the record keeps durchlauf
// from taking the recording up again until fortsetzen clears it.
void GeraetVerarbeitung::abbrechen() {
    std::string id;
    {
        std::lock_guard lock(mutex_);
        if (!aktuell_) return;
        id = *aktuell_;
        if (lauf_) lauf_->abbrechen();
        if (lader_) lader_->abbrechen();
    }
    ablage_.aendere(id, [](Aufnahme& a) {
        stand(a).abgebrochen = true;
        stand(a).fehler.reset();
    });
    Protokoll::schreibe("Gerät: Verarbeitung von " + id + " abgebrochen, Ton bleibt");
}

void GeraetVerarbeitung::fortsetzen(const std::string& id) {
    ablage_.aendere(id, [](Aufnahme& a) {
        stand(a).abgebrochen = false;
        stand(a).fehler.reset();
        // Without this reset a recording stopped after two runs would be stopped again by the next
        // pass.
        stand(a).versuche = 0;
    });
    // The user has just asked for it: a pause under way ends, so the work starts now and not at
    // the end of the pause.
    anstossen();
}

void GeraetVerarbeitung::anServerGeben(const std::string& id, const std::string& weg) {
    {
        std::lock_guard lock(mutex_);
        // Only a job on this very recording is cancelled; work on another one goes on.
        if (aktuell_ == id && lauf_) lauf_->abbrechen();
    }
    ablage_.aendere(id, [&](Aufnahme& a) {
        // anServer alone keeps the recording out of this queue, so the cancel mark can be cleared
        // along with the error.
        stand(a).anServer = weg;
        stand(a).abgebrochen = false;
        stand(a).fehler.reset();
    });
    Protokoll::schreibe("Gerät: Aufnahme " + id + " geht an den Server (" + weg + ")");
    if (fertig_) fertig_();
}

void GeraetVerarbeitung::modelleLaden() {
    {
        std::lock_guard lock(mutex_);
        // Does nothing while a job runs, since that job fetches missing models itself.
        if (aktuell_ || Modelle::fehlend().empty()) return;
        aktuell_ = kModelleId;
    }
    wachHalten(true, "Quendira lädt Modelle für die Transkription");
    try {
        laden(kModelleId, "");
    } catch (const std::exception& fehler) {
        // There is no record to carry the error, so it goes to the log only.
        Protokoll::schreibe(std::string("Gerät: Modelle: ") + fehler.what());
    }
    wachHalten(false, {});
    std::lock_guard lock(mutex_);
    aktuell_.reset();
    anzeige_.reset();
}

}  // namespace quendira
