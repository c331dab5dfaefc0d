/*
 * Takes a recording's tracks one after another through decoding and levelling, recognition and,
 * where asked for, speaker separation, then merges their segments into one list ordered by time.
 * `verarbeiten` builds the prompt once and keeps it in an `Arbeit`, whose `spur` does the work of
 * one track and adds to the timings and loudness values shared by both. Recognised segments come
 * from the caller's cache when the key matches and are offered to it otherwise. Cancelling is an
 * exception between steps, so a cancelled run returns no partial result, though tracks already
 * recognised have been passed to the cache.
 */
#include "kit/geraet/GeraetTranskription.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>

#include "kit/Protokoll.h"
#include "kit/Sha256.h"
#include "kit/geraet/Einbetter.h"
#include "kit/geraet/GeraetTon.h"
#include "kit/geraet/Sprecher.h"

namespace quendira {

namespace {

using Uhr = std::chrono::steady_clock;

double sekundenSeit(Uhr::time_point anfang) {
    return std::chrono::duration<double>(Uhr::now() - anfang).count();
}

void pruefen(Lauf& lauf) {
    if (lauf.abgebrochen()) throw LaufFehler::abgebrochen();
}

struct Spurergebnis {
    std::vector<Abschnitt> abschnitte;
    std::int64_t dauerMs = 0;
};

// One job's shared state across its tracks.
struct Arbeit {
    // The references point at `verarbeiten`'s arguments, so an `Arbeit` must not outlive that
    // call.
    Lauf& lauf;
    const GeraetZwischen& zwischen;
    const GeraetTranskription::Melder& melder;
    const GeraetTranskription::Umgebung& umgebung;
    const std::string& sprache;
    std::string prompt;
    int promptTokens = 0;
    // Seconds add up over the tracks: 3 s and 2 s of decoding give "ton" = 5. `lautheit` has one
    // entry per track instead.
    std::map<std::string, double> zeiten;
    std::map<std::string, double> lautheit;

    // May run on another thread during recognition; it reads nothing of the job but `melder`,
    // which may be empty.
    void melden(GeraetStufe stufe, const std::string& spur, double anteil) const {
        if (melder) melder(stufe, spur, anteil);
    }

