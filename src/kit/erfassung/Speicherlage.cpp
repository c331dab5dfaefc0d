/*
 * Gathers what the writers report into maps under one mutex and condenses them on demand into a
 * `Speicherstand`, from which the German texts are built. Errors are kept per place, so one place
 * recovering does not hide another that still fails. Each change that could matter to the marker
 * ends in `markeNachziehen`, which derives the whole stand anew and writes only on a difference.
 * `markeNachziehen` and `standOhneSperre` take no lock: their callers hold it already, and locking
 * again would deadlock.
 */
#include "kit/erfassung/Speicherlage.h"

#include <cerrno>

#include <fmt/format.h>

#include "kit/Datei.h"
#include "kit/Protokoll.h"

namespace quendira {

namespace {

std::string stuecke(std::int64_t n) {
    return n == 1 ? "1 Stück" : fmt::format("{} Stücke", n);
}

}  // namespace

std::string Speicherstand::ursache() const {
    std::string text;
    if (datentraegerFehlt())
        text = "Datenträger nicht erreichbar";
    else if (!fehlernummer || platzFehlt())
        text = "Kein Platz mehr auf dem Datenträger";
    else
        text = "Schreibfehler auf dem Datenträger (" + Datei::grundText(*fehlernummer) + ")";
    if (!ordner.empty()) text += " (" + ordner + ")";
    return text;
}

bool Speicherstand::platzFehlt() const {
    return fehlernummer && Datei::platzFehlt(*fehlernummer);
}

bool Speicherstand::datentraegerFehlt() const {
    return fehlernummer && Datei::datentraegerFehlt(*fehlernummer);
}

std::string Speicherstand::kurz() const {
    if (gut()) return {};
    if (datentraegerFehlt()) return "Datenträger fehlt";
    return !fehlernummer || platzFehlt() ? "Datenträger voll" : "Datenträger-Schreibfehler";
}

std::string Speicherstand::meldung() const {
    if (gut()) return {};
    std::string text = ursache() + ": ";
    const bool wartet = imSpeicher > 0 || fehlernummer || ungesichertAbMs;
    if (wartet)
        text += std::string(
                    "Der Ton der Aufnahme wird im Arbeitsspeicher gehalten und geschrieben, sobald der "
                    "Datenträger ihn wieder annimmt. ") +
                (datentraegerFehlt() ? "Bitte den Datenträger wieder anschließen" : "Bitte Platz schaffen") +
                " und Quendira nicht beenden.";
    if (verloren > 0)
        text +=
            (wartet ? " " : "") +
            fmt::format("{} (je bis zu 30 s) ging{} verloren, weil der Arbeitsspeicher dafür nicht reichte.",
                        stuecke(verloren), verloren == 1 ? "" : "en");
    return text;
}

std::string Speicherstand::aufnahmeFehler() const {
    // Unlike `meldung` and `kurz` this does not ask `gut()` first: a stand without any trouble
    // would still give the text about missing room, so callers ask only after a failure.
    std::string text = ursache();
    if (imSpeicher > 0) text += ", " + stuecke(imSpeicher) + " im Arbeitsspeicher warten auf den Datenträger";
    if (verloren > 0) text += ", " + stuecke(verloren) + " verloren";
    return text;
}

Speicherlage::Speicherlage(std::filesystem::path ordner) : ordner_(ordner.string()) {}

void Speicherlage::fehlgeschlagen(const std::string& stelle, int fehlernummer) {
    std::lock_guard sperre(mutex_);
    fehler_[stelle] = fehlernummer;
    // Survives `gelungen`, so the marker can still name a cause when the place has recovered but
    // audio stays lost.
    letzterFehler_ = fehlernummer;
    markeNachziehen();
}

void Speicherlage::gelungen(const std::string& stelle) {
    std::lock_guard sperre(mutex_);
    if (fehler_.erase(stelle) > 0) markeNachziehen();
}

void Speicherlage::imSpeicher(const std::string& spur, std::int64_t anzahl) {
    std::lock_guard sperre(mutex_);
    imSpeicher_[spur] = anzahl;
}

void Speicherlage::verloren() {
    std::lock_guard sperre(mutex_);
    ++verloren_;
}

void Speicherlage::ungesichert(const std::string& spur, std::optional<std::int64_t> abMs, std::int64_t ms) {
    std::lock_guard sperre(mutex_);
    auto& eintrag = ungesichert_[spur];
    // The writers report about once a second, mostly the same values; those need no look at the
    // marker.
    if (eintrag == std::pair{abMs, ms}) return;
    eintrag = {abMs, ms};
    markeNachziehen();
}

void Speicherlage::markeAnlegen(const std::filesystem::path& aufnahmeOrdner) {
    std::lock_guard sperre(mutex_);
    try {
        marke_ = std::make_unique<Speichermarke>(aufnahmeOrdner);
        // The comparison starts from an empty stand, so a marker with nothing to tell is not
        // written again.
        markeStand_ = Speichermarke::Stand{};
        markeNachziehen();
    } catch (const DateiFehler& f) {
        // A recorder without a recording folder (tests) has nothing to mark.
        if (f.fehlernummer() != ENOENT) Protokoll::schreibe(std::string("Speicher: ") + f.what());
    }
}

void Speicherlage::beendet() {
    std::lock_guard sperre(mutex_);
    beendet_ = true;
    markeNachziehen();
}

void Speicherlage::markeNachziehen() {
    if (!marke_) return;
    const Speicherstand s = standOhneSperre();
    // The amount in ms is not part of the marker: unsaved audio that grows from the same start
    // causes no further write.
    Speichermarke::Stand neu{beendet_, s.ungesichertAbMs, s.ungesichertAbMs ? letzterFehler_ : std::nullopt};
    if (markeStand_ == neu) return;
    // A marker that could not be written this time is tried again at the next change.
    if (marke_->schreiben(neu)) markeStand_ = neu;
}

Speicherstand Speicherlage::stand() const {
    std::lock_guard sperre(mutex_);
    return standOhneSperre();
}

Speicherstand Speicherlage::standOhneSperre() const {
    Speicherstand s;
    // Places come in the order of their names: ENOSPC at "mic" stays although EIO at "system"
    // follows.
    for (const auto& [stelle, nummer] : fehler_) {
        // A full or a missing disk is the cause the user can act on: it wins over other errors.
        if (!s.fehlernummer || Datei::platzFehlt(nummer) || Datei::datentraegerFehlt(nummer))
            s.fehlernummer = nummer;
    }
    for (const auto& [spur, n] : imSpeicher_) s.imSpeicher += n;
    for (const auto& [spur, teil] : ungesichert_) {
        // Start and length may stem from different tracks: 5000 ms from 60000 and 2000 ms from
        // 58000 give 5000 ms from 58000.
        if (teil.first && (!s.ungesichertAbMs || *teil.first < *s.ungesichertAbMs))
            s.ungesichertAbMs = teil.first;
        s.ungesichertMs = std::max(s.ungesichertMs, teil.second);
    }
    s.verloren = verloren_;
    s.ordner = ordner_;
    return s;
}

}  // namespace quendira
