#pragma once

// Builds an AppModell on fakes and real parts in a temporary folder: a real store on its own
// data root, a keychain in memory, settings in the folder, a test clock, and queues and a
// service that record what they are asked.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/modell/AppModell.h"
#include "app/modell/Aufnahmeleiste.h"
#include "app/modell/MeetingHinweis.h"
#include "app/modell/Rekorderzugang.h"
#include "app/modell/Vorgaben.h"
#include "gemeinsam/MerkSchluesselbund.h"
#include "gemeinsam/Mitschrift.h"
#include "gemeinsam/TestUhr.h"
#include "gemeinsam/Testdienst.h"
#include "gemeinsam/Testordner.h"
#include "kit/Ablage.h"

namespace quendira {

// Allows the tests to reach the model's private steps.
class AppModellPruefer {
public:
    static void eintragen(AppModell& m, const Konto& k, bool aktivieren) { m.eintragen(k, aktivieren); }
    static void aktivSetzen(AppModell& m, std::optional<std::string> id) { m.aktivSetzen(std::move(id)); }
    static void kontenSichern(AppModell& m) { m.kontenSichern(); }
    static int offen(AppModell& m) { return m.wache_.zustand()->offen.load(); }
    static void verteilt(AppModell& m) {
        m.verteiler_->sync([] {});
    }
    static bool geraetTakt(AppModell& m) { return m.geraetTakt_ != nullptr; }
};

namespace test {

// What the fakes were asked, in order, from any thread.
class Ereignisse {
public:
    void merke(std::string was);
    std::vector<std::string> alle() const;
    std::size_t zaehle(const std::string& was) const;
    void leeren();

private:
    mutable std::mutex sperre_;
    std::vector<std::string> liste_;
};

// A gate a fake waits at until the test opens it.
class Schranke {
public:
    void warte();
    void oeffnen();

private:
    std::mutex sperre_;
    std::condition_variable wecker_;
    bool offen_ = false;
};

// What the fake recorder is told and what it reports; shared between the test and the fake.
struct AufnahmeLage {
    std::mutex sperre;
    std::vector<std::string> aufrufe;
    std::vector<RekorderAuftrag> auftraege;
    std::optional<std::string> startFehler;
    Schranke* startSchranke = nullptr;
    Schranke* beendenSchranke = nullptr;
    std::vector<std::shared_ptr<TonAbnehmer>> abnehmer;  // what the model handed to the recorder
    Pegel pegel;
    StilleStand stille;
    AufnahmeErgebnis ergebnis;
    Speicherstand speicher;  // what the recorder reports of the disk

    void merke(const std::string& was);
    std::size_t zaehle(const std::string& was);
};

// A recorder without sound, the one of every model test: it notes the calls, waits at the
// gates and reports the levels, silence and result the test puts into its `AufnahmeLage`.
class MerkRekorder : public Rekorderzugang {
public:
    explicit MerkRekorder(std::shared_ptr<AufnahmeLage> lage) : lage_(std::move(lage)) {}
    void starten() override;
    void pausieren() override { lage_->merke("pausieren"); }
    void fortsetzen() override { lage_->merke("fortsetzen"); }
    AufnahmeErgebnis beenden() override;
    AufnahmeErgebnis nachholen() override;
    Speicherstand speicher() override;
    Pegel pegel() override;
    StilleStand stille() override;
    std::string stilleBericht() override { return "Stille: am Ende 0 s"; }
    void setzeAbnehmer(std::shared_ptr<TonAbnehmer> abnehmer) override;
    void geraetewechselNachstellen() override { lage_->merke("geraetewechsel"); }

private:
    std::shared_ptr<AufnahmeLage> lage_;
};

struct FakeHochladen : Hochladeschlange {
    explicit FakeHochladen(Ereignisse& e) : ereignisse(e) {}
    void starten() override { ereignisse.merke("hoch.starten"); }
    void anstossen() override { ereignisse.merke("hoch.anstossen"); }
    void setzeKonten(KontenKarte konten, std::optional<std::string> aktiv) override;
    UebertragungsStand stand() override;
    void statusAktualisieren() override { ereignisse.merke("hoch.status"); }

    Ereignisse& ereignisse;
    std::mutex sperre;
    std::vector<std::pair<KontenKarte, std::optional<std::string>>> karten;
    UebertragungsStand standWert;
    Schranke* standSchranke = nullptr;
};

struct FakeGeraet : Geraeteschlange {
    explicit FakeGeraet(Ereignisse& e) : ereignisse(e) {}
    void starten() override { ereignisse.merke("geraet.starten"); }
    void anstossen() override {}
    void setzeKonten(KontenKarte konten, std::optional<std::string> aktiv) override;
    std::optional<GeraetAnzeige> anzeige() override;
    void abbrechen() override {}
    void fortsetzen(const std::string&) override {}
    void anServerGeben(const std::string&, const std::string&) override {}
    void modelleLaden() override {}
    std::optional<std::string> hindernis() override { return hindernisText; }

