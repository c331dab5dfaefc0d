/*
 * Runs the live transcript that accompanies a recording and the questions a user asks about it.
 * liveStarten builds the engine, connects it to the recorder and publishes its first state;
 * liveTakt then republishes that state when its version number changes, and liveBeenden publishes
 * the last one. A question enters the list at once without an answer, and a detached coroutine
 * later fills in either the answer or an error. The two meet again only through the question's id,
 * because the list may have been emptied or changed in the meantime.
 */
#include <algorithm>

#include <fmt/format.h>

#include "app/modell/AppModell.h"
#include "app/modell/Livezugang.h"
#include "app/modell/Rekorderzugang.h"
#include "app/modell/Vorgaben.h"
#include "app/modell/Zahlen.h"
#include "kit/Ablage.h"
#include "kit/Kennung.h"
#include "kit/Zeichen.h"
#include "kit/dienst/SchnittstellenFehler.h"

namespace quendira {

namespace {

using zahlen::ganz;

// Upper limit, in characters, for the question text that is stored and sent.
constexpr std::size_t frageZeichen = 1000;

}  // namespace

// ---- live transcript and questions -------------------------------------------------------------

void AppModell::liveStarten(Rekorderzugang& rekorder, const std::string& aufnahmeId, std::int64_t abMs) {
    // Emptying the list also settles questions still in flight: liveFrageSenden no longer finds
    // their id and drops the result.
    setzeLiveFragen({});
    // Resets the last published version, so the first liveTakt publishes the state again unless
    // the engine itself reports -1.
    liveFassung_ = -1;
    liveAbMs_ = abMs;

    const auto konto = aktiv();
    std::shared_ptr<Livezugang> neu;
    if (einstellung(einstellung::liveTranskript) && Konto::liveTranskriptErlaubt(konto) && teile_.live) {
        const std::string basis = basisFuer(konto);
        // The providers run on the engine's threads: they hold the store, the record id and the
        // client, never the model.
        LiveAuftrag auftrag{
            aufnahmeId, basis, token(),
            [ablage = ablage(), aufnahmeId,
             dienst = teile_.dienst(basis, token())]() -> std::optional<LiveTranskript::Wortliste> {
                // The record is read afresh on each call, so a service id assigned after the start
                // is picked up.
                const auto aufnahme = ablage->hole(aufnahmeId);
                // A new recording has no service id until the upload queue has created it.
                if (!aufnahme || !aufnahme->serverId) return std::nullopt;
                // A failed request yields the same empty result as a missing service id; no
                // exception leaves the provider.
                try {
                    Wortliste liste = dienst->wortliste(*aufnahme->serverId);
                    return LiveTranskript::Wortliste{std::move(liste.eintraege), std::move(liste.sprache)};
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            }};
        try {
            neu = teile_.live(auftrag);
        } catch (const std::exception& f) {
            // The recording goes on without a live transcript.
            protokoll(std::string("Live: ") + f.what());
        }
    }
    // Reached without an engine when the setting is off, the account lacks the right, no factory
    // is set or the factory threw. The published state is cleared so that nothing from an earlier
    // recording stays visible.
    if (!neu) {
        live_.reset();
        setzeLiveStand(std::nullopt);
        return;
    }
    // The recorder's consumer and the first published state are both in place before starten()
    // runs.
    rekorder.setzeAbnehmer(neu->abnehmer());
    live_ = neu;
    setzeLiveStand(neu->stand());
    neu->starten();
    // A scripted recording opens the window only when asked to.
    if (!befehle_.hat("--test-aufnahme") || befehle_.hat("--live-fenster"))
        setzeFensterWunsch(FensterId::live);
}

void AppModell::liveTakt() {
    if (!live_) return;
    if (const auto& anzeige = geraetAnzeige()) {
        // Model downloads leave the processor to the live transcript; recognition does not.
        const bool aus = anzeige->stufe != GeraetStufe::modelle;
        // Compared first, so the engine is told only about changes: in stage modelle aus is false,
        // in every other stage it is true.
        if (live_->aussetzen() != aus) live_->aussetzen(aus);
    } else if (live_->aussetzen()) {
        // With no device display left, a pause set earlier is lifted; otherwise it would last
        // until the display returned.
        live_->aussetzen(false);
    }
    const std::int64_t fassung = live_->fassung();
    if (fassung != liveFassung_) {
        liveFassung_ = fassung;
        setzeLiveStand(live_->stand());
    }
}

void AppModell::liveBeenden() {
    if (!live_) return;
    // The local pointer keeps the engine alive through beenden() while live_ is already empty, so
    // a liveTakt arriving meanwhile returns at once. The state is read only after beenden(), to
    // include what the ending changed.
    const std::shared_ptr<Livezugang> ende = std::move(live_);
    live_.reset();
    ende->beenden();
    setzeLiveStand(ende->stand());
}

void AppModell::liveFrageStellen(const std::string& frage) {
    const std::string text = Zeichen::trimmen(Zeichen::heilen(frage));
    if (text.empty()) return;
    // Both rights are needed, and they are checked for the account active at the time of asking,
    // not the one at the start.
    if (const auto konto = aktiv(); !(Konto::liveTranskriptErlaubt(konto) && Konto::liveFragenErlaubt(konto)))
        return;
    if (!live_ || !aktuelleId_) return;

    const std::string gekuerzt = Zeichen::anfang(text, frageZeichen);
    // Position in the recording in milliseconds: a running time of 12.5 s gives 12500, and a
    // negative one becomes 0.
    const std::int64_t beiMs = std::max<std::int64_t>(0, ganz(laufzeit() * 1000.0));
    // Answer and error both empty mean that the question is still open.
    LiveFrage eintrag{Kennung::neu(), gekuerzt, beiMs, std::nullopt, std::nullopt};
    aendereLiveFragen([&](std::vector<LiveFrage>& liste) { liste.push_back(eintrag); });

    auto dienst = dienstFuer(aktiv(), token());
    // The transcript as it stands now goes with the question; lines recognised later are not part
    // of it.
    std::vector<LiveZeile> zeilen = live_->text();
    // The question itself stays out of the log.
    protokoll(
        fmt::format("Live: Frage gestellt ({} Zeichen, {} Zeilen)", Zeichen::anzahl(text), zeilen.size()));
    nebenher(
        liveFrageSenden(eintrag.id, *aktuelleId_, gekuerzt, std::move(zeilen), liveAbMs_, std::move(dienst)));
}

namespace {

// Why a question got no answer, in the words the live window shows. The service's own message
// wins where it has one; a network failure shows its German reason, the transfer library's
// detail goes to the log only.
std::string ohneAntwort(const SchnittstellenFehler& f) {
    switch (f.art()) {
        case SchnittstellenFehler::Art::http: {
            const std::string& meldung = f.text();
            // With an empty service text, 403 and 429 fall back to fixed sentences and a code such
            // as 500 gives "Keine Antwort: Server 500". 404 and 409 show their fixed sentence
            // whatever the service sent.
            switch (f.code()) {
                case 403:
                    return meldung.empty() ? "Ihre Firma hat Fragen im Meeting ausgeschaltet." : meldung;
                case 404:
                    return "Dieser Server kennt Fragen im Meeting noch nicht.";
                case 409:
                    return "Die Aufnahme ist schon beendet.";
                case 429:
                    return meldung.empty() ? "Zu viele Fragen. Bitte etwas später noch einmal fragen."
                                           : meldung;
                default:
                    return meldung.empty() ? "Keine Antwort: Server " + std::to_string(f.code()) : meldung;
            }
        }
        case SchnittstellenFehler::Art::netz:
            return "Keine Antwort: Netz: " + f.text();
        case SchnittstellenFehler::Art::nichtAngemeldet:
            break;
    }
    return "Keine Antwort: " + f.description();
}

}  // namespace

// Parameters are taken by value because the coroutine outlives the call that started it.
QCoro::Task<> AppModell::liveFrageSenden(std::string id, std::string aufnahmeId, std::string frage,
                                         std::vector<LiveZeile> zeilen, std::int64_t abMs,
                                         std::shared_ptr<Dienstzugang> dienst) {
    std::optional<std::string> antwort;
    // Stays in force when the record is missing or has no service id yet; a failed request
    // replaces it.
    std::string fehler = "Die Aufnahme ist noch nicht beim Server angelegt. Bitte gleich noch einmal fragen.";
    std::string detail;
    auto holen = nebenbei<std::optional<Aufnahme>>(
        [ablage = ablage(), aufnahmeId] { return ablage->hole(aufnahmeId); });
    const std::optional<Aufnahme> aufnahme = co_await holen;
    if (aufnahme && aufnahme->serverId) {
        auto senden =
            nebenbei<std::string>([dienst, serverId = *aufnahme->serverId, frage, zeilen = std::move(zeilen),
                                   abMs] { return dienst->liveFrage(serverId, frage, zeilen, abMs); });
        try {
            antwort = co_await senden;
        } catch (const SchnittstellenFehler& f) {
            fehler = ohneAntwort(f);
            detail = f.detail();
        } catch (const std::exception& f) {
            fehler = std::string("Keine Antwort: ") + f.what();
        }
    }

    const auto& fragen = liveFragen();
    const auto it =
        std::find_if(fragen.begin(), fragen.end(), [&](const LiveFrage& f) { return f.id == id; });
    if (it == fragen.end()) co_return;  // dropped meanwhile: a new recording, or the window's clean-up
    // A position instead of the iterator, since the change goes through the list handed to the
    // lambda. It stays valid because nothing is awaited between the search and the change.
    const auto stelle = static_cast<std::size_t>(it - fragen.begin());
    aendereLiveFragen([&](std::vector<LiveFrage>& liste) {
        liste[stelle].antwort = antwort;
        // Exactly one of the two is set from here on, which closes the question.
        liste[stelle].fehler = antwort ? std::nullopt : std::optional<std::string>(fehler);
    });
    if (antwort)
        protokoll(fmt::format("Live: Antwort erhalten ({} Zeichen)", Zeichen::anzahl(*antwort)));
    else
        protokoll("Live: Frage ohne Antwort: " + fehler + (detail.empty() ? "" : " (" + detail + ")"));
}

}  // namespace quendira
