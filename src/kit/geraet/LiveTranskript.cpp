// The engine of the live transcript: its life (start, suspension, end), the tracks' buffers fed
// by the recorder, and the tick that runs the recogniser over one due window and turns its
// segments into lines. Getting the models and the word list ready is in
// LiveTranskriptVorbereitung.cpp.

#include "kit/geraet/LiveTranskript.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "kit/Protokoll.h"
#include "kit/geraet/Helfer.h"
#include "kit/geraet/Lauf.h"
#include "kit/geraet/LiveText.h"
#include "kit/geraet/Modelle.h"

namespace quendira {

// Turns the recorder's buffers into published transcript lines. `ton` appends converted samples to
// a track's buffer under `sperre_`; on the queue `arbeit_`, `tick` picks one due track and
// `erkennen` copies its window, runs the recogniser without the lock, then locks again to commit
// lines, cut the buffer and publish. Because a long gap or the end can come in during a run,
// results are applied only after `beendet` and the track's `neuanfang` have been checked again.
// Ticks do nothing until the preparation queued by `starten` has set `bereit_`.
WhisperEinstellung LiveTranskript::standardEinstellung() {
    WhisperEinstellung e;
    e.programm = Helfer::url("whisper-cli");
    e.modell = Modelle::ordner() / Modelle::live().datei;
    e.vad = Modelle::ordner() / Modelle::vad().datei;
    e.threads = std::min(Helfer::threads(), 4);
    return e;
}

namespace {

using LiveText::rate;

constexpr std::int64_t kEineSekunde = 1 * rate;
constexpr std::int64_t kZweiSekunden = 2 * rate;
constexpr std::int64_t kDreiSekunden = 3 * rate;
constexpr std::int64_t kHoechstens = 30 * rate;     // per track
// From 24 s on no line is held back as provisional, so the cut can go to the end of the last line
// before the 30 s limit starts dropping samples from the front.
constexpr std::int64_t kNieVorlaeufig = 24 * rate;  // a window this long commits all it has
// 11200 samples, the last 0.7 s; when they are quiet, a window may run before 3 s of new audio
// have gathered.
constexpr std::size_t kLeiseEnde = 7 * rate / 10;
// 19201 samples, which also guarantees that `tick` can take the last `kLeiseEnde` samples of the
// buffer.
constexpr std::size_t kGenugImPuffer = 12 * rate / 10 + 1;  // more than 1.2 s
constexpr std::int64_t kStillRest = rate / 2;               // kept after a silent window

std::size_t nr(Spur spur) {
    return static_cast<std::size_t>(spur);
}

// Seconds of the steady clock: only differences are formed from it, and setting the system time
// does not make it jump.
double hostUhr() {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count()) /
           1e9;
}

// User plus system time of child processes that have ended and been waited for. The sum only
// grows, so `erkennen` takes the difference around a run.
double kinderCpu() {
    rusage r{};
    ::getrusage(RUSAGE_CHILDREN, &r);
    auto sek = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return sek(r.ru_utime) + sek(r.ru_stime);
}

// Keeps id and text of each line and leaves the source empty. Both callers use it where the audio
// behind the lines is being dropped, so no later run could replace them.
void festschreiben(std::vector<LiveZeile>& vorlaeufig, std::vector<LiveZeile>& fest) {
    for (auto& z : vorlaeufig) {
        z.vorlaeufig = false;
        fest.push_back(z);
    }
    vorlaeufig.clear();
}

// Drops the samples before `position` (track clock) from the buffer.
void schneiden(std::vector<float>& werte, std::int64_t& basis, std::int64_t position) {
    // `basis` never moves back, and `basis` plus size stays the same: with basis 16000, 32000
    // samples and position 24000, 8000 samples go and basis becomes 24000. A position past the end
    // empties the buffer and leaves `basis` at its old end.
    if (position <= basis) return;
    const auto weg =
        static_cast<std::size_t>(std::min<std::int64_t>(position - basis, std::int64_t(werte.size())));
    werte.erase(werte.begin(), werte.begin() + static_cast<std::ptrdiff_t>(weg));
    basis += static_cast<std::int64_t>(weg);
}

// The sections that hold words, in order of their start.
std::vector<Abschnitt> mitWorten(std::vector<Abschnitt> abschnitte) {
    std::vector<Abschnitt> behalten;
    for (auto& a : abschnitte)
        if (LiveText::hatWorte(a.text)) behalten.push_back(std::move(a));
    std::stable_sort(behalten.begin(), behalten.end(),
                     [](const Abschnitt& a, const Abschnitt& b) { return a.startMs < b.startMs; });
    return behalten;
}

struct Zeilen {
    std::vector<LiveZeile> fest;
    std::vector<LiveZeile> vorlaeufig;
};

// One line per section, `versatz` ms into the track; with `mitVorlaeufig` the last one is
// provisional. Each takes the next number of `naechsteId`.
Zeilen zeilenAus(const std::vector<Abschnitt>& behalten, bool mitVorlaeufig, Spur spur, std::int64_t versatz,
                 const std::string& name, std::int64_t& naechsteId) {
    Zeilen zeilen;
    for (std::size_t i = 0; i < behalten.size(); ++i) {
        const auto& a = behalten[i];
        const bool v = mitVorlaeufig && i + 1 == behalten.size();
        // The counter is shared by both tracks and raised before use. A provisional line
        // recognised again in the next run gets a new id.
        LiveZeile z{name + "-" + std::to_string(++naechsteId),
                    spur,
                    versatz + a.startMs,
                    versatz + a.endMs,
                    a.text,
                    v,
                    false};
        (v ? zeilen.vorlaeufig : zeilen.fest).push_back(std::move(z));
    }
    return zeilen;
}

// Where the buffer may be cut after a run (ms on the track): before the provisional line, after
// the last committed one, or, when a long window gave nothing, all but its last 2 s.
std::optional<std::int64_t> schnittNach(const std::vector<LiveZeile>& fest,
                                        const std::vector<LiveZeile>& vorlaeufig, std::int64_t versatz,
                                        std::int64_t dauer) {
    std::optional<std::int64_t> schnittMs;
    if (!vorlaeufig.empty()) {
        // The 200 ms lead keeps the onset of the provisional line, but the cut never falls before
        // the end of the last committed line, which would be recognised twice. Provisional start
        // 5000 and committed end 4900 give max(4800, 4900) = 4900.
        schnittMs =
            std::max(vorlaeufig.front().startMs - 200, fest.empty() ? std::int64_t(0) : fest.back().endMs);
    } else if (!fest.empty()) {
        schnittMs = fest.back().endMs;
    } else if (dauer > 8000) {
        // A window of 9000 ms that starts at 60000 is cut at 67000. Up to 8000 ms without words
        // nothing is cut, and the same audio runs again together with what follows.
        schnittMs = versatz + dauer - 2000;
    }
    return schnittMs;
}

}  // namespace