    Spurergebnis spur(const std::string& name, std::vector<Daten> stuecke, bool trennen) {
        melden(GeraetStufe::ton, name, 0);
        auto anfang = Uhr::now();
        ErkennungsTon ton =
            GeraetTon::fuerErkennung(std::move(stuecke), [this] { return lauf.abgebrochen(); });
        zeiten["ton"] += sekundenSeit(anfang);
        // Rounded to tenths for the result only, after levelling has used the exact value: -23.46
        // becomes -23.5.
        lautheit[name] = std::round(ton.lautheitVorher * 10) / 10;
        // Decoding asks about cancelling only before each chunk, so a cancel during the last chunk
        // or the levelling is caught here.
        pruefen(lauf);

        // Hashes the finished WAV, so a change in decoding or levelling changes the key too.
        const std::string schluessel = GeraetTranskription::kennung(ton.wav, prompt, sprache);
        melden(GeraetStufe::transkription, name, 0);
        anfang = Uhr::now();
        std::vector<Abschnitt> abschnitte;
        // An empty `laden` counts as a miss. A stored list without segments is still a hit, as
        // only the optional is tested.
        if (auto alt = zwischen.laden ? zwischen.laden(name, schluessel) : std::nullopt) {
            Protokoll::schreibe("Gerät: Spur " + name + " aus dem vorigen Lauf übernommen");
            abschnitte = std::move(*alt);
        } else {
            abschnitte = Whisper::transkribieren(
                ton, prompt, promptTokens, sprache, umgebung.whisper, lauf, true,
                [this, name](double anteil) { melden(GeraetStufe::transkription, name, anteil); },
                umgebung.wurzel);
            // Stored before the cancel check and the separation: a run cut short from here on
            // keeps its recognition, and the cached segments never carry labels from the
            // separation.
            if (zwischen.speichern) zwischen.speichern(name, schluessel, abschnitte);
        }
        zeiten["transkription"] += sekundenSeit(anfang);
        pruefen(lauf);

        Spurergebnis ergebnis;
        // Must be read before `ton` is moved away below, since the length comes from the WAV's
        // size.
        ergebnis.dauerMs = ton.dauerMs();
        if (trennen) {
            melden(GeraetStufe::sprecher, name, 0);
            anfang = Uhr::now();
            // The track is shared by the helper's client and the separation, not copied.
            const auto geteilt = std::make_shared<const ErkennungsTon>(std::move(ton));
            auto einbetter =
                std::make_shared<StimmenEinbetter>(*geteilt, umgebung.sprecherModell, umgebung.threads, lauf);
            auto trennung = Sprecher::trennen(geteilt, abschnitte, std::move(einbetter));
            abschnitte = Sprecher::zuordnen(abschnitte, trennung);
            abschnitte = Sprecher::satzSprecher(abschnitte, trennung);
            zeiten["sprechertrennung"] += sekundenSeit(anfang);
            melden(GeraetStufe::sprecher, name, 1);
        }
        ergebnis.abschnitte = std::move(abschnitte);
        return ergebnis;
    }
};

// The speaker is passed separately because microphone segments get "ich" whatever `a` holds.
GeraetAbschnitt alsGeraetAbschnitt(const std::string& spur, Abschnitt a,
                                   std::optional<std::string> sprecher) {
    GeraetAbschnitt g;
    g.spur = spur;
    g.startMs = a.startMs;
    g.endMs = a.endMs;
    g.text = std::move(a.text);
    g.sprecher = std::move(sprecher);
    g.woerter = std::move(a.woerter);
    return g;
}

}  // namespace

GeraetZwischen GeraetZwischen::keiner() {
    return {[](const std::string&, const std::string&) { return std::optional<std::vector<Abschnitt>>(); },
            [](const std::string&, const std::string&, const std::vector<Abschnitt>&) {}};
}

std::string GeraetTranskription::kennung(const Daten& wav, const std::string& prompt,
                                         const std::string& sprache) {
    // Prompt and language each end in a zero byte, so that ("ab", "c") and ("a", "bc") differ.
    constexpr std::string_view null("\0", 1);
    Sha256 summe;
    summe.dazu(Sha256::von(wav));
    summe.dazu(prompt);
    summe.dazu(null);
    summe.dazu(sprache);
    summe.dazu(null);
    // Only the file name enters the key, so a different model needs a different name to miss older
    // entries.
    summe.dazu(whisperModell);
    return Sha256::hex(summe.ende());
}

GeraetErgebnis GeraetTranskription::verarbeiten(std::optional<std::vector<Daten>> system,
                                                std::optional<std::vector<Daten>> mic,
                                                const std::vector<std::string>& eintraege,
                                                const std::string& sprache, Lauf& lauf,
                                                const GeraetZwischen& zwischen, const Melder& melder,
                                                const Umgebung& umgebung) {
    // Only absence is refused; a track present with zero chunks goes on as a WAV of just its
    // header.
    if (!system && !mic) throw LaufFehler::programm("Gerät", 0, "keine Tonspur");
    const auto anfang = Uhr::now();
    // Filled by position, so this list must follow the order of `Arbeit`'s members.
    Arbeit arbeit{lauf, zwischen, melder, umgebung, sprache, {}, 0, {}, {}};
    std::tie(arbeit.prompt, arbeit.promptTokens) = Whisper::promptBauen(eintraege, umgebung.whisper, lauf);
    pruefen(lauf);

    GeraetErgebnis ergebnis;
    if (system && mic) {
        auto s = arbeit.spur("system", std::move(*system), true);
        auto m = arbeit.spur("mic", std::move(*mic), false);
        for (auto& a : s.abschnitte) {
            // Copied first, because the order in which the call's arguments are evaluated is not
            // fixed and `a` might already be moved from.
            auto sprecher = a.sprecher;
            ergebnis.abschnitte.push_back(alsGeraetAbschnitt("system", std::move(a), std::move(sprecher)));
        }
        for (auto& a : m.abschnitte)
            ergebnis.abschnitte.push_back(alsGeraetAbschnitt("mic", std::move(a), "ich"));
        ergebnis.dauerMs = std::max(s.dauerMs, m.dauerMs);
    } else {
        const std::string name = system ? "system" : "mic";
        auto e = arbeit.spur(name, std::move(system ? *system : *mic), true);
        for (auto& a : e.abschnitte) {
            auto sprecher = a.sprecher;
            ergebnis.abschnitte.push_back(alsGeraetAbschnitt(name, std::move(a), std::move(sprecher)));
        }
        ergebnis.dauerMs = e.dauerMs;
    }
    // On equal start and end the system segment stays first, as it was appended first. System
    // 1000–2000 and mic 1000–1500 put the mic segment first.
    std::stable_sort(ergebnis.abschnitte.begin(), ergebnis.abschnitte.end(),
                     [](const GeraetAbschnitt& x, const GeraetAbschnitt& y) {
                         return x.startMs != y.startMs ? x.startMs < y.startMs : x.endMs < y.endMs;
                     });
    // Also covers building the prompt and merging, so it is more than the sum of the stages.
    arbeit.zeiten["gesamt"] = sekundenSeit(anfang);
    ergebnis.zeiten = std::move(arbeit.zeiten);
    ergebnis.modell = whisperModell;
    ergebnis.promptEintraege = static_cast<std::int64_t>(eintraege.size());
    ergebnis.lautheit = std::move(arbeit.lautheit);
    return ergebnis;
}

}  // namespace quendira
