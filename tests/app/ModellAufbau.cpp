/*
 * Builds the world in which the tests run an AppModell: fakes for its parts, and helpers that
 * drive it. `teile` gives the model factories that hand out the world's shared fakes and mostly
 * log their call, so a test sets answers or failures on a fake and later reads what the model
 * asked of it. The factories capture the world by `this`, so it must outlive the model. `ruhe`
 * runs the event loop until the model is idle; results should be checked only after it.
 */
#include "ModellAufbau.h"

#include <fstream>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "app/SchnittstellenDienst.h"
#include "kit/Protokoll.h"
#include "kit/erfassung/RekorderFehler.h"

namespace quendira::test {

void Ereignisse::merke(std::string was) {
    std::lock_guard sperre(sperre_);
    liste_.push_back(std::move(was));
}

// Returns a copy made under the lock, so the caller can walk through it while other threads go on
// adding.
std::vector<std::string> Ereignisse::alle() const {
    std::lock_guard sperre(sperre_);
    return liste_;
}

std::size_t Ereignisse::zaehle(const std::string& was) const {
    std::lock_guard sperre(sperre_);
    return static_cast<std::size_t>(std::count(liste_.begin(), liste_.end(), was));
}

void Ereignisse::leeren() {
    std::lock_guard sperre(sperre_);
    liste_.clear();
}

// Blocks the calling thread until the gate is open. The predicate also covers an `oeffnen` that
// came first: the flag stays set, so later callers pass at once.
void Schranke::warte() {
    std::unique_lock sperre(sperre_);
    wecker_.wait(sperre, [this] { return offen_; });
}

void Schranke::oeffnen() {
    std::lock_guard sperre(sperre_);
    offen_ = true;
    wecker_.notify_all();
}

void AufnahmeLage::merke(const std::string& was) {
    std::lock_guard s(sperre);
    aufrufe.push_back(was);
}

std::size_t AufnahmeLage::zaehle(const std::string& was) {
    std::lock_guard s(sperre);
    return static_cast<std::size_t>(std::count(aufrufe.begin(), aufrufe.end(), was));
}

// The call is logged before the gate, so a test can see that the start has begun while it is held.
// The wait happens without `sperre`, otherwise the test could not read the log meanwhile. The
// failure is looked up after the gate and can still be chosen while the start hangs.
void MerkRekorder::starten() {
    lage_->merke("starten");
    if (lage_->startSchranke) lage_->startSchranke->warte();
    if (lage_->startFehler) throw RekorderFehler(*lage_->startFehler, -1);
}

AufnahmeErgebnis MerkRekorder::beenden() {
    lage_->merke("beenden");
    if (lage_->beendenSchranke) lage_->beendenSchranke->warte();
    // Locked only after the gate, so a test may fill in `ergebnis` while the stop is being held.
    std::lock_guard s(lage_->sperre);
    return lage_->ergebnis;
}

AufnahmeErgebnis MerkRekorder::nachholen() {
    lage_->merke("nachholen");
    std::lock_guard s(lage_->sperre);
    return lage_->ergebnis;
}

Speicherstand MerkRekorder::speicher() {
    std::lock_guard s(lage_->sperre);
    return lage_->speicher;
}

void MerkRekorder::setzeAbnehmer(std::shared_ptr<TonAbnehmer> abnehmer) {
    std::lock_guard s(lage_->sperre);
    // Receivers are appended, not replaced, so a test can check the order in which they were set.
    lage_->abnehmer.push_back(std::move(abnehmer));
}

Pegel MerkRekorder::pegel() {
    std::lock_guard s(lage_->sperre);
    return lage_->pegel;
}

StilleStand MerkRekorder::stille() {
    std::lock_guard s(lage_->sperre);
    return lage_->stille;
}

namespace {

// One line for the event log: account "k1" at base "b" with token "t", active, gives "k1=b:t aktiv
// k1". A missing token or active account shows as "-".
std::string kartenText(const KontenKarte& karte, const std::optional<std::string>& aktiv) {
    std::string text;
    for (const auto& [id, schnittstelle] : karte) {
        text += id + "=" + schnittstelle.basis + ":" + schnittstelle.token.value_or("-") + " ";
    }
    return text + "aktiv " + aktiv.value_or("-");
}

}  // namespace

void FakeHochladen::setzeKonten(KontenKarte konten, std::optional<std::string> aktiv) {
    // The text has to be made before the arguments are moved into `karten` below. The log gives
    // the order among other events, the list the full values.
    ereignisse.merke("hoch.konten " + kartenText(konten, aktiv));
    std::lock_guard s(sperre);
    karten.emplace_back(std::move(konten), std::move(aktiv));
}

UebertragungsStand FakeHochladen::stand() {
    // Waits before taking the lock, so that `setzeKonten` is not blocked while the state is held
    // back.
    if (standSchranke) standSchranke->warte();
    std::lock_guard s(sperre);
    return standWert;
}

void FakeGeraet::setzeKonten(KontenKarte konten, std::optional<std::string> aktiv) {
    ereignisse.merke("geraet.konten " + kartenText(konten, aktiv));
    std::lock_guard s(sperre);
    karten.emplace_back(std::move(konten), std::move(aktiv));
}

// Plays the displays in order and repeats the last one: with A and B queued, the calls give A, B,
// B. An empty list means no display.
std::optional<GeraetAnzeige> FakeGeraet::anzeige() {
    std::lock_guard s(sperre);
    if (anzeigen.empty()) return std::nullopt;
    auto erste = anzeigen.front();
    if (anzeigen.size() > 1) anzeigen.erase(anzeigen.begin());
    return erste;
}

Ich FakeDienst::ich() {
    if (ichSchranke) ichSchranke->warte();
    // Without a prepared answer the service counts as unreachable, so a test that sets nothing
    // sees the network error path.
    if (!ichAntwort) throw SchnittstellenFehler::netz("keine Verbindung");
    return ichAntwort();
}

std::string FakeDienst::liveFrage(const std::string& serverId, const std::string& frage,
                                  const std::vector<LiveZeile>& zeilen, std::int64_t abMs) {
    if (!liveAntwort) throw SchnittstellenFehler::netz("keine Verbindung");
    return liveAntwort(serverId, frage, zeilen, abMs);
}

TerminAntwort FakeDienst::termine() {
    if (!termineAntwort) throw SchnittstellenFehler::netz("nicht erwartet");
    return termineAntwort();
}

std::vector<ServerAufnahme> FakeDienst::aufnahmen(std::size_t limit) {
    std::lock_guard s(sperre);
    std::vector<ServerAufnahme> liste = aufnahmenListe;
    // Cuts the copy, not the stored list: five recordings with a limit of 2 give the first two,
    // and a later call with a higher limit still finds all five.
    if (liste.size() > limit) liste.resize(limit);
    return liste;
}

ModellAufbau::ModellAufbau() {
    vorgaben = std::make_shared<Vorgaben>(ordner / "cfg" / "einstellungen.json");
    std::filesystem::create_directories(wurzel());
    ablage = std::make_shared<Ablage>(wurzel());
    tresorLaden = [this] { return Tresor(Tresor::Schluessel{}, wurzel()); };
}

ModellAufbau::~ModellAufbau() = default;

std::filesystem::path ModellAufbau::wurzel() const {
    return ordner / "daten";
}

Mitwirkende ModellAufbau::teile() {
    Mitwirkende t;
    t.wurzel = wurzel();
    t.ablage = ablage;
    t.schluesselbund = bund;
    t.vorgaben = vorgaben;
    t.uhr = uhr;
    t.modelle = katalog;
    // Looks up `tresorLaden` at the time of the call, so a test can replace it after the parts
    // were handed to the model.
    t.tresorLaden = [this] {
        ereignisse.merke("tresor");
        return tresorLaden();
    };
    t.retten = [this](const Tresor&, Ablage&) -> std::int64_t {
        ereignisse.merke("retten");
        return 0;
    };
    t.hochladen = [this](std::shared_ptr<Ablage>, const Tresor&) {
        ereignisse.merke("hochladen");
        return std::static_pointer_cast<Hochladeschlange>(hoch);
    };
    t.geraet = [this](std::shared_ptr<Ablage>, const Tresor&, std::function<void()> fertig) {
        ereignisse.merke("geraet");
        // Kept so that a test can report completion itself, at the moment it chooses.
        geraet->fertig = std::move(fertig);
        return std::static_pointer_cast<Geraeteschlange>(geraet);
    };
    // Every address and token gets the same fake; `dienstAufrufe` tells which pair the model asked
    // for.
    t.dienst = [this](const std::string& basis, const std::optional<std::string>& token) {
        dienstAufrufe.emplace_back(basis, token);
        return std::static_pointer_cast<Dienstzugang>(dienst);
    };
    t.rekorder = [lage = rekorder](const RekorderAuftrag& auftrag) {
        {
            std::lock_guard s(lage->sperre);
            lage->auftraege.push_back(auftrag);
        }
        return std::make_unique<MerkRekorder>(lage);
    };
    t.hinweisgeber = [this](AppModell&) {
        ereignisse.merke("hinweisgeber");
        return std::make_unique<FakeHinweis>(terminePlanungen);
    };
    t.leiste = [this](AppModell&) { return std::make_unique<FakeLeiste>(leisteAbgleiche); };
    t.testlauf = [this](AppModell&) -> QCoro::Task<> {
        ereignisse.merke("testlauf");
        co_return;
    };
    return t;
}

std::unique_ptr<AppModell> ModellAufbau::erschaffen(std::vector<std::string> args) {
    return std::make_unique<AppModell>(teile(), Befehlszeile{std::move(args)});
}

// Three idle rounds in a row are needed, because handling one event can start new work; an open
// call sets the count back to 0. After ten seconds it returns without failing, so a hanging call
// shows up in the checks that follow.
void ModellAufbau::ruhe(AppModell& modell) {
    QElapsedTimer grenze;
    grenze.start();
    int stille = 0;
    // Idle means: no blocking call open and a few rounds of the loop without new work.
    while (grenze.elapsed() < 10'000 && stille < 3) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (AppModellPruefer::offen(modell) > 0) {
            stille = 0;
            // Gives other threads a chance to finish the open call instead of spinning on the
            // loop.
            QThread::yieldCurrentThread();
        } else {
            ++stille;
        }
    }
    AppModellPruefer::verteilt(modell);
}

