/*
 * Takes one recording from the confirmed start through ticks, pauses and notes to its end, and
 * keeps the stored record in step. starten() builds the record, has it created, starts the
 * recorder and only then sets the model's fields and the 100 ms tick; takt() drives running time,
 * meters and the silence check, which can itself call beenden(). The running time comes from four
 * shared fields (start, earlier length, finished pauses, open pause), so pause() and fortsetzen()
 * must change them together. Calls that may block go through nebenbei, and the model's fields are
 * read again or copied around each wait. The last part hands jobs for transcription on this
 * computer to a queue in the same way.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/modell/AppModell.h"
#include "app/modell/Aufnahmeleiste.h"
#include "app/modell/MeetingHinweis.h"
#include "app/modell/Rekorderzugang.h"
#include "app/modell/Vorgaben.h"
#include "app/modell/Zahlen.h"
#include "kit/Ablage.h"
#include "kit/Kennung.h"
#include "kit/Zeichen.h"
#include "kit/dienst/SchnittstellenFehler.h"

namespace quendira {

namespace {

using namespace std::chrono_literals;
using Sekunden = std::chrono::duration<double>;

using zahlen::ganz;
using zahlen::summe;

// Longer titles and notes are cut to these lengths, not refused.
constexpr std::size_t titelZeichen = 200;
constexpr std::size_t notizZeichen = 2000;
// Factor per tick of 100 ms: a full meter followed by silence falls to about 0.2 after one second
// (0.85 to the tenth power).
constexpr float pegelAbfall = 0.85f;
// At ten ticks a second, 20 values show the last two seconds.
constexpr std::size_t welleLaenge = 20;
constexpr double tonZurueck = 2.0;           // s of new audible sound that cancel an open question
// Used when the setting in minutes is zero or negative.
constexpr double autostoppGrenze = 300.0;    // s of silence before the question
// Likewise the fallback for a countdown setting that is not positive.
constexpr double autostoppCountdown = 60.0;  // s the question waits for an answer

// A span in seconds as a clock duration, bounded to a century either way.
std::chrono::system_clock::duration spanne(double sekunden) {
    // NaN would pass through clamp unchanged, and turning it into an integer duration is
    // undefined, so it becomes 0 first. The bound keeps the sum of now and the span inside the
    // clock's range.
    const double begrenzt = std::isnan(sekunden) ? 0.0 : std::clamp(sekunden, -3.2e9, 3.2e9);
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(Sekunden(begrenzt));
}

// The result is signed: it is negative when `bis` lies before `von`, for instance after the clock
// was set back.
double sekundenZwischen(std::chrono::system_clock::time_point von,
                        std::chrono::system_clock::time_point bis) {
    return std::chrono::duration_cast<Sekunden>(bis - von).count();
}

// Writes the map for the log in key order, such as ["mic": 3, "system": 0]; an empty map gives
// [:], so the log line never has a hole.
std::string kartenText(const std::map<std::string, std::int64_t>& karte) {
    std::vector<std::string> teile;
    for (const auto& [spur, n] : karte) teile.push_back(fmt::format("\"{}\": {}", spur, n));
    return teile.empty() ? "[:]" : fmt::format("[{}]", fmt::join(teile, ", "));
}

std::string fehlerText(const std::exception& fehler) {
    return fehler.what();
}

}  // namespace

// ---- recording control ------------------------------------------------------------------------

double AppModell::laufzeitJetzt() const {
    // Earlier length plus time since the start, less all pauses. With 600 s from an earlier part,
    // a start 100 s ago, 20 s of finished pauses and an open pause of 10 s, the result is 600 +
    // 100 - 20 - 10 = 670 s.
    const auto jetzt = uhr().jetzt();
    double zeit = dauerVorher_ + sekundenZwischen(beginn_, jetzt) - pausiertGesamt_;
    // During a pause this term grows as fast as the time since the start, so the result stands
    // still until fortsetzen() moves the pause into pausiertGesamt_.
    if (pausiertSeit_) zeit -= sekundenZwischen(*pausiertSeit_, jetzt);
    return zeit;
}

// Builds the record only as a value; starten() has it stored afterwards. A continuation and the
// choice of where to transcribe exclude each other: a continued recording keeps its default way
// even if the account offers another.
Aufnahme AppModell::aufnahmeAnlegen(const Aufnahmewunsch& wunsch) {
    // A title of blanks alone is empty after trimming and gets the default title for the start
    // time. Trimming comes before the cut, so leading blanks do not use up the 200 characters.
    const std::string getrimmterTitel = Zeichen::trimmen(Zeichen::heilen(wunsch.titel));
    Aufnahme aufnahme(wunsch.id,
                      getrimmterTitel.empty() ? standardTitel(wunsch.beginn)
                                              : Zeichen::anfang(getrimmterTitel, titelZeichen),
                      wunsch.beginn, {"system", "mic"});
    aufnahme.terminId = wunsch.terminId;
    aufnahme.konto = wunsch.konto;

    if (wunsch.fortsetzen && wunsch.weiter) {
        const ServerAufnahme& frueher = *wunsch.fortsetzen;
        const FortsetzenAntwort& weiter = *wunsch.weiter;
        aufnahme.serverId = frueher.id;
        std::map<std::string, std::int64_t> ab;
        // Each track goes on at the piece number the service names. A track it does not mention
        // starts at 0, so the map has an entry for every track of the record.
        for (const auto& spur : aufnahme.spuren) {
            auto it = weiter.naechstesStueck.find(spur);
            ab[spur] = it == weiter.naechstesStueck.end() ? 0 : it->second;
        }
        // The same numbers go into two fields: the record's own piece counts and the starting
        // point that rekorderStarten() hands to the recorder. They must agree.
        aufnahme.stuecke = ab;
        aufnahme.fortsetzung = Fortsetzung{weiter.dauerMs, ab};
        // The pause between the two parts sits at the end of the earlier part and lasts from
        // that part's end (its start, audio and gaps) up to now; a start before that end gives
        // 0. The service's numbers are summed without overflow.
        for (const auto& spur : aufnahme.spuren) {
            // Gaps are summed per track, so the two tracks can end up with different pauses.
            std::int64_t luecken = 0;
            for (const auto& l : weiter.luecken)
                if (l.spur == spur) luecken = summe(luecken, l.dauerMs);
            // For example, an earlier part began 900,000 ms before this start, holds 600,000 ms of
            // audio and 5,000 ms of gaps: the pause is 900,000 - 605,000 = 295,000 ms, placed at
            // position 600,000.
            const double seitBeginn =
                std::chrono::duration<double, std::milli>(wunsch.beginn - frueher.beginn).count();
            const double pause = seitBeginn - static_cast<double>(summe(weiter.dauerMs, luecken));
            aufnahme.luecken.push_back(
                Luecke{spur, weiter.dauerMs, std::max<std::int64_t>(0, ganz(pause)), "Pause"});
        }
    } else if (wunsch.wege) {
        const auto& wege = *wunsch.wege;
        // An account restricted to this computer overrides the user's wish. Otherwise the wish
        // counts, but only where the account permits transcription here.
        bool hier = wege.nurGeraet;
        if (!hier && wege.geraetErlaubt()) hier = wunsch.hierGewuenscht;
        if (hier) {
            aufnahme.weg = "geraet";
            // Set only under the restriction. When the user merely chose this computer, the field
            // stays unset, and geraetAnServer() may still hand the recording over.
            if (wege.nurGeraet) aufnahme.tonAnServer = false;
            aufnahme.geraet = GeraetStand{};
        }
    }
    return aufnahme;
}

// Gives the text to show on failure. An empty result means either that the recording runs or that
// the call was ignored because one is running or starting, so it does not prove that this call
// began a recording.
QCoro::Task<std::optional<std::string>> AppModell::starten(std::string titel, bool einwilligung,
                                                           std::optional<Termin> termin,
                                                           std::optional<bool> aufDemGeraet,
                                                           std::optional<ServerAufnahme> fortsetzen) {
    if (!einwilligung)
        co_return std::string("Ohne Bestätigung, dass alle Bescheid wissen, startet keine Aufnahme.");
    // A second confirmation while the first start still waits would make a second recorder that
    // nobody sees or stops: it is ignored like a start during a recording.
    if (zustand() != AufnahmeZustand::ruhe || startetGerade_) co_return std::nullopt;
    // rekorderStarten() dereferences tresor_ without asking again, so a missing one has to end the
    // start here.
    if (!tresor_) co_return fehlermeldung().value_or("Puffer nicht bereit");

    // Set before the first co_await, because other calls can come in while this one waits. The
    // guard object clears the flag on each way out, including errors and exceptions.
    startetGerade_ = true;
    struct Freigabe {
        bool& flagge;
        ~Freigabe() { flagge = false; }
    } freigabe{startetGerade_};

    // No microphone permission to ask for: the sound server lets every program of the user
    // record from its sources, and whether a microphone exists is the permission window's question.

    std::optional<FortsetzenAntwort> weiter;
    // The service is asked before a record is made, so a refusal leaves nothing behind to mark or
    // remove.
    if (fortsetzen) {
        auto antwort = co_await fortsetzenErfragen(fortsetzen->id);
        if (auto* fehler = std::get_if<std::string>(&antwort)) co_return *fehler;
        weiter = std::get<FortsetzenAntwort>(std::move(antwort));
    }

    const auto konto = aktiv();
    // The start time is taken after the service's answer, so the wait for it counts as part of the
    // pause and not as recorded time.
    Aufnahmewunsch wunsch{Kennung::neu(),
                          titel,
                          uhr().jetzt(),
                          termin ? std::optional(termin->id) : std::nullopt,
                          aktivId(),
                          konto ? konto->wege : std::nullopt,
                          geraetWaehlbar() && aufDemGeraet ? *aufDemGeraet : geraetStandard(),
                          fortsetzen,
                          weiter};
    const Aufnahme aufnahme = aufnahmeAnlegen(wunsch);

    // The record must exist before the recorder starts, because startFehlgeschlagen() changes it
    // by its id.
    if (auto fehler = co_await datensatzAnlegen(aufnahme)) co_return fehler;

    startProtokollieren(aufnahme);

    // Position in the whole recording at which new audio begins: 0 for a fresh one, the length of
    // the earlier part for a continuation.
    const std::int64_t abMs = aufnahme.fortsetzung ? aufnahme.fortsetzung->abMs : 0;
    auto gestartet = co_await rekorderStarten(aufnahme);
    if (auto* startFehler = std::get_if<std::string>(&gestartet))
        co_return co_await startFehlgeschlagen(aufnahme, *startFehler);

    // The recorder and the id belong together: beenden() does nothing unless both are set.
    rekorder_ = std::get<std::shared_ptr<Rekorderzugang>>(std::move(gestartet));
    aktuelleId_ = aufnahme.id;
    liveStarten(*rekorder_, aufnahme.id, abMs);

    laufendSetzen(aufnahme, abMs, termin);

    // The tick comes after laufendSetzen(), since takt() computes from the start time and pause
    // fields set there. It runs until beenden() resets it.
    schnellTakt_ = uhr().wiederholen(100ms, 0ms, [this] { takt(); });
    co_await aktualisieren();
    co_return std::nullopt;
}

// Asks the service whether recording `id` may go on: its answer, or the text to show.
QCoro::Task<std::variant<FortsetzenAntwort, std::string>> AppModell::fortsetzenErfragen(std::string id) {
    // The service object is captured by value, so the request keeps it even if the active account
    // changes while waiting.
    auto dienst = dienstFuer(aktiv(), token());
    auto frage = nebenbei<FortsetzenAntwort>([dienst, id] { return dienst->fortsetzen(id); });
    try {
        co_return co_await frage;
    } catch (const SchnittstellenFehler& f) {
        // These two answers are final for this recording and get a text of their own. Other
        // failures may pass, so their text says "gerade" and gives the reason.
        if (f.art() == SchnittstellenFehler::Art::http && f.code() == 404)
            co_return std::string("Diese Aufnahme wurde im Portal gelöscht.");
        if (f.art() == SchnittstellenFehler::Art::http && f.code() == 409)
            co_return std::string("Diese Aufnahme lässt sich nicht fortsetzen.");
        co_return "Weiter aufnehmen geht gerade nicht: " + fehlerText(f);
    } catch (const std::exception& f) {
        co_return "Weiter aufnehmen geht gerade nicht: " + fehlerText(f);
    }
}

// A fresh recording that is not transcribed on this computer writes no line here. For a
// continuation only the first track's pause is logged, though the tracks can differ.
void AppModell::startProtokollieren(const Aufnahme& aufnahme) {
    if (aufnahme.fortsetzung) {
        protokoll(fmt::format("Aufnahme {}: weiter an {}, ab {} ms, Stücke ab {}, Pause {} ms", aufnahme.id,
                              aufnahme.serverId.value_or("?"), aufnahme.fortsetzung->abMs,
                              kartenText(aufnahme.fortsetzung->abStueck),
                              aufnahme.luecken.empty() ? 0 : aufnahme.luecken.front().dauerMs));
    } else if (aufnahme.weg == "geraet") {
        protokoll("Aufnahme " + aufnahme.id + ": transkribiert auf diesem Computer" +
                  (aufnahme.tonAnServer == false ? ", Ton bleibt hier" : ""));
    }
}

// Makes the recorder for `aufnahme` and starts it off the main thread: the recorder, or the
// error text.
QCoro::Task<std::variant<std::shared_ptr<Rekorderzugang>, std::string>> AppModell::rekorderStarten(
    Aufnahme aufnahme) {
    std::shared_ptr<Rekorderzugang> rekorder;
    try {
        RekorderAuftrag auftrag{
            aufnahme.id, *tresor_, ablage(),
            aufnahme.fortsetzung ? aufnahme.fortsetzung->abStueck : std::map<std::string, std::int64_t>{},
            [hoch = uebertragung_] {
                // The callback holds its own copy of the upload pointer instead of the model, and
                // passes the call on to the background so that the recorder is not held up by it.
                if (hoch) auftrag::imHintergrund([hoch] { hoch->anstossen(); });
            }};
        // Thrown inside the try block so that a missing factory takes the same path as a failed
        // start: the user reads "Aufnahme ließ sich nicht starten: kein Rekorder".
        if (!teile_.rekorder) throw std::runtime_error("kein Rekorder");
        rekorder = teile_.rekorder(auftrag);
        auto start = nebenbei<void>([rekorder] { rekorder->starten(); });
        co_await start;
    } catch (const ModellWeg&) {
        // Passed on ahead of the general handler below, which would turn it into an error text and
        // have the start treated as failed.
        throw;
    } catch (const std::exception& f) {
        co_return fehlerText(f);
    }
    co_return rekorder;
}

// The model's fields for a recording that runs from `abMs` on.
void AppModell::laufendSetzen(const Aufnahme& aufnahme, std::int64_t abMs,
                              const std::optional<Termin>& termin) {
    // Clears what the previous recording left behind. The leftover silence of an old recording
    // would otherwise delay the first auto-stop question of this one.
    autostoppVerbraucht_ = 0;
    setzeAutostoppBis(std::nullopt);
    setzeTitel(aufnahme.titel);
    beginn_ = aufnahme.beginn;
    pausiertGesamt_ = 0;
    pausiertSeit_.reset();
    // A continuation from 600,000 ms gives 600.0, so the display goes on at ten minutes instead of
    // at zero.
    dauerVorher_ = static_cast<double>(abMs) / 1000.0;
    setzeWelle({});
    setzeStichpunkte({});
    // Switched after the time fields are in place, so a reader that sees the running state also
    // finds a valid start and no leftover pause.
    setzeZustand(AufnahmeZustand::laeuft);
    setzeFehlermeldung(std::nullopt);
    setzeVorgemerkt(std::nullopt);
    setzeFortsetzenVon(std::nullopt);
    if (termin) protokoll("Aufnahme " + aufnahme.id + " mit Termin " + Zeichen::anfang(termin->id, 24));
}

// Closes the stored record after the recorder refused, and returns the same text it shows as the
// error message. A continuation differs from a fresh start, because the service already holds its
// earlier part.
QCoro::Task<std::optional<std::string>> AppModell::startFehlgeschlagen(Aufnahme aufnahme,
                                                                       std::string fehler) {
    const bool weiter = aufnahme.fortsetzung.has_value();
    const std::optional<std::int64_t> dauer =
        weiter ? std::optional<std::int64_t>(aufnahme.fortsetzung->abMs) : std::nullopt;
    // A fresh recording counts as already reported, since there is nothing to tell the service. A
    // continuation stays unreported, with the earlier part's length as its duration and without
    // the pause gap, so it ends where the earlier part ended.
    auto markieren = nebenbei<void>([ablage = ablage(), id = aufnahme.id, fehler, weiter, dauer] {
        ablage->aendere(id, [&](Aufnahme& a) {
            a.lokalFertig = true;
            a.fehler = "Start fehlgeschlagen: " + fehler;
            a.fertigGemeldet = !weiter;
            a.dauerMs = dauer;
            a.luecken.clear();
            // Without audio and without a service id, on-device work could never come: the
            // record must not wait for it.
            if (!weiter && a.weg == "geraet") {
                a.weg.reset();
                a.tonAnServer.reset();
                a.geraet.reset();
            }
        });
    });
    co_await markieren;
    // Only a continuation still has something to report, and the upload can see that once the
    // change above is stored.
    if (weiter && uebertragung_) {
        auto anstoss = nebenbei<void>([hoch = uebertragung_] { hoch->anstossen(); });
        co_await anstoss;
    }
    const std::string text = "Aufnahme ließ sich nicht starten: " + fehler;
    setzeFehlermeldung(text);
    co_return text;
}

// Runs every 100 ms while a recording exists, paused or not. The auto-stop check may begin
// beenden() from inside a tick.
void AppModell::takt() {
    setzeLaufzeit(laufzeitJetzt());
    // Nothing is recorded during a pause, so the meters read 0 at once instead of fading (the
    // recorder may still report its last buffer until its queue has taken the pause).
    const bool pausiert = zustand() == AufnahmeZustand::pausiert;
    const Pegel gemessen = rekorder_ && !pausiert ? rekorder_->pegel() : Pegel{};
    const Pegel alt = pausiert ? Pegel{} : pegel();
    // A louder value shows at once, a quieter one fades: from 1.0 into silence the meter reads
    // 0.85, 0.72, 0.61. Both tracks are treated separately.
    const Pegel neu{std::max(alt.system * pegelAbfall, gemessen.system),
                    std::max(alt.mic * pegelAbfall, gemessen.mic)};
    setzePegel(neu);
    // The wave grows only while recording and while the bar is visible, so a pause leaves its last
    // picture standing.
    if (zustand() == AufnahmeZustand::laeuft && leiste().sichtbar()) {
        aendereWelle([&](std::vector<Pegel>& welle) {
            welle.push_back(neu);
            // Drops the oldest values from the front, so 21 entries become 20.
            if (welle.size() > welleLaenge) welle.erase(welle.begin(), welle.end() - welleLaenge);
        });
    }
    liveTakt();
    autostoppPruefen();
    speicherPruefen(speicherGesamt());
}

// Adds the note to the shown list at once and stores it in the background, so the user does not
// wait for the disk. Blank text and notes outside a recording are dropped silently.
void AppModell::notieren(const std::string& text) {
    const std::string getrimmt_ = Zeichen::trimmen(Zeichen::heilen(text));
    if (getrimmt_.empty()) return;
    if (zustand() == AufnahmeZustand::ruhe || !aktuelleId_) return;
    // The position counts from the start of the whole recording, earlier part included, and a note
    // taken during a pause gets the position at which the pause began. The lower bound catches a
    // clock that was set back.
    const std::int64_t beiMs = std::max<std::int64_t>(0, ganz(laufzeitJetzt() * 1000.0));
    Stichpunkt notiz{Kennung::neu(), beiMs, Zeichen::anfang(getrimmt_, notizZeichen)};
    aendereStichpunkte([&](std::vector<Stichpunkt>& liste) { liste.push_back(notiz); });
    nebenher(notizSichern(*aktuelleId_, notiz));
    protokoll(fmt::format("Aufnahme {}: Notiz bei {} ms", *aktuelleId_, beiMs));
}

// Takes id and note by value because it goes on after notieren() has returned, possibly even after
// the recording has ended.
QCoro::Task<> AppModell::notizSichern(std::string id, Stichpunkt notiz) {
    auto sichern = nebenbei<void>([ablage = ablage(), id, notiz] {
        ablage->aendere(id, [&](Aufnahme& a) {
            // The list is absent until the first note. Every further note clears the sent flag
            // again, since a list sent before no longer holds everything.
            if (!a.notizen) a.notizen.emplace();
            a.notizen->push_back(notiz);
            a.notizenGesendet = false;
        });
    });
    co_await sichern;
}

void AppModell::pause() {
    if (zustand() != AufnahmeZustand::laeuft) return;
    // An open question must be settled first: autostoppPruefen() checks its deadline before it
    // looks at the state, so it would run out during the pause and end the recording.
    if (autostoppBis()) autostoppWeiter("Pause");
    if (rekorder_) rekorder_->pausieren();
    pausiertSeit_ = uhr().jetzt();
    setzeZustand(AufnahmeZustand::pausiert);
    // Empties the meters now instead of at the next tick.
    setzePegel(Pegel{});
}

void AppModell::fortsetzen() {
    if (zustand() != AufnahmeZustand::pausiert) return;
    if (rekorder_) rekorder_->fortsetzen();
    // Moves the open pause into the sum: 20 s before plus a pause of 30 s gives 50. Without the
    // reset, laufzeitJetzt() would subtract the same pause twice.
    if (pausiertSeit_) {
        pausiertGesamt_ += sekundenZwischen(*pausiertSeit_, uhr().jetzt());
        pausiertSeit_.reset();
    }
    setzeZustand(AufnahmeZustand::laeuft);
}

// Stops the recorder, enters the result and wakes the queues. The state returns to rest only after
// the result is entered, so starten() ignores new starts until then.
QCoro::Task<> AppModell::beenden() {
    if (!rekorder_ || !aktuelleId_) co_return;
    schnellTakt_.reset();
    // Recorder and id leave the model before the first wait, so a second call, say from a click
    // during the countdown's end, stops at the check above.
    std::shared_ptr<Rekorderzugang> rekorder = std::move(rekorder_);
    const std::string id = *aktuelleId_;
    aktuelleId_.reset();
    setzeAutostoppBis(std::nullopt);
    if (meetingHinweis_) meetingHinweis_->autostoppWeg();
    liveBeenden();
    protokoll(rekorder->stilleBericht());

    auto stopp = nebenbei<AufnahmeErgebnis>([rekorder] { return rekorder->beenden(); });
    const AufnahmeErgebnis ergebnis = co_await stopp;
    // Read after the stop, when the recorder has had its chance to write out what it held.
    const Speicherstand stand = rekorder->speicher();
    co_await ergebnisEintragen(id, ergebnis, stand);
    // The recorder goes along because the model no longer holds it, and it still has sound in
    // memory that has not been stored.
    if (stand.imSpeicher > 0) nachholenPlanen(id, rekorder);
    speicherPruefen(speicherGesamt());
    setzeZustand(AufnahmeZustand::ruhe);
    setzePegel(Pegel{});
    // Both queues are woken after the result is in the record, so they do not look at an
    // unfinished one.
    if (uebertragung_) {
        auto anstoss = nebenbei<void>([hoch = uebertragung_] { hoch->anstossen(); });
        co_await anstoss;
    }
    if (geraet_) {
        auto anstoss = nebenbei<void>([g = geraet_] { g->anstossen(); });
        co_await anstoss;
    }
    co_await aktualisieren();
}

// ---- auto-stop ---------------------------------------------------------------------------------

void AppModell::autostoppPruefen() {
    // Works in two phases: while a question is open it waits for sound or the deadline, otherwise
    // it measures silence to decide whether to ask. Switching the setting off prevents new
    // questions but does not withdraw an open one.
    if (!rekorder_) return;
    const StilleStand stille = rekorder_->stille();
    const auto jetzt = uhr().jetzt();
    if (autostoppBis()) {
        // Compares sums of audible sound, so short noises add up: with 40.0 s at the time of the
        // question, 41.5 changes nothing and 42.0 cancels it. Sound is checked before the deadline
        // and wins if both fall in one tick.
        if (stille.tonSumme - autostoppTonVorher_ >= tonZurueck) {
            autostoppWeiter("wieder Ton");
        } else if (jetzt >= *autostoppBis()) {
            protokoll("Autostopp: keine Reaktion, Aufnahme wird beendet");
            setzeAutostoppBis(std::nullopt);
            if (meetingHinweis_) meetingHinweis_->autostoppWeg();
            nebenher(beenden());
        }
        return;
    }
    if (!einstellung(einstellung::autostopp)) return;
    if (zustand() != AufnahmeZustand::laeuft) return;
    // The silence count fell below the used-up part, so sound has come in between and a new
    // silence began; the full limit counts from its start again.
    if (stille.sekunden < autostoppVerbraucht_) autostoppVerbraucht_ = 0;
    const double minuten = einstellung(einstellung::autostoppMinuten);
    const double grenze = minuten > 0 ? minuten * 60.0 : autostoppGrenze;
    // Only silence since the last answer counts. With a limit of 300 s and an answer at 310 s, the
    // next question comes at 610 s.
    if (stille.sekunden - autostoppVerbraucht_ < grenze) return;

    // Whole minutes, rounded down but at least 1: 330 s of silence reads as 5, and 30 s under a
    // half-minute setting as 1.
    setzeAutostoppMinuten(std::max<std::int64_t>(1, ganz(std::floor(stille.sekunden / 60.0))));
    // The starting point for the sound comparison above, taken in the same tick as the question.
    autostoppTonVorher_ = stille.tonSumme;
    const double gesetzt = einstellung(einstellung::autostoppCountdown);
    const double countdown = gesetzt > 0 ? gesetzt : autostoppCountdown;
    setzeAutostoppBis(jetzt + spanne(countdown));
    protokoll(
        fmt::format("Autostopp: {:.0f} s still, frage (Countdown {:.0f} s)", stille.sekunden, countdown));
    if (meetingHinweis_) meetingHinweis_->autostoppFragen(autostoppMinuten(), ganz(countdown));
}

// Keeps the recording going and counts the silence so far as used up. Without an open question it
// does nothing, so an answer that comes too late has no effect.
void AppModell::autostoppWeiter(const std::string& grund) {
    if (!autostoppBis()) return;
    setzeAutostoppBis(std::nullopt);
    autostoppVerbraucht_ = rekorder_ ? rekorder_->stille().sekunden : 0;
    if (meetingHinweis_) meetingHinweis_->autostoppWeg();
    protokoll("Autostopp: bleibt an (" + grund + ")");
}

// Ends the recording only as the answer to an open question; after the question is gone the call
// is ignored.
void AppModell::autostoppBeenden() {
    if (!autostoppBis()) return;
    setzeAutostoppBis(std::nullopt);
    if (meetingHinweis_) meetingHinweis_->autostoppWeg();
    protokoll("Autostopp: beendet auf Wunsch");
    nebenher(beenden());
}

// ---- on-device actions -------------------------------------------------------------------------

bool AppModell::geraetStandard() const {
    // An account restricted to this computer gives true even if something stands in the way here.
    // A mere preference gives way to such an obstacle.
    const auto konto = aktiv();
    if (!konto || !konto->wege) return false;
    if (konto->wege->nurGeraet) return true;
    return konto->wege->transkription.standard == "geraet" && !geraetHindernis();
}

bool AppModell::geraetWaehlbar() const {
    const auto konto = aktiv();
    // A choice needs an account that leaves it to the user, permits this computer, does not
    // prescribe it, and a computer that can do the work.
    return konto && konto->wege && konto->wege->nutzerWaehlt && konto->wege->geraetErlaubt() &&
           !konto->wege->nurGeraet && !geraetHindernis();
}

std::optional<std::string> AppModell::geraetHindernis() const {
    // Without a queue there is no obstacle to report, and callers read the empty result as none.
    return geraet_ ? geraet_->hindernis() : std::nullopt;
}

std::vector<Aufnahme> AppModell::unterbrochen() const {
    std::vector<Aufnahme> liste;
    // Lists recordings whose work on this computer was broken off and not finished since, as
    // copies the caller may keep.
    for (const auto& a : aufnahmen())
        if (a.aufDemGeraet() && a.geraet && a.geraet->abgebrochen && !a.geraet->fertig) liste.push_back(a);
    return liste;
}

QCoro::Task<> AppModell::geraetAuftrag(std::function<void(Geraeteschlange&)> schritt,
                                       bool fortschrittSuchen) {
    // Counts running jobs up to the end of the refresh, on errors too. The number is shared, so
    // the decrement still has a valid target if the model goes first.
    struct Zaehler {
        std::shared_ptr<int> n;
        explicit Zaehler(std::shared_ptr<int> zaehler) : n(std::move(zaehler)) { ++*n; }
        ~Zaehler() { --*n; }
    } laeuft(geraetAuftraege_);
    // Without a queue the step is skipped, but the list is refreshed all the same.
    if (geraet_) {
        auto arbeit = nebenbei<void>([g = geraet_, schritt] { schritt(*g); });
        co_await arbeit;
    }
    co_await aktualisieren();
    // The queue takes the job at once, but it shows progress only once it has begun, which may
    // be just after this refresh; the progress timer looks again, so the popover shows the work
    // from the click on rather than at the next slow refresh.
    if (fortschrittSuchen && geraet_) geraetTaktStarten();
}

void AppModell::geraetAbbrechen() {
    nebenher(geraetAuftrag([](Geraeteschlange& g) { g.abbrechen(); }));
}

void AppModell::geraetFortsetzen(const Aufnahme& aufnahme) {
    // Only the id is captured, because the job can run after the caller's recording is gone.
    nebenher(geraetAuftrag([id = aufnahme.id](Geraeteschlange& g) { g.fortsetzen(id); }, true));
}

void AppModell::geraetAnServer(const Aufnahme& aufnahme) {
    // Only an explicit false refuses; an unset value lets the recording go to the service.
    // aufnahmeAnlegen() sets false for accounts restricted to this computer.
    if (aufnahme.tonAnServer == false) return;
    const auto konto = aktiv();
    if (!konto || !konto->wege) return;
    const auto weg = konto->wege->serverWeg();
    if (!weg) return;
    // The server way is read now and copied, so a later change of account does not alter the job.
    nebenher(geraetAuftrag([id = aufnahme.id, weg = *weg](Geraeteschlange& g) { g.anServerGeben(id, weg); }));
}

void AppModell::modelleLaden() {
    nebenher(geraetAuftrag([](Geraeteschlange& g) { g.modelleLaden(); }));
}

}  // namespace quendira
