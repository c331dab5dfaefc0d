#include "app/modell/AppModell.h"
#include "app/modell/MeetingHinweis.h"
#include "app/modell/Zahlen.h"
#include "kit/Ablage.h"
#include "kit/Datei.h"
#include "kit/Speichermarke.h"

namespace quendira {

using namespace std::chrono_literals;

namespace {

constexpr auto nachholAbstand = 2s;  // how often chunks that wait in memory try the disk again

}  // namespace

Speicherstand AppModell::speicherGesamt() const {
    std::vector<std::shared_ptr<Rekorderzugang>> alle;
    if (rekorder_) alle.push_back(rekorder_);
    for (const auto& [id, rekorder] : wartend_) alle.push_back(rekorder);
    Speicherstand gesamt;
    gesamt.ordner = ablage()->wurzel().string();
    for (const auto& rekorder : alle) {
        const Speicherstand s = rekorder->speicher();
        if (s.fehlernummer && (!gesamt.fehlernummer || s.platzFehlt())) gesamt.fehlernummer = s.fehlernummer;
        gesamt.imSpeicher += s.imSpeicher;
        gesamt.verloren += s.verloren;
        gesamt.ungesichertMs += s.ungesichertMs;
        if (s.ungesichertAbMs && (!gesamt.ungesichertAbMs || *s.ungesichertAbMs < *gesamt.ungesichertAbMs))
            gesamt.ungesichertAbMs = s.ungesichertAbMs;
    }
    return gesamt;
}

std::optional<std::string> AppModell::beendenFrage() const {
    const Speicherstand stand = speicherGesamt();
    if (stand.ungesichertMs <= 0) return std::nullopt;
    const std::int64_t ms = stand.ungesichertMs;
    const std::string menge = ms < 60000 ? std::to_string(std::max<std::int64_t>(ms / 1000, 1)) + " s"
                                         : uhrzeit(ms) + (ms < 3600000 ? " min" : " h");
    return stand.ursache() + ". " + menge +
           " Ton der Aufnahme liegen nur im Arbeitsspeicher und gehen verloren, wenn Quendira jetzt "
           "beendet wird. " +
           (stand.datentraegerFehlt() ? "Bitte erst den Datenträger wieder anschließen."
                                      : "Bitte erst Platz auf dem Datenträger schaffen.");
}

void AppModell::endeOhneFrage(const std::string& wie) {
    if (auto frage = beendenFrage())
        protokoll(wie + ": Quendira endet, obwohl Ton nur im Arbeitsspeicher liegt: " + *frage);
}

// The record is closed and on disk: the marker that would tell the next start of a loss goes.
QCoro::Task<> AppModell::markeAbschliessen(std::string id) {
    auto weg = nebenbei<void>([ablage = ablage(), id] {
        if (!ablage->sicherungsFehler(id)) Speichermarke::entfernen(ablage->ordner(id));
    });
    co_await weg;
}

// Without its record a recording would be lost at the next start: it does not begin, and the
// user reads why (the start's answer and the popover).
QCoro::Task<std::optional<std::string>> AppModell::datensatzAnlegen(Aufnahme aufnahme) {
    auto neu = nebenbei<std::optional<int>>([ablage = ablage(), aufnahme]() -> std::optional<int> {
        try {
            ablage->neu(aufnahme);
            return std::nullopt;
        } catch (const DateiFehler& f) {
            return f.fehlernummer();
        }
    });
    const std::optional<int> fehler = co_await neu;
    if (!fehler) co_return std::nullopt;
    Speicherstand stand;
    stand.fehlernummer = *fehler;
    stand.ordner = ablage()->wurzel().string();
    const std::string text = "Aufnahme ließ sich nicht starten: " + stand.ursache();
    protokoll("Aufnahme " + aufnahme.id + ": " + text);
    setzeFehlermeldung(text);
    co_return text;
}

// Called every 0.1 s while recording and after each retry: the popover, the bar and one
// notification tell the user at once when audio does not reach the disk, and when it does again.
void AppModell::speicherPruefen(const Speicherstand& stand) {
    if (stand == speicherGemeldet_) return;
    const Speicherstand vorher = std::exchange(speicherGemeldet_, stand);
    if (stand.gut()) {
        if (fehlermeldung() == vorher.meldung()) setzeFehlermeldung(std::nullopt);
        setzeSpeicherWarnung(std::nullopt);
        if (meetingHinweis_) meetingHinweis_->speicherWeg();
        protokoll("Speicher: der Ton ist wieder vollständig auf dem Datenträger");
        return;
    }
    setzeFehlermeldung(stand.meldung());
    setzeSpeicherWarnung(stand.kurz());
    protokoll("Speicher: " + stand.aufnahmeFehler());
    if (meetingHinweis_ && stand.meldung() != vorher.meldung())
        meetingHinweis_->speicherMelden(stand.meldung());
}

// The stop's result goes into the record. While chunks still wait in memory, the record stays
// open (the upload would report it finished without them), keeps the chunk counts of the chunks
// actually stored, and its error names the disk.
QCoro::Task<> AppModell::ergebnisEintragen(std::string id, AufnahmeErgebnis ergebnis, Speicherstand stand) {
    auto eintragen = nebenbei<void>([ablage = ablage(), id, ergebnis, stand] {
        ablage->aendere(id, [&](Aufnahme& a) {
            const std::int64_t ab = a.fortsetzung ? a.fortsetzung->abMs : 0;
            const bool vollstaendig = stand.imSpeicher == 0;
            a.lokalFertig = vollstaendig;
            a.dauerMs = zahlen::summe(ergebnis.dauerMs, ab);
            if (vollstaendig) a.stuecke = ergebnis.stuecke;
            for (const auto& [schluessel, hash] : ergebnis.hashes) a.hashes[schluessel] = hash;
            for (Luecke l : ergebnis.luecken) {
                l.beiMs = zahlen::summe(l.beiMs, ab);
                a.luecken.push_back(std::move(l));
            }
            if (stand.imSpeicher > 0 || stand.verloren > 0) a.fehler = stand.aufnahmeFehler();
        });
    });
    co_await eintragen;
    if (stand.imSpeicher == 0) co_await markeAbschliessen(id);
}

QCoro::Task<> AppModell::nachholen() {
    if (holtNach_) co_return;
    holtNach_ = true;
    struct Freigabe {
        bool& flagge;
        ~Freigabe() { flagge = false; }
    } freigabe{holtNach_};

    const auto liste = wartend_;
    for (const auto& [id, rekorder] : liste) {
        auto holen = nebenbei<AufnahmeErgebnis>([rekorder] { return rekorder->nachholen(); });
        const AufnahmeErgebnis ergebnis = co_await holen;
        const Speicherstand stand = rekorder->speicher();
        if (stand.imSpeicher > 0) continue;
        auto fertig = nebenbei<void>([ablage = ablage(), id, ergebnis, stand] {
            ablage->aendere(id, [&](Aufnahme& a) {
                a.lokalFertig = true;
                a.stuecke = ergebnis.stuecke;
                for (const auto& [schluessel, hash] : ergebnis.hashes) a.hashes[schluessel] = hash;
                if (stand.verloren > 0)
                    a.fehler = stand.aufnahmeFehler();
                else
                    a.fehler.reset();
            });
        });
        co_await fertig;
        co_await markeAbschliessen(id);
        wartend_.erase(id);
        protokoll("Aufnahme " + id + ": alle Stücke aus dem Arbeitsspeicher auf dem Datenträger");
        if (uebertragung_) {
            auto anstoss = nebenbei<void>([hoch = uebertragung_] { hoch->anstossen(); });
            co_await anstoss;
        }
    }
    if (wartend_.empty()) nachholTakt_.reset();
    speicherPruefen(speicherGesamt());
    co_await aktualisieren();
}

void AppModell::nachholenPlanen(const std::string& id, std::shared_ptr<Rekorderzugang> rekorder) {
    wartend_[id] = std::move(rekorder);
    protokoll("Aufnahme " + id + ": Stücke warten im Arbeitsspeicher auf den Datenträger");
    if (!nachholTakt_)
        nachholTakt_ = uhr().wiederholen(nachholAbstand, 200ms, [this] { nebenher(nachholen()); });
}

}  // namespace quendira
