/*
 * Puts together the parts the model works with. `programmTeile` makes some of them at once, such
 * as the store, the settings and the clock, and gives the others as functions that the model calls
 * later with the vault, order or address they need. The adapter classes put the kit's queues and
 * model folder behind the model's interfaces and pass each call on unchanged. The order in
 * `programmTeile` matters: the settings must exist before the model catalogue is read from them,
 * and the catalogue from the environment comes after that.
 */
#include "app/Programm.h"

#include <QGuiApplication>
#include <QPalette>
#include <QUrl>

#include "app/Katalogvorgabe.h"
#include "app/Kindstart.h"
#include "app/SchnittstellenDienst.h"
#include "app/Testlauf.h"
#include "app/modell/AppModell.h"
#include "app/modell/Livezugang.h"
#include "app/modell/Rekorderzugang.h"
#include "app/modell/Uhr.h"
#include "app/modell/Vorgaben.h"
#include "kit/Ablage.h"
#include "kit/Ablageort.h"
#include "kit/Protokoll.h"
#include "kit/Tresor.h"
#include "kit/dienst/Uebertragung.h"
#include "kit/erfassung/Rettung.h"
#include "kit/geraet/GeraetVerarbeitung.h"
#include "kit/geraet/Modelle.h"
#include "platform/PulseTon.h"
#include "platform/SecretSchluesselbund.h"

