#include "kit/erfassung/Speicherlage.h"

#include <fmt/format.h>

#include "kit/Datei.h"

namespace quendira {

namespace {

std::string stuecke(std::int64_t n) {
    return n == 1 ? "1 Stück" : fmt::format("{} Stücke", n);
}

}  // namespace

std::string Speicherstand::ursache() const {
    if (!fehlernummer || platzFehlt()) return "Kein Platz mehr auf dem Datenträger";
    return "Schreibfehler auf dem Datenträger (" + Datei::grundText(*fehlernummer) + ")";
}

bool Speicherstand::platzFehlt() const {
    return fehlernummer && Datei::platzFehlt(*fehlernummer);
}

std::string Speicherstand::kurz() const {
    if (gut()) return {};
    return !fehlernummer || platzFehlt() ? "Datenträger voll" : "Datenträger-Schreibfehler";
}

std::string Speicherstand::meldung() const {
    if (gut()) return {};
    std::string text = ursache() + ": ";
    if (imSpeicher > 0 || fehlernummer)
        text +=
            "Der Ton der Aufnahme wird im Arbeitsspeicher gehalten und geschrieben, sobald der "
            "Datenträger ihn wieder annimmt. Bitte Platz schaffen und Quendira nicht beenden.";
    if (verloren > 0)
        text +=
            (imSpeicher > 0 || fehlernummer ? " " : "") +
            fmt::format("{} (je bis zu 30 s) ging{} verloren, weil der Arbeitsspeicher dafür nicht reichte.",
                        stuecke(verloren), verloren == 1 ? "" : "en");
    return text;
}

std::string Speicherstand::aufnahmeFehler() const {
    std::string text = ursache();
    if (imSpeicher > 0) text += ", " + stuecke(imSpeicher) + " im Arbeitsspeicher warten auf den Datenträger";
    if (verloren > 0) text += ", " + stuecke(verloren) + " verloren";
    return text;
}

void Speicherlage::fehlgeschlagen(const std::string& stelle, int fehlernummer) {
    std::lock_guard sperre(mutex_);
    fehler_[stelle] = fehlernummer;
}

void Speicherlage::gelungen(const std::string& stelle) {
    std::lock_guard sperre(mutex_);
    fehler_.erase(stelle);
}

void Speicherlage::imSpeicher(const std::string& spur, std::int64_t anzahl) {
    std::lock_guard sperre(mutex_);
    imSpeicher_[spur] = anzahl;
}

void Speicherlage::verloren() {
    std::lock_guard sperre(mutex_);
    ++verloren_;
}

Speicherstand Speicherlage::stand() const {
    std::lock_guard sperre(mutex_);
    Speicherstand s;
    for (const auto& [stelle, nummer] : fehler_) {
        // A full disk is the cause the user can act on: it wins over other errors of the moment.
        if (!s.fehlernummer || Datei::platzFehlt(nummer)) s.fehlernummer = nummer;
    }
    for (const auto& [spur, n] : imSpeicher_) s.imSpeicher += n;
    s.verloren = verloren_;
    return s;
}

}  // namespace quendira
