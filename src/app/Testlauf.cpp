/*
 * Drives the model through a scripted run and reports the outcome. `laufen` takes the steps in a
 * fixed order, as the flags ask: sign-in, trial recording, cancelling the work on this computer,
 * waiting for the upload. The time limit, pause, live question and device change run beside it as
 * timed tasks on the same model. A failed step ends the run through `ende`, or through
 * `endeMitErgebnis` where the result line is wanted too. The waits poll the model and sleep
 * between looks, so its own work can go on meanwhile.
 */
#include "app/Testlauf.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/AppStart.h"
#include "app/modell/AppModell.h"
#include "kit/JsonStreng.h"
#include "kit/Protokoll.h"
#include "kit/dienst/Uebertragung.h"

namespace quendira {

// Unset until `probeaufnahme` has tried a switch. Static because `ergebnisJson` is static and has
// no run to ask.
std::optional<bool> Testlauf::wechselGesperrt;

namespace {

// The clamp comes before the conversion, so a huge value cannot overflow: -5 gives 0 ms, 0.2 gives
// 200 ms, and the upper bound of 1e9 s gives 1e12 ms, which fits into 64 bits.
Uhr::Dauer millis(double sekunden) {
    double ms = std::clamp(sekunden, 0.0, 1e9) * 1000;
    return Uhr::Dauer(static_cast<std::int64_t>(std::llround(ms)));
}

// Such an error settles a recording for the upload wait: `offen` no longer counts it, so the wait
// does not hang on it.
bool serverFehler(const Aufnahme& a) {
    return a.fehler && a.fehler->starts_with("Server:");
}

// Still waiting for the upload or for the work on this computer.
bool offen(const Aufnahme& a) {
    // A recording meant for this computer that has no processing record yet counts as open;
    // otherwise the wait could end before the work has begun.
    bool geraetOffen = a.aufDemGeraet() && (!a.geraet || (!a.geraet->fertig && !a.geraet->abgebrochen));
    return (Uebertragung::offen(a) || geraetOffen) && !serverFehler(a);
}

// JSON with every "/" written as "\/", as the harness compares it.
std::string mitSchraegstrichen(const std::string& json) {
    // In JSON a "/" stands only inside strings, where "\/" is a valid escape for it. So "a/b"
    // becomes "a\/b" and still parses to the same value.
    std::string aus;
    aus.reserve(json.size());
    for (char c : json) {
        if (c == '/') aus += '\\';
        aus += c;
    }
    return aus;
}

}  // namespace

Testlauf::Testlauf(AppModell& modell, Beenden beenden) : modell_(modell), beenden_(std::move(beenden)) {}

void Testlauf::sofortBeenden(int code) {
    Protokoll::leeren(std::chrono::seconds(1));
    // `_Exit` does not promise to write out buffered output, so the streams are flushed by hand.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

// Comes back when `beenden_` does, as one that only records the code will. Callers must therefore
// leave their step after it.
void Testlauf::ende(int code) {
    beenden_(code);
}

QCoro::Task<> Testlauf::schlafen(double sekunden) {
    auto schlaf = modell_.schlafen(millis(sekunden));
    co_await schlaf;
}

// Works on the state as last refreshed; `ausgeben` refreshes first. What has no value is left out
// and not written as null: `aktiv` without an active account, `wechselGesperrt` when no switch was
// tried, and all the live keys when there is no live state.
std::optional<std::string> Testlauf::ergebnisJson(const AppModell& modell,
                                                  const std::map<std::string, int>& fertigCodes) {
    try {
        nlohmann::json ergebnis = nlohmann::json::object();
        nlohmann::json aufnahmen = nlohmann::json::array();
        // Each recording is written and parsed again so that it goes in as a JSON object, not as a
        // quoted string.
        for (const auto& a : modell.lokalAlle())
            aufnahmen.push_back(JsonStreng::parsen(AufnahmeJson::schreiben(a)));
        ergebnis["aufnahmen"] = std::move(aufnahmen);
        // Without this the key would be missing when there are no codes; so it is then {}.
        ergebnis["fertigCodes"] = nlohmann::json::object();
        for (const auto& [id, code] : fertigCodes) ergebnis["fertigCodes"][id] = code;
        ergebnis["ausstehend"] = modell.stand().ausstehend;
        nlohmann::json konten = nlohmann::json::array();
        for (const auto& k : modell.konten()) konten.push_back(k.id());
        ergebnis["konten"] = std::move(konten);
        if (modell.aktivId()) ergebnis["aktiv"] = *modell.aktivId();
        if (wechselGesperrt) ergebnis["wechselGesperrt"] = *wechselGesperrt;
        if (const auto& stand = modell.liveStand()) {
            nlohmann::json zeilen = nlohmann::json::array();
            for (const LiveZeile& z : stand->zeilen) {
                // A provisional echo on the microphone track from 1200 to 3400 ms reads "ich
                // vorläufig echo 1200-3400: Hallo".
                zeilen.push_back(std::string(z.spur == Spur::mic ? "ich" : "andere") +
                                 (z.vorlaeufig ? " vorläufig" : "") + (z.echo ? " echo" : "") + " " +
                                 std::to_string(z.startMs) + "-" + std::to_string(z.endMs) + ": " + z.text);
            }
            ergebnis["live"] = std::move(zeilen);
            ergebnis["liveMessung"] = stand->messung.zusammenfassung();
            nlohmann::json fragen = nlohmann::json::array();
            // A question still open shows with both answer and error empty.
            for (const LiveFrage& f : modell.liveFragen())
                fragen.push_back({{"frage", f.frage},
                                  {"antwort", f.antwort.value_or("")},
                                  {"fehler", f.fehler.value_or("")}});
            ergebnis["liveFragen"] = std::move(fragen);
        }
        // Keys come out sorted: nlohmann's objects are ordered maps.
        return mitSchraegstrichen(ergebnis.dump());
    } catch (const std::exception&) {
        return std::nullopt;  // e.g. text that is not UTF-8: no line at all
    }
}

QCoro::Task<> Testlauf::ausgeben() {
    co_await modell_.aktualisieren();
    std::map<std::string, int> fertigCodes;
    // Without an upload queue the map stays empty.
    if (auto hoch = modell_.uebertragung()) {
        auto stand = modell_.stand();
        fertigCodes = stand.fertigCodes;
    }
    if (auto json = ergebnisJson(modell_, fertigCodes)) {
        std::cout << "ERGEBNIS " << *json << "\n";
        std::cout.flush();
        std::fflush(stdout);
    }
}

QCoro::Task<> Testlauf::endeMitErgebnis(int code) {
    if (endeBegonnen_) co_return;
    // Set before the first suspension: while `ausgeben` waits, the other way to the end may wake
    // up, and it must find the flag already set or a second line would be printed.
    endeBegonnen_ = true;
    co_await ausgeben();
    ende(code);
}

QCoro::Task<> Testlauf::zeitlimit(double sekunden) {
    co_await schlafen(sekunden);
    // The task is not cancelled when the run ends earlier. This check spares the log line;
    // `endeMitErgebnis` has its own.
    if (endeBegonnen_) co_return;
    Protokoll::schreibe("Testlauf: Zeit abgelaufen, App wird beendet");
    co_await endeMitErgebnis(3);
}

// The time counts from the call, which `probeaufnahme` makes before it starts the recording. With
// 10, the pause lasts from about second 10 to second 13.
QCoro::Task<> Testlauf::pauseNach(double sekunden) {
    co_await schlafen(sekunden);
    modell_.pause();
    co_await schlafen(3.0);
    modell_.fortsetzen();
}

// `frage` is taken by value, since the task goes on after the caller's strings are gone.
QCoro::Task<> Testlauf::liveFrageNach(double sekunden, std::string frage) {
    co_await schlafen(sekunden);
    Protokoll::schreibe("Testlauf: Live-Frage");
    modell_.liveFrageStellen(frage);
}

QCoro::Task<> Testlauf::geraetewechselNach(double sekunden) {
    co_await schlafen(sekunden);
    // After the stop there is no recorder any more, and the change is simply not made.
    if (auto rekorder = modell_.rekorder()) rekorder->geraetewechselNachstellen();
}

QCoro::Task<> Testlauf::laufen() {
    const auto& befehle = modell_.befehle();

    // Started first, so that it also covers the sign-in and the waits that have no limit of their
    // own.
    if (auto grenze = sekundenLesen(befehle.wert("--beenden-nach"))) nebenher(zeitlimit(*grenze));
    if (!co_await anmeldenWennVerlangt()) co_return;
    if (auto dauer = sekundenLesen(befehle.wert("--test-aufnahme"))) {
        if (!co_await probeaufnahme(*dauer)) co_return;
    }
    if (auto abbrechen = sekundenLesen(befehle.wert("--geraet-abbrechen-nach")))
        co_await geraetAbbrechenNach(*abbrechen);
    // Without this flag `laufen` just returns, and of the run's own tasks only the time limit, if
    // set, still ends the process.
    if (befehle.hat("--beenden-wenn-uebertragen")) co_await bisUebertragen();
}

QCoro::Task<bool> Testlauf::anmeldenWennVerlangt() {
    const auto& befehle = modell_.befehle();
    // `--anmelden` signs in even when a token is there; a trial recording signs in only when there
    // is none.
    if (befehle.hat("--anmelden") || (!modell_.token() && befehle.hat("--test-aufnahme"))) {
        modell_.anmelden(false);
        while (modell_.meldeAn()) co_await schlafen(0.2);
        if (!modell_.token()) {
            Protokoll::schreibe("Testlauf: Anmeldung gescheitert: " + modell_.anmeldeMeldung().value_or("?"));
            ende(2);
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<bool> Testlauf::probeaufnahme(double dauer) {
    const auto& befehle = modell_.befehle();
    // Checked before anything else, so that no recording starts without the confirmation.
    if (!befehle.hat("--einwilligung-bestaetigt")) {
        Protokoll::schreibe("Testlauf: --einwilligung-bestaetigt fehlt, keine Aufnahme");
        ende(2);
        co_return false;
    }
    std::optional<ServerAufnahme> weiter;
    if (auto id = befehle.wert("--weiter-aufnehmen")) {
        weiter = co_await fortsetzbarSuchen(*id);
        if (!weiter) {
            Protokoll::schreibe("Testlauf: " + *id + " nicht fortsetzbar");
            ende(2);
            co_return false;
        }
    }
    if (auto pause = sekundenLesen(befehle.wert("--pause-nach"))) nebenher(pauseNach(*pause));

    // A continued recording keeps its title, and `--titel` is then ignored.
    std::string titel = weiter ? weiter->titel : befehle.wert("--titel").value_or("");
    auto start = modell_.starten(titel, true, std::nullopt, std::nullopt, weiter);
    auto meldung = co_await std::move(start);
    if (meldung) {
        Protokoll::schreibe("Testlauf: " + *meldung);
        ende(2);
        co_return false;
    }
    if (auto frage = befehle.wert("--live-frage")) {
        // Begun only once the recording has started; without a usable time the question comes
        // after 60 s.
        nebenher(liveFrageNach(sekundenLesen(befehle.wert("--live-frage-nach")).value_or(60), *frage));
    }
    if (auto nach = sekundenLesen(befehle.wert("--geraetewechsel-nach"))) nebenher(geraetewechselNach(*nach));
    const auto wechsel = befehle.wert("--konto-wechseln");
    if (wechsel) {
        auto vorher = modell_.aktivId();
        modell_.wechseln(*wechsel);
        // An unchanged account id means the switch was refused. The flag must name another account
        // than the active one, or the ids are equal in any case.
        wechselGesperrt = vorher == modell_.aktivId();
        Protokoll::schreibe(std::string("Testlauf: Wechsel während der Aufnahme ") +
                            (*wechselGesperrt ? "gesperrt" : "NICHT gesperrt"));
    }
    // Measured on the model's clock and looked at every 0.2 s; a recording that stops by itself
    // ends the wait early. From here on the name hides the method `ende`.
    const auto ende = modell_.uhr().jetzt() + millis(dauer);
    while (modell_.uhr().jetzt() < ende && modell_.laeuftAufnahme()) co_await schlafen(0.2);
    // Comes before the stop, so an open question can keep the recording running beyond its set
    // time.
    co_await liveAntwortenAbwarten();
    Protokoll::schreibe("Testlauf: Laufzeit im Menü " +
                        std::to_string(static_cast<std::int64_t>(std::trunc(modell_.laufzeit()))) +
                        " s, Aufnahme " + (modell_.laeuftAufnahme() ? "läuft" : "schon beendet"));
    co_await modell_.beenden();
    if (const auto& warnung = modell_.speicherWarnung()) {
        // Audio that waits in memory for the disk would be lost with the process: the run
        // says so and fails instead of waiting for an upload that cannot be complete.
        Protokoll::schreibe("Testlauf: " + modell_.fehlermeldung().value_or(*warnung));
        co_await endeMitErgebnis(2);
        co_return false;
    }
    if (wechsel) {
        // The same switch once more, now that the recording has been stopped; the log shows which
        // account is active after it.
        modell_.wechseln(*wechsel);
        Protokoll::schreibe("Testlauf: Konto jetzt " + modell_.aktivId().value_or("-"));
    }
    co_return true;
}

QCoro::Task<std::optional<ServerAufnahme>> Testlauf::fortsetzbarSuchen(std::string id) {
    std::optional<ServerAufnahme> weiter;
    for (int versuch = 0; versuch < 50 && !weiter; ++versuch) {
        co_await modell_.ichLaden();
        for (const auto& eintrag : modell_.eintraege()) {
            if (eintrag.id == id) {
                // An entry that is found but cannot be continued yet leaves `weiter` empty, and
                // the next round loads and asks again.
                weiter = modell_.fortsetzbar(eintrag);
                break;
            }
        }
        if (!weiter) co_await schlafen(0.2);
    }
    co_return weiter;
}

QCoro::Task<> Testlauf::liveAntwortenAbwarten() {
    // 450 rounds of 0.2 s make the 90 s. When they run out, the run goes on without the answer and
    // without failing.
    for (int durchgang = 0; durchgang < 450; ++durchgang) {
        bool wartet = std::any_of(modell_.liveFragen().begin(), modell_.liveFragen().end(),
                                  [](const LiveFrage& f) { return !f.antwort && !f.fehler; });
        if (!wartet) break;
        co_await schlafen(0.2);
    }
}

QCoro::Task<> Testlauf::geraetAbbrechenNach(double abbrechen) {
    const auto& befehle = modell_.befehle();
    // Waits until work is shown and is past the model stage. There is no limit here, so only
    // `--beenden-nach` ends a run in which no such work begins.
    while (!modell_.geraetAnzeige() || modell_.geraetAnzeige()->stufe == GeraetStufe::modelle) {
        co_await modell_.aktualisieren();
        co_await schlafen(0.2);
    }
    co_await schlafen(abbrechen);
    Protokoll::schreibe("Testlauf: Verarbeitung abbrechen");
    modell_.geraetAbbrechen();
    auto unterbrochen = modell_.unterbrochen();
    // Cancelling takes effect later, so the list is read again after each refresh. The loop leaves
    // it with at least one entry, which the `front()` calls below rely on.
    while (unterbrochen.empty()) {
        co_await modell_.aktualisieren();
        co_await schlafen(0.2);
        unterbrochen = modell_.unterbrochen();
    }
    std::string liste = "[";
    for (std::size_t i = 0; i < unterbrochen.size(); ++i) {
        liste += (i ? ", \"" : "\"") + unterbrochen[i].id + "\"";
    }
    Protokoll::schreibe("Testlauf: unterbrochen: " + liste + "]");
    // Handing over wins when both flags are given, and only the first interrupted recording is
    // acted on.
    if (befehle.hat("--geraet-an-server")) {
        modell_.geraetAnServer(unterbrochen.front());
    } else if (befehle.hat("--geraet-fortsetzen")) {
        modell_.geraetFortsetzen(unterbrochen.front());
    }
}

QCoro::Task<> Testlauf::bisUebertragen() {
    for (;;) {
        co_await modell_.aktualisieren();
        bool irgendeineOffen = std::any_of(modell_.lokalAlle().begin(), modell_.lokalAlle().end(), offen);
        // A continue or hand-over of step 4 runs on its own; until it has refreshed, the record
        // still looks cancelled, which would end the wait before the work it asked for.
        if (modell_.geraetAuftragLaeuft()) irgendeineOffen = true;
        // Both must hold: no recording is open by its own record, and the model counts nothing as
        // outstanding.
        if (!irgendeineOffen && modell_.stand().ausstehend == 0) {
            bool alleGemeldet =
                std::all_of(modell_.lokalAlle().begin(), modell_.lokalAlle().end(),
                            [](const Aufnahme& a) { return a.fertigGemeldet && !Uebertragung::offen(a); });
            // With no recordings at all `all_of` is true and the code is 0. A recording with a
            // "Server:" error does not hold up the wait, but gives 1 if it was not reported as
            // finished or its upload is still open.
            co_await endeMitErgebnis(alleGemeldet ? 0 : 1);
            co_return;
        }
        co_await schlafen(0.5);
    }
}

}  // namespace quendira