namespace {

QCoro::Task<> antwortMerken(QCoro::Task<std::optional<std::string>> start, std::optional<std::string>& ziel) {
    ziel = co_await std::move(start);
}

}  // namespace

// Returns the error text of the start. An empty result means that it reported none, or that it had
// not answered when `ruhe` gave up.
std::optional<std::string> ModellAufbau::aufnehmen(AppModell& modell, std::string titel) {
    std::optional<std::string> antwort;
    nebenher(antwortMerken(modell.starten(std::move(titel), true, std::nullopt, std::nullopt, std::nullopt),
                           antwort));
    ruhe(modell);
    return antwort;
}

void ModellAufbau::vorstellen(AppModell& modell, Uhr::Dauer dauer) {
    uhr->vorstellen(dauer, [&] { ruhe(modell); });
}

void ModellAufbau::anmelden(AppModell& modell, const Konto& konto, bool aktivieren) {
    // The token is stored first, so it is already in the keychain when the model learns of the
    // account.
    bund->setze(konto.tokenSchluessel(), "tok-" + konto.userId);
    AppModellPruefer::eintragen(modell, konto, aktivieren);
}

std::pair<Konto, Konto> ModellAufbau::zweiAngemeldet(AppModell& modell, const std::string& basis) {
    const Konto eins{basis, "u1", {}, {}, {}, {}, {}};
    const Konto zwei{basis, "u2", {}, {}, {}, {}, {}};
    anmelden(modell, zwei, false);
    // Entered second but made active: u1 is the active account and u2 only signed in. The pair is
    // returned as u1, u2, not in the order of entry.
    anmelden(modell, eins, true);
    ruhe(modell);
    return {eins, zwei};
}