LiveTranskript::LiveTranskript(WhisperEinstellung einstellung, WortlisteHolen wortliste,
                               ModelleLaden modelleLaden, Teile teile)
    : einstellung_(std::move(einstellung)),
      wortliste_(std::move(wortliste)),
      modelleLaden_(std::move(modelleLaden)),
      teile_(std::move(teile)),
      lauf_(std::make_shared<Lauf>()),
      arbeit_(std::make_unique<SerielleSchlange>("quendira.live")) {}

LiveTranskript::LiveTranskript(WhisperEinstellung einstellung, WortlisteHolen wortliste,
                               ModelleLaden modelleLaden)
    : LiveTranskript(std::move(einstellung), std::move(wortliste), std::move(modelleLaden), Teile{}) {}

LiveTranskript::~LiveTranskript() {
    // Must come before the queue is released: it cancels the run and frees a waiting job slot,
    // which the join below would otherwise have to sit out.
    schliessen();
    arbeit_.reset();  // runs what is queued (all of it returns at once now), then joins
}

double LiveTranskript::jetzt() const {
    return teile_.uhr ? teile_.uhr() : hostUhr();
}

std::shared_ptr<Lauf> LiveTranskript::aktuellerLauf() const {
    std::lock_guard lock(sperre_);
    return lauf_;
}