namespace quendira {

namespace {

// The kit's queues as the model sees them. Each holds the store it was made with, so the
// queue never outlives it.
class UebertragungsSchlange : public Hochladeschlange {
public:
    // The parameter has been moved from by the time the queue is made, so the queue takes its
    // store from the member. `ablage` must not be null, as it is dereferenced here.
    UebertragungsSchlange(std::shared_ptr<Ablage> ablage, const Tresor& tresor)
        : ablage_(std::move(ablage)), schlange_(*ablage_, tresor) {}
    void starten() override { schlange_.starten(); }
    void anstossen() override { schlange_.anstossen(); }
    void setzeKonten(KontenKarte konten, std::optional<std::string> aktiv) override {
        schlange_.setzeKonten(std::move(konten), std::move(aktiv));
    }
    UebertragungsStand stand() override { return schlange_.stand(); }
    void statusAktualisieren() override { schlange_.statusAktualisieren(); }

private:
    // Must stay declared before `schlange_`: members are initialised in this order and destroyed
    // in reverse, so the store is there when the queue is made and still there when the queue
    // goes.
    std::shared_ptr<Ablage> ablage_;
    Uebertragung schlange_;
};

class GeraeteArbeit : public Geraeteschlange {
public:
    GeraeteArbeit(std::shared_ptr<Ablage> ablage, const Tresor& tresor, std::function<void()> fertig)
        : ablage_(std::move(ablage)), schlange_(*ablage_, tresor, std::move(fertig)) {}
    void starten() override { schlange_.starten(); }
    void anstossen() override { schlange_.anstossen(); }
    void setzeKonten(KontenKarte konten, std::optional<std::string> aktiv) override {
        schlange_.setzeKonten(std::move(konten), std::move(aktiv));
    }
    std::optional<GeraetAnzeige> anzeige() override { return schlange_.anzeige(); }
    void abbrechen() override { schlange_.abbrechen(); }
    void fortsetzen(const std::string& id) override { schlange_.fortsetzen(id); }
    void anServerGeben(const std::string& id, const std::string& weg) override {
        schlange_.anServerGeben(id, weg);
    }
    void modelleLaden() override { schlange_.modelleLaden(); }
    std::optional<std::string> hindernis() override { return schlange_.hindernis(); }

private:
    // The same order rule as in the upload queue: the store first, then the queue that refers to
    // it.
    std::shared_ptr<Ablage> ablage_;
    GeraetVerarbeitung schlange_;
};

// Holds no state. The number comes from the static `Modelle`, whose catalogue `programmTeile` sets
// before it makes this object.
class ModellOrdner : public ModellKatalog {
public:
    std::int64_t fehlendBytes() override { return Modelle::fehlendBytes(); }
};

}  // namespace

Mitwirkende programmTeile() {
    Mitwirkende teile;
    teile.wurzel = Ablageort::wurzel();
    // The store lives for the whole process; the model only borrows it.
    teile.ablage = std::shared_ptr<Ablage>(&Ablage::geteilt(), [](Ablage*) {});
    // Shared by two holders: the model's parts and the `tresorLaden` function below, which keeps
    // its own reference and so can be called later on its own.
    auto bund = std::make_shared<SecretSchluesselbund>();
    teile.schluesselbund = bund;
    teile.vorgaben = std::make_shared<Vorgaben>(Vorgaben::standardDatei());
    Modelle::setzeKatalog(katalogAusVorgabe(teile.vorgaben->wert("modellKatalog"),
                                            [](const std::string& zeile) { Protokoll::schreibe(zeile); }));
    // Test and development runs point the model catalogue at small models of their own; that
    // wins over the setting.
    if (auto fehler = Modelle::katalogAusUmgebung()) {
        // A rejected catalogue is logged and the start goes on.
        Protokoll::schreibe("Gerät: Modellkatalog aus QUENDIRA_MODELLKATALOG nicht verwendet: " + *fehler);
    }
    teile.uhr = std::make_shared<SystemUhr>();
    // The root is captured by value, because `teile` is a local of this function and a reference
    // into it would dangle. The keychain is asked only when the function is called, not here.
    teile.tresorLaden = [bund, wurzel = teile.wurzel] { return Tresor::ausSchluesselbund(*bund, wurzel); };
    teile.retten = [](const Tresor& tresor, Ablage& ablage) -> std::int64_t {
        return Rettung::offeneStueckeRetten(tresor, ablage);
    };
    teile.modelle = std::make_shared<ModellOrdner>();
    // A function and not a finished queue, since no vault exists yet at this point; the caller
    // passes it in.
    teile.hochladen = [](std::shared_ptr<Ablage> ablage, const Tresor& tresor) {
        return std::make_shared<UebertragungsSchlange>(std::move(ablage), tresor);
    };
    teile.geraet = [](std::shared_ptr<Ablage> ablage, const Tresor& tresor, std::function<void()> fertig) {
        return std::make_shared<GeraeteArbeit>(std::move(ablage), tresor, std::move(fertig));
    };
    // Each order gets a sound system object of its own, so two recordings do not share one.
    teile.rekorder = [](const RekorderAuftrag& auftrag) {
        return kitRekorder(auftrag, std::make_shared<PulseTonsystem>());
    };
    teile.live = [](const LiveAuftrag& auftrag) { return kitLive(auftrag); };
    teile.dienst = [](const std::string& basis, const std::optional<std::string>& token) {
        return std::make_shared<SchnittstellenDienst>(Schnittstelle(basis, token));
    };
    teile.browserOeffnen = [](const std::string& adresse,
                              std::function<void(const std::string&)> misslungen) {
        desktopBrowser(adresse, std::move(misslungen));
    };
    // Read afresh at each call, so a palette changed during the run counts at the next one.
    // Lightness runs from 0 to 255: a window colour of #303030 has 48 and is dark, #f0f0f0 has 240
    // and is light.
    teile.dunkel = [] {
        // Qt 6.4 has no colour-scheme query; a dark window colour means a dark desktop.
        return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    };
    // The run is made on the first call only and keeps a reference to that call's model, which
    // must therefore live as long as the process. The lambda captures nothing: a coroutine reaches
    // its captures through the closure object, which may be gone when it resumes.
    teile.testlauf = [](AppModell& modell) -> QCoro::Task<> {
        // Its timed tasks outlive the run, so it stays for the life of the process.
        static Testlauf* lauf = new Testlauf(modell);
        co_await lauf->laufen();
    };
    return teile;
}

}  // namespace quendira