void ModellAufbau::kontenDateiSchreiben(const std::string& inhalt) {
    // Replaces the whole file with the text as given, valid JSON or not. The temporary stream
    // closes at the end of the statement, so the file is complete on return.
    std::ofstream(wurzel() / "konten.json") << inhalt;
}

std::vector<std::string> ModellAufbau::protokoll() const {
    return mitschrift_.zeilen();
}

decltype(Mitwirkende::dienst) echterDienst() {
    return [](const std::string& basis, const std::optional<std::string>& token) {
        return std::static_pointer_cast<Dienstzugang>(
            std::make_shared<SchnittstellenDienst>(Schnittstelle(basis, token)));
    };
}

// Ignores the failure callback, so this browser never reports a problem. The list is held by
// reference and must outlive the returned function.
decltype(Mitwirkende::browserOeffnen) browserMerkt(std::vector<std::string>& geoeffnet) {
    return [&geoeffnet](const std::string& adresse, auto&&) { geoeffnet.push_back(adresse); };
}

void amDienstAnmelden(ModellAufbau& welt, AppModell& modell, Testdienst& dienst, const std::string& nutzer) {
    dienst.einstellen({{"geraetAntworten", {"token"}}, {"geraetNutzer", nutzer}, {"geraetAbstand", 1}});
    modell.anmelden(false);
    welt.ruhe(modell);
    // Moves the test clock by the same one second as the `geraetAbstand` set above, so the sign-in
    // goes on without real waiting.
    welt.vorstellen(modell, std::chrono::seconds(1));
}

Ich ichMit(std::string id, std::optional<std::string> name, std::optional<Ich::Wege> wege) {
    Ich ich;
    ich.user.id = std::move(id);
    ich.user.name = std::move(name);
    ich.tenant.id = "firma-1";
    ich.tenant.name = "Firma";
    ich.tenant.wege = std::move(wege);
    return ich;
}

Ich::Wege wegeMit(std::vector<std::string> erlaubt) {
    Ich::Wege wege;
    wege.transkription.erlaubt = std::move(erlaubt);
    // Reads the moved list from its new place, since the parameter is spent. The first permitted
    // way becomes the default, so {"a", "b"} gives "a"; the check avoids `front` on an empty list.
    wege.transkription.standard =
        wege.transkription.erlaubt.empty() ? "" : wege.transkription.erlaubt.front();
    return wege;
}

}  // namespace quendira::test