// Compares the state before and after the change, so `fassung` rises only when something differs
// and a reader polling it is not woken by a change without effect.
void LiveTranskript::veroeffentlichen(const std::function<void(LiveStand&)>& aenderung) {
    const LiveStand vorher = g_.stand;
    aenderung(g_.stand);
    if (!(g_.stand == vorher)) ++g_.stand.fassung;
}

// Rebuilds the whole list from the committed and provisional lines. It does not touch `fassung`,
// so callers raise it themselves within the same locked section.
void LiveTranskript::neuAufbauen() {
    const std::array<std::vector<LiveZeile>, 2> vorlaeufig{g_.spuren[0].vorlaeufig, g_.spuren[1].vorlaeufig};
    LiveText::zeilen(g_.stand, g_.fest, vorlaeufig);
}

void LiveTranskript::starten() {
    Protokoll::schreibe("Live: gestartet, Modell " + einstellung_.modell.filename().string());
    // Queued before the first tick, so on the serial queue a long download holds the ticks back
    // instead of running beside them.
    arbeit_->async([this] { vorbereiten(); });
    if (teile_.takt) {
        std::lock_guard lock(sperre_);
        takt_ = arbeit_->nach(std::chrono::milliseconds(1000), [this] { takten(); });
    }
}

void LiveTranskript::takten() {
    tick();
    std::lock_guard lock(sperre_);
    // Tested under the lock that `schliessen` takes to cancel the timer, so none is armed after
    // the end. Re-arming only after `tick` has returned means that the 400 ms count from the end
    // of one tick and ticks never pile up.
    if (g_.beendet) return;
    takt_ = arbeit_->nach(std::chrono::milliseconds(400), [this] { takten(); });
}

void LiveTranskript::ticken() {
    arbeit_->sync([this] { tick(); });
}

bool LiveTranskript::warten(std::chrono::milliseconds hoechstens) {
    return arbeit_->leeren(hoechstens);
}

bool LiveTranskript::aussetzen() const {
    std::lock_guard lock(sperre_);
    return g_.aussetzen;
}

void LiveTranskript::aussetzen(bool wert) {
    bool alt;
    std::shared_ptr<Lauf> lauf;
    {
        std::lock_guard lock(sperre_);
        alt = g_.aussetzen;
        g_.aussetzen = wert;
        lauf = lauf_;
    }
    if (alt != wert)
        Protokoll::schreibe(wert ? "Live: ausgesetzt, Transkription auf diesem Computer läuft"
                                 : "Live: weiter");
    // The flag is already set here, so the tick after the cancelled run returns at once instead of
    // starting another.
    if (wert) lauf->abbrechen();
    {
        std::lock_guard lock(sperre_);
        veroeffentlichen([&](LiveStand& s) {
            if (wert) {
                s.zustand.fall = LiveZustand::Ausgesetzt{};
            } else if (s.zustand.ist<LiveZustand::Ausgesetzt>()) {
                // A failed engine stays failed: it would otherwise read "starting" for ever.
                if (g_.fehler) {
                    s.zustand.fall = LiveZustand::Fehler{*g_.fehler};
                } else {
                    // Holds until the next tick, which turns it into `Laeuft` once the preparation
                    // is done.
                    s.zustand.fall = LiveZustand::Startet{};
                }
            }
        });
    }
    if (alt && !wert) {
        // A cancelled runner refuses every later run; the new one is put in between runs.
        arbeit_->async([this] {
            std::lock_guard lock(sperre_);
            // If a second suspension came before this task, the cancelled runner stays, and the
            // next resumption queues its own exchange.
            if (!g_.beendet && !g_.aussetzen) lauf_ = std::make_shared<Lauf>();
        });
    }
}

