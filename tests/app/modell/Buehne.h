#pragma once

// The stage of the model's recording tests and of the test run's: one model on the world's
// parts, a recorder that notes what it is told, and the steps the tests take on it.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ModellAufbau.h"
#include "app/modell/Aufgabenhilfe.h"
#include "app/modell/Rekorderzugang.h"
#include "gemeinsam/Testschluessel.h"
#include "kit/Ablage.h"

namespace quendira::test {

// What the model asked of the prompter about the auto-stop.
struct HinweisLage {
    std::vector<std::pair<std::int64_t, std::int64_t>> fragen;  // minutes, seconds
    int weg = 0;
};

struct MerkHinweis : FakeHinweis {
    MerkHinweis(int& zaehler, std::shared_ptr<HinweisLage> l) : FakeHinweis(zaehler), lage(std::move(l)) {}
    void autostoppFragen(std::int64_t minuten, std::int64_t sekunden) override {
        lage->fragen.emplace_back(minuten, sekunden);
    }
    void autostoppWeg() override { ++lage->weg; }
    std::shared_ptr<HinweisLage> lage;
};

// One model with a fake recorder and a prompter that notes the auto-stop on the world's parts;
// `vorher` changes the world before the model is made.
struct Buehne {
    ModellAufbau welt;
    std::shared_ptr<AufnahmeLage> rekorder = std::make_shared<AufnahmeLage>();
    std::shared_ptr<HinweisLage> hinweise = std::make_shared<HinweisLage>();
    std::unique_ptr<AppModell> modell;

    explicit Buehne(std::function<void(ModellAufbau&)> vorher = {},
                    std::vector<std::string> args = {"quendira"}) {
        welt.tresorLaden = [] { return Tresor(testschluessel(5)); };
        if (vorher) vorher(welt);
        Mitwirkende t = welt.teile();
        t.rekorder = [lage = rekorder](const RekorderAuftrag& auftrag) {
            {
                std::lock_guard s(lage->sperre);
                lage->auftraege.push_back(auftrag);
            }
            return std::make_unique<MerkRekorder>(lage);
        };
        t.hinweisgeber = [this](AppModell&) {
            return std::make_unique<MerkHinweis>(welt.terminePlanungen, hinweise);
        };
        modell = std::make_unique<AppModell>(t, Befehlszeile{std::move(args)});
        welt.ruhe(*modell);
    }

    std::optional<std::string> starten(std::string titel = "Besprechung", bool einwilligung = true,
                                       std::optional<Termin> termin = std::nullopt,
                                       std::optional<bool> aufDemGeraet = std::nullopt,
                                       std::optional<ServerAufnahme> fortsetzen = std::nullopt) {
        std::optional<std::optional<std::string>> ergebnis;
        bool fertig = false;
        nebenher(
            merken(modell->starten(titel, einwilligung, termin, aufDemGeraet, fortsetzen), ergebnis, fertig));
        welt.ruhe(*modell);
        EXPECT_TRUE(fertig);
        return ergebnis.value_or(std::nullopt);
    }
    void beenden() {
        bool fertig = false;
        nebenher(abwarten(modell->beenden(), fertig));
        welt.ruhe(*modell);
        EXPECT_TRUE(fertig);
    }
    std::vector<Aufnahme> aufnahmen() { return welt.ablage->alle(); }
    void vorstellen(Uhr::Dauer d) { welt.vorstellen(*modell, d); }
    bool geloggt(const std::string& zeile) const {
        const auto zeilen = welt.protokoll();
        return std::find(zeilen.begin(), zeilen.end(), zeile) != zeilen.end();
    }
};

inline const std::string serverA = "https://a.example/";

// Account 1 at `serverA`, signed in, with the ways the service allows (none: it names none).
inline void kontoMit(ModellAufbau& w, std::optional<Ich::Wege> wege) {
    Konto k;
    k.server = serverA;
    k.userId = "1";
    k.name = "Anna";
    k.wege = wege;
    w.kontenDateiSchreiben(alsJson(KontenDatei{{k}, k.id()}).dump());
    w.bund->setze("token " + k.id(), "tok-a");
    w.dienst->ichAntwort = [wege] { return ichMit("1", "Anna", wege); };
}

}  // namespace quendira::test