    Ereignisse& ereignisse;
    std::optional<std::string> hindernisText;  // the processor cannot run the helpers
    std::mutex sperre;
    std::vector<std::pair<KontenKarte, std::optional<std::string>>> karten;
    std::vector<std::optional<GeraetAnzeige>> anzeigen;  // handed out one per call, the last one stays
    std::function<void()> fertig;
};

// An on-device queue that also notes what it is asked to do.
struct MerkGeraet : FakeGeraet {
    using FakeGeraet::FakeGeraet;
    void abbrechen() override { ereignisse.merke("geraet.abbrechen"); }
    void fortsetzen(const std::string& id) override {
        ereignisse.merke("geraet.fortsetzen " + id);
        if (beimFortsetzen) beimFortsetzen(id);
    }
    void anServerGeben(const std::string& id, const std::string& weg) override {
        ereignisse.merke("geraet.anServer " + id + " " + weg);
    }
    void modelleLaden() override { ereignisse.merke("geraet.modelle"); }
    std::function<void(const std::string&)> beimFortsetzen;
};

struct FakeDienst : Dienstzugang {
    Geraetecode geraetecodeHolen() override { throw SchnittstellenFehler::netz("nicht erwartet"); }
    TokenAntwort tokenAbfragen(const std::string&) override {
        throw SchnittstellenFehler::netz("nicht erwartet");
    }
    Ich ich() override;
    std::string einmalToken() override { throw SchnittstellenFehler::netz("nicht erwartet"); }
    TerminAntwort termine() override;
    std::vector<ServerAufnahme> aufnahmen(std::size_t limit) override;
    Wortliste wortliste(const std::string&) override { return {}; }
    FortsetzenAntwort fortsetzen(const std::string&) override {
        throw SchnittstellenFehler::netz("nicht erwartet");
    }
    std::string liveFrage(const std::string& serverId, const std::string& frage,
                          const std::vector<LiveZeile>& zeilen, std::int64_t abMs) override;

    std::function<Ich()> ichAntwort;
    // Answers live questions when set; else they fail as a network failure.
    std::function<std::string(const std::string& serverId, const std::string& frage,
                              const std::vector<LiveZeile>& zeilen, std::int64_t abMs)>
        liveAntwort;
    Schranke* ichSchranke = nullptr;
    std::function<TerminAntwort()> termineAntwort;  // none: the calendar fails
    std::mutex sperre;
    std::vector<ServerAufnahme> aufnahmenListe;  // the service's recent recordings
};

struct FakeKatalog : ModellKatalog {
    std::int64_t fehlendBytes() override {
        ++aufrufe;
        return fehlend.load();
    }
    std::atomic<int> aufrufe{0};
    std::atomic<std::int64_t> fehlend{0};
};

struct FakeLeiste : Aufnahmeleiste {
    explicit FakeLeiste(int& z) : zaehler(z) {}
    void abgleichen() override { ++zaehler; }
    int& zaehler;
};

struct FakeHinweis : MeetingHinweis {
    explicit FakeHinweis(int& z) : zaehler(z) {}
    void terminePlanen() override { ++zaehler; }
    int& zaehler;
};

// One fresh world per test.
class ModellAufbau {
public:
    ModellAufbau();
    ~ModellAufbau();

    // The parts as the model gets them; change before `erschaffen`.
    Mitwirkende teile();
    std::unique_ptr<AppModell> erschaffen(std::vector<std::string> args = {"quendira"});

    // Lets the Qt loop run until no blocking call of the model is open and the loop is idle.
    void ruhe(AppModell& modell);
    // Starts a recording with consent, free title and no event, and waits for the model's answer.
    std::optional<std::string> aufnehmen(AppModell& modell, std::string titel = "Runde");
    // Steps the clock and lets every tick's jobs finish before the next tick.
    void vorstellen(AppModell& modell, Uhr::Dauer dauer);
    // Signs `konto` in, with its token "tok-<userId>" in the keychain: without one the model
    // would sign the account out at once.
    void anmelden(AppModell& modell, const Konto& konto, bool aktivieren);
    // Two signed-in accounts "u1" (active) and "u2" of the service at `basis`, and waits for the
    // model.
    std::pair<Konto, Konto> zweiAngemeldet(AppModell& modell, const std::string& basis);

    std::filesystem::path wurzel() const;
    void kontenDateiSchreiben(const std::string& inhalt);
    std::vector<std::string> protokoll() const;  // texts logged since construction

    Testordner ordner;
    Ereignisse ereignisse;
    std::shared_ptr<test::MerkSchluesselbund> bund = std::make_shared<test::MerkSchluesselbund>();
    std::shared_ptr<Vorgaben> vorgaben;
    std::shared_ptr<TestUhr> uhr = std::make_shared<TestUhr>();
    std::shared_ptr<Ablage> ablage;
    std::shared_ptr<FakeKatalog> katalog = std::make_shared<FakeKatalog>();
    std::shared_ptr<FakeHochladen> hoch = std::make_shared<FakeHochladen>(ereignisse);
    std::shared_ptr<FakeGeraet> geraet = std::make_shared<FakeGeraet>(ereignisse);
    std::shared_ptr<FakeDienst> dienst = std::make_shared<FakeDienst>();
    std::shared_ptr<AufnahmeLage> rekorder =
        std::make_shared<AufnahmeLage>();  // every recorder the model makes
    std::vector<std::pair<std::string, std::optional<std::string>>> dienstAufrufe;  // basis, token
    std::function<Tresor()> tresorLaden;
    int leisteAbgleiche = 0;
    int terminePlanungen = 0;

private:
    Mitschrift mitschrift_;
};

Ich ichMit(std::string id, std::optional<std::string> name = std::nullopt,
           std::optional<Ich::Wege> wege = std::nullopt);
Ich::Wege wegeMit(std::vector<std::string> erlaubt);

// For the tests of the model and its views against the local test service: the service parts on
// the real client, a browser that opens nothing and notes each address in `geoeffnet`, and a
// sign-in with a device code that `nutzer` confirms at once.
decltype(Mitwirkende::dienst) echterDienst();
decltype(Mitwirkende::browserOeffnen) browserMerkt(std::vector<std::string>& geoeffnet);
void amDienstAnmelden(ModellAufbau& welt, AppModell& modell, Testdienst& dienst,
                      const std::string& nutzer = "u1");

}  // namespace test
}  // namespace quendira