LiveStand LiveTranskript::stand() const {
    std::lock_guard lock(sperre_);
    return g_.stand;
}

std::int64_t LiveTranskript::fassung() const {
    std::lock_guard lock(sperre_);
    return g_.stand.fassung;
}

std::vector<LiveZeile> LiveTranskript::text() const {
    std::lock_guard lock(sperre_);
    return LiveText::ohneEcho(g_.stand.zeilen);
}

// Runs twice when `beenden` is followed by the destructor; the second pass finds empty buffers and
// no timer. Setting `beendet` and reading `auftrag_` under one lock means that a job slot is
// either seen and released here or refused by the check made before it is registered.
void LiveTranskript::schliessen() {
    std::shared_ptr<Lauf> lauf;
    std::shared_ptr<Auftrag> auftrag;
    {
        std::lock_guard lock(sperre_);
        g_.beendet = true;
        for (auto& s : g_.spuren) {
            s.werte.clear();
            s.werte.shrink_to_fit();
        }
        lauf = lauf_;
        auftrag = auftrag_;
        if (takt_) takt_->abbrechen();
        takt_.reset();
    }
    lauf->abbrechen();
    if (auftrag) {
        {
            std::lock_guard lock(auftrag->m);
            // Set under the slot's mutex, so the waiting queue cannot miss it between testing its
            // condition and falling asleep.
            auftrag->los = true;
        }
        auftrag->cv.notify_all();
    }
}

void LiveTranskript::beenden() {
    schliessen();
    LiveMessung messung;
    {
        std::lock_guard lock(sperre_);
        messung = g_.stand.messung;
    }
    Protokoll::schreibe("Live: beendet. " + messung.zusammenfassung());
}

// Averages the channels to mono, then resamples to 16 kHz. It works without `sperre_`, since the
// converters belong to the recorder's queue alone; an empty result means that there is nothing to
// append.
std::vector<float> LiveTranskript::wandeln(Spur spur, const TonPuffer& puffer) {
    const auto frames = puffer.frames();
    const auto kanaele = puffer.format().kanaele;
    if (frames == 0 || kanaele == 0) return {};
    std::vector<float> mono(frames, 0.0f);
    for (std::uint32_t k = 0; k < kanaele; ++k) {
        for (std::uint32_t f = 0; f < frames; ++f) {
            // Interleaved audio has all channels in `kanal(0)`: with two channels, frame 3 of
            // channel 1 is at 3 * 2 + 1 = 7.
            mono[f] += puffer.format().verschraenkt ? puffer.kanal(0)[std::size_t(f) * kanaele + k]
                                                    : puffer.kanal(k)[f];
        }
    }
    for (auto& x : mono) x /= static_cast<float>(kanaele);
    const double rate = puffer.format().rate;
    if (teile_.wandeln) return teile_.wandeln(spur, mono, rate);
    auto& w = wandler_[nr(spur)];
    try {
        // One converter per track is kept across buffers and replaced only when the source rate
        // changes or after a failure.
        if (!w.k || w.von != rate) {
            w.k = std::make_unique<GeraetTon::Wandler>(rate);
            w.von = rate;
        }
        // Never told that the stream ended, so the filter carries on into the next buffer.
        return w.k->wandeln(mono, false);
    } catch (const std::exception&) {
        // The failed buffer is lost, and the next one starts with a fresh converter.
        w.k.reset();
        return {};
    }
}

