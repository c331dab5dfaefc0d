// Getting a live transcript ready, on job threads of their own that hand over through an
// `Auftrag` slot, so that the engine's queue can always be released: the missing live models
// are downloaded before the first window, and the word list becomes the recogniser's prompt,
// asked for again by the ticks until it comes.

#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "kit/Protokoll.h"
#include "kit/geraet/Lauf.h"
#include "kit/geraet/LiveTranskript.h"
#include "kit/geraet/Modelle.h"

namespace quendira {

// Runs the slow preparation on detached threads while the engine's queue waits. For each job the
// queue registers a shared `Auftrag` in `auftrag_`, starts the thread and sleeps on the slot until
// the job is done or `schliessen` sets `los`. The threads hold the slot and copies of the
// callbacks but no pointer to the engine, so a slow job may outlast it. `modelleHolen` has to
// succeed before ticks do any work, whereas `wortlisteHolen` may come back empty and is repeated
// by `tick`, handing a fetched list to `promptAus`. `sperre_` and a slot's mutex are never held
// together.
std::vector<Modell> LiveTranskript::fehlendeLiveModelle() const {
    if (teile_.fehlendeModelle) return teile_.fehlendeModelle();
    std::vector<Modell> fehlend;
    for (const auto& m : Modelle::fuerLive())
        if (!Modelle::vorhanden(m)) fehlend.push_back(m);
    return fehlend;
}

bool LiveTranskript::modelleHolen() {
    const std::vector<Modell> fehlend = fehlendeLiveModelle();
    if (fehlend.empty()) return true;
    std::string namen;
    std::int64_t gesamt = 0;
    for (const auto& m : fehlend) {
        namen += (namen.empty() ? "\"" : ", \"") + m.datei + "\"";
        gesamt += m.bytes;
    }
    Protokoll::schreibe("Live: lade Modelle [" + namen + "]");
    auto auftrag = std::make_shared<Auftrag>();
    {
        std::lock_guard lock(sperre_);
        // After the end `schliessen` has already looked for a slot to release; one registered now
        // would be waited for without anyone to free it.
        if (g_.beendet) return false;
        auftrag_ = auftrag;
        veroeffentlichen([&](LiveStand& s) { s.zustand.fall = LiveZustand::ModelleLaden{0, gesamt}; });
    }
    std::thread(herunterladen, auftrag, modelleLaden_).detach();
    if (!ladenAbwarten(*auftrag)) return false;
    std::optional<std::string> fehler;
    {
        std::lock_guard lock(auftrag->m);
        fehler = auftrag->fehler;
    }
    {
        std::lock_guard lock(sperre_);
        auftrag_.reset();
    }
    if (!fehler) return true;
    Protokoll::schreibe("Live: Modelle: " + *fehler);
    std::lock_guard lock(sperre_);
    g_.fehler = *fehler;
    veroeffentlichen([&](LiveStand& s) { s.zustand.fall = LiveZustand::Fehler{*fehler}; });
    return false;
}

void LiveTranskript::herunterladen(const std::shared_ptr<Auftrag>& auftrag, const ModelleLaden& laden) {
    std::optional<std::string> fehler;
    try {
        if (laden)
            laden([auftrag](std::int64_t geladen, std::int64_t gesamt) {
                {
                    std::lock_guard lock(auftrag->m);
                    auftrag->geladen = geladen;
                    auftrag->gesamt = gesamt;
                    auftrag->neuerStand = true;
                }
                auftrag->cv.notify_all();
            });
    } catch (const std::exception& e) {
        fehler = e.what();
    } catch (...) {
        // Whatever is thrown has to be caught here, because an exception leaving a thread ends the
        // process.
        fehler = "Unbekannter Fehler";
    }
    {
        std::lock_guard lock(auftrag->m);
        auftrag->fehler = fehler;
        // Set in the same locked section as the error, so whoever sees `fertig` also reads the
        // final outcome.
        auftrag->fertig = true;
    }
    auftrag->cv.notify_all();
}

bool LiveTranskript::ladenAbwarten(Auftrag& auftrag) {
    // No time limit; progress is published from here, so the job never touches the engine.
    std::unique_lock warte(auftrag.m);
    while (true) {
        auftrag.cv.wait(warte, [&] { return auftrag.fertig || auftrag.los || auftrag.neuerStand; });
        // Tested first, so the end wins over progress and completion that arrive at the same
        // moment.
        if (auftrag.los) return false;
        if (auftrag.neuerStand) {
            auftrag.neuerStand = false;
            const auto geladen = auftrag.geladen;
            const auto summe = auftrag.gesamt;
            // Released before `sperre_` is taken: the download can keep reporting, and the two
            // mutexes are never nested.
            warte.unlock();
            {
                std::lock_guard lock(sperre_);
                veroeffentlichen([&](LiveStand& s) {
                    // Progress must not overwrite a suspension shown in the meantime.
                    if (s.zustand.ist<LiveZustand::ModelleLaden>())
                        s.zustand.fall = LiveZustand::ModelleLaden{geladen, summe};
                });
            }
            warte.lock();
            // The wait tests its condition before sleeping, so a job that finished while the slot
            // was unlocked is noticed at once.
            continue;
        }
        if (auftrag.fertig) return true;
    }
}

void LiveTranskript::promptAus(const std::vector<std::string>& eintraege) {
    const auto lauf = aktuellerLauf();
    try {
        auto [text, tokens] = Whisper::promptBauen(eintraege, einstellung_, *lauf);
        if (lauf->abgebrochen()) {
            // A measurement ended by a suspension counts nothing: measured again after it.
            offeneEintraege_ = eintraege;
            return;
        }
        prompt_ = std::move(text);
        promptTokens_ = tokens;
        offeneEintraege_.reset();
        {
            std::lock_guard lock(sperre_);
            veroeffentlichen([&](LiveStand& s) { s.mitWortliste = !prompt_.empty(); });
        }
        Protokoll::schreibe("Live: Wortliste " + std::to_string(eintraege.size()) + " Einträge, Prompt " +
                            std::to_string(tokens) + " Tokens, Sprache " + sprache_);
    } catch (const std::exception& e) {
        if (lauf->abgebrochen()) {
            // Cancelled by a suspension or the end: measured again after the resumption.
            offeneEintraege_ = eintraege;
            return;
        }
        Protokoll::schreibe(std::string("Live: Prompt: ") + e.what());
        prompt_.clear();
        // Zero instead of no value marks the prompt as settled: `wortlisteHolen` then returns at
        // once, and recognition goes on without a word list.
        promptTokens_ = 0;
        offeneEintraege_.reset();
    }
}

void LiveTranskript::wortlisteHolen() {
    if (promptTokens_) return;
    if (offeneEintraege_) {
        promptAus(*offeneEintraege_);
        return;
    }
    const double nun = jetzt();
    // Allows 12 attempts, with the counter at 0 to 11 beforehand. The first goes out at once, each
    // later one more than 5 s after the start of the one before.
    if (wortlisteVersuche_ > 11) return;
    if (wortlisteVersuche_ > 0 && nun - wortlisteZuletzt_ <= 5.0) return;
    ++wortlisteVersuche_;
    wortlisteZuletzt_ = nun;

    auto auftrag = std::make_shared<Auftrag>();
    {
        std::lock_guard lock(sperre_);
        if (g_.beendet) return;
        auftrag_ = auftrag;
    }
    std::thread([auftrag, holen = wortliste_] {
        std::optional<Wortliste> liste;
        try {
            if (holen) liste = holen();
        } catch (const std::exception& e) {
            Protokoll::schreibe(std::string("Live: Wortliste nicht geholt: ") + e.what());
        } catch (...) {
            Protokoll::schreibe("Live: Wortliste nicht geholt: unbekannter Fehler");
        }
        {
            std::lock_guard lock(auftrag->m);
            auftrag->liste = std::move(liste);
            auftrag->fertig = true;
        }
        auftrag->cv.notify_all();
    }).detach();
    std::optional<Wortliste> liste;
    {
        std::unique_lock warte(auftrag->m);
        // Ends on completion, on the engine's end or at the time limit. After the limit the thread
        // carries on and fills a slot that is no longer read, which its shared ownership keeps
        // alive.
        auftrag->cv.wait_for(warte, teile_.wortlisteFrist, [&] { return auftrag->fertig || auftrag->los; });
        if (auftrag->fertig && !auftrag->los) liste = std::move(auftrag->liste);
    }
    {
        std::lock_guard lock(sperre_);
        auftrag_.reset();
    }
    if (!liste) return;  // a later tick tries again
    // A list without a language keeps the current one, "de" at the start.
    sprache_ = liste->sprache.empty() ? sprache_ : liste->sprache;
    promptAus(liste->eintraege);
}

}  // namespace quendira