void LiveTranskript::ton(Spur spur, const TonPuffer& puffer, std::int64_t abFrame) {
    const auto neu = wandeln(spur, puffer);
    if (neu.empty()) return;
    const double angekommen = jetzt();
    const auto quelle = static_cast<std::int64_t>(puffer.format().rate);
    if (quelle <= 0) return;
    std::lock_guard lock(sperre_);
    if (g_.beendet) return;
    auto& s = g_.spuren[nr(spur)];
    const std::int64_t ende = s.basis + static_cast<std::int64_t>(s.werte.size());
    // `abFrame` counts at the source rate: frame 96000 at 48000 Hz is sample 32000 on the track
    // clock.
    const std::int64_t position = abFrame * rate / quelle;
    if (ende < position) {
        const std::int64_t luecke = position - ende;
        // Zeros for a short gap keep later samples at their true place on the track clock. A
        // longer gap, or an empty buffer, restarts at the new position; a block that begins at or
        // before the buffer's end is simply appended.
        if (luecke <= kZweiSekunden && !s.werte.empty()) {
            s.werte.insert(s.werte.end(), static_cast<std::size_t>(luecke), 0.0f);
        } else {
            festschreiben(s.vorlaeufig, g_.fest);
            s.werte.clear();
            s.basis = s.letzterLauf = position;
            // Tells a run still working on the old buffer that its window is gone and its earlier
            // provisional lines are committed.
            ++s.neuanfang;
        }
    }
    s.werte.insert(s.werte.end(), neu.begin(), neu.end());
    if (static_cast<std::int64_t>(s.werte.size()) > kHoechstens) {
        schneiden(s.werte, s.basis, s.basis + static_cast<std::int64_t>(s.werte.size()) - kHoechstens);
        // Samples dropped by the limit must not count as new audio in `tick`.
        s.letzterLauf = std::max(s.letzterLauf, s.basis);
    }
    // Clock time at which the newest sample arrived; `verzoegerungMessen` counts back from it to
    // the end of a line.
    s.endeWand = angekommen;
}

void LiveTranskript::vorbereiten() {
    // `bereit_` stays false here, so the ticks go on but never reach the recogniser.
    if (!modelleHolen()) return;
    if (!Helfer::ausfuehrbar(einstellung_.programm)) {
        std::lock_guard lock(sperre_);
        g_.fehler = "whisper-cli fehlt";
        veroeffentlichen([&](LiveStand& s) { s.zustand.fall = LiveZustand::Fehler{"whisper-cli fehlt"}; });
        return;
    }
    {
        std::lock_guard lock(sperre_);
        if (g_.beendet) return;
        // Audio that piled up during a download is reduced to its last 2 s, all of it new.
        for (auto& s : g_.spuren) {
            if (static_cast<std::int64_t>(s.werte.size()) >= kZweiSekunden)
                schneiden(s.werte, s.basis,
                          s.basis + static_cast<std::int64_t>(s.werte.size()) - kZweiSekunden);
            s.letzterLauf = s.basis;
        }
    }
    // Set before the word list is asked for: if the list does not come, the ticks still recognise,
    // just without a prompt.
    bereit_ = true;
    wortlisteHolen();
    std::lock_guard lock(sperre_);
    veroeffentlichen([&](LiveStand& s) {
        // A suspension made during the preparation stays visible; after the resumption `tick` sets
        // `Laeuft`.
        if (!s.zustand.ist<LiveZustand::Ausgesetzt>()) s.zustand.fall = LiveZustand::Laeuft{};
    });
}

void LiveTranskript::tick() {
    if (!bereit_) return;
    std::optional<Spur> wahl;
    {
        std::lock_guard lock(sperre_);
        if (g_.aussetzen || g_.beendet) return;
        veroeffentlichen([&](LiveStand& s) {
            if (s.zustand.ist<LiveZustand::Startet>()) s.zustand.fall = LiveZustand::Laeuft{};
        });
    }
    // This can wait for a job without holding the lock, which is why the flags are read again
    // below.
    if (!promptTokens_) wortlisteHolen();
    {
        std::lock_guard lock(sperre_);
        if (g_.aussetzen || g_.beendet) return;
        std::int64_t meiste = -1;
        for (Spur spur : alleSpuren) {
            const auto& s = g_.spuren[nr(spur)];
            const std::int64_t neu = s.basis + static_cast<std::int64_t>(s.werte.size()) - s.letzterLauf;
            bool faellig = false;
            // Three seconds of new audio are due in any case. From one second on, a quiet ending
            // is enough: 1.5 s of new audio whose last 0.7 s are silent runs now, while ongoing
            // speech waits for the 3 s.
            if (neu >= kDreiSekunden) {
                faellig = true;
            } else if (neu >= kEineSekunde && s.werte.size() >= kGenugImPuffer) {
                faellig = LiveText::leise(std::span<const float>(s.werte).last(kLeiseEnde));
            }
            // The track with more new audio goes first, so neither is left behind for long; on a
            // tie the earlier one in `alleSpuren` wins.
            if (faellig && neu > meiste) {
                meiste = neu;
                wahl = spur;
            }
        }
    }
    if (wahl) erkennen(*wahl);
}

void LiveTranskript::erkennen(Spur spur) {
    std::vector<float> werte;
    std::int64_t basis = 0;
    double endeWand = 0;
    std::uint64_t neuanfang = 0;
    {
        std::lock_guard lock(sperre_);
        const auto& s = g_.spuren[nr(spur)];
        // A copy, so that `ton` can go on appending while the recogniser runs without the lock.
        werte = s.werte;
        basis = s.basis;
        endeWand = s.endeWand;
        neuanfang = s.neuanfang;
    }
    const std::int64_t fensterEnde = basis + static_cast<std::int64_t>(werte.size());
    const auto pegel = LiveText::bloecke(werte);

    // Silent windows are settled without starting a process.
    if (pegel.spitze < LiveText::hoerbar) {
        stillUeberspringen(spur, fensterEnde, neuanfang);
        return;
    }

    ErkennungsTon ton;
    ton.wav = GeraetTon::wav(LiveText::pcm16(werte, LiveText::verstaerkung(pegel.mittel)));
    const double cpuVorher = kinderCpu();
    const double start = jetzt();
    const auto lauf = aktuellerLauf();
    const std::string name(quendira::text(spur));
    std::vector<Abschnitt> abschnitte;
    try {
        // After a failed prompt measurement `promptTokens_` is 0 and the prompt empty; then no
        // token count is passed.
        abschnitte = Whisper::transkribieren(ton, prompt_, prompt_.empty() ? std::nullopt : promptTokens_,
                                             sprache_, einstellung_, *lauf, false, {}, teile_.wurzel);
    } catch (const std::exception& e) {
        if (lauf->abgebrochen()) return;  // suspended or ended: the window stays due
        Protokoll::schreibe("Live: " + name + ": " + e.what());
        std::lock_guard lock(sperre_);
        auto& s = g_.spuren[nr(spur)];
        // A window that failed counts as heard; otherwise the same audio would be due again at
        // every tick.
        if (!g_.beendet && s.neuanfang == neuanfang) s.letzterLauf = std::max(s.letzterLauf, fensterEnde);
        return;
    }
    const double ende = jetzt();
    const double cpuNachher = kinderCpu();

    const std::vector<Abschnitt> behalten = mitWorten(std::move(abschnitte));
    const std::int64_t dauer = static_cast<std::int64_t>(werte.size()) * 1000 / rate;
    // A last section that ends within 699 ms of the window's end may still be going on. In a
    // window of 6000 ms an end at 5400 makes it provisional, an end at 5200 commits it.
    const bool mitVorlaeufig = !behalten.empty() && dauer - behalten.back().endMs <= 699 &&
                               static_cast<std::int64_t>(werte.size()) < kNieVorlaeufig;

    std::lock_guard lock(sperre_);
    auto& s = g_.spuren[nr(spur)];
    // After the end, or when a long gap restarted the buffer (and committed its lines) meanwhile,
    // the result would only show lines twice.
    if (g_.beendet || s.neuanfang != neuanfang) return;
    const std::int64_t versatz = basis * 1000 / rate;
    auto [fest, vorlaeufig] = zeilenAus(behalten, mitVorlaeufig, spur, versatz, name, g_.naechsteId);
    g_.fest.insert(g_.fest.end(), fest.begin(), fest.end());

    const std::optional<std::int64_t> schnittMs = schnittNach(fest, vorlaeufig, versatz, dauer);
    // Measured against the buffer as it is now: audio that arrived during the run stays, even
    // when the 30 s limit moved the buffer's start meanwhile.
    if (schnittMs) schneiden(s.werte, s.basis, *schnittMs * rate / 1000);

    // Needs `vorlaeufig` before it is moved into the track below.
    verzoegerungMessen(s, fest, vorlaeufig, fensterEnde, endeWand);

    // Audio that arrived during the run still counts as new. The buffer's start is the lower bound
    // in case the 30 s limit has moved it past this window.
    s.letzterLauf = std::max(fensterEnde, s.basis);
    // Replaces the previous provisional lines instead of adding to them, since this run heard
    // their audio again.
    s.vorlaeufig = std::move(vorlaeufig);
    auto& m = g_.stand.messung;
    ++m.laeufe;
    m.tonSekunden += static_cast<double>(dauer) / 1000.0;
    m.rechenSekunden += ende - start;
    m.cpuSekunden += std::max(0.0, cpuNachher - cpuVorher);
    neuAufbauen();
    ++g_.stand.fassung;
}

void LiveTranskript::stillUeberspringen(Spur spur, std::int64_t fensterEnde, std::uint64_t neuanfang) {
    std::lock_guard lock(sperre_);
    auto& s = g_.spuren[nr(spur)];
    if (g_.beendet || s.neuanfang != neuanfang) return;
    // Silence has followed, so the provisional lines are final.
    festschreiben(s.vorlaeufig, g_.fest);
    // Keeps the window's last 0.5 s, where a quiet onset may lie, and everything that arrived
    // since: a window ending at 64000 is cut at 56000.
    schneiden(s.werte, s.basis, fensterEnde - kStillRest);
    s.letzterLauf = std::max(fensterEnde, s.basis);
    ++g_.stand.messung.stillUebersprungen;
    neuAufbauen();
    ++g_.stand.fassung;
}

void LiveTranskript::verzoegerungMessen(SpurZustand& s, const std::vector<LiveZeile>& fest,
                                        const std::vector<LiveZeile>& vorlaeufig, std::int64_t fensterEnde,
                                        double endeWand) {
    const double nun = jetzt();
    const std::int64_t endeMs = fensterEnde * 1000 / rate;
    auto verzoegerung = [&](const LiveZeile& z) {
        // The line's end was heard `endeMs - endMs` before the window's last sample, which arrived
        // at `endeWand`. With now 100 s, arrival 98 s and a line ending 500 ms before the window's
        // end, the delay is 2.5 s.
        return nun + static_cast<double>(endeMs - z.endMs) / 1000.0 - endeWand;
    };
    for (const auto* liste : {&fest, &vorlaeufig}) {
        for (const auto& z : *liste) {
            // Counts a line only if it reaches further than anything shown on this track, so a
            // provisional line recognised again with the same end is not measured twice.
            if (z.endMs > s.angezeigtBis) {
                g_.stand.messung.verzoegerung.push_back(verzoegerung(z));
                s.angezeigtBis = z.endMs;
            }
        }
    }
    for (const auto& z : fest) g_.stand.messung.verzoegerungFest.push_back(verzoegerung(z));
}

}  // namespace quendira
