// What the model does when a recording's audio does not reach the disk, with a recorder that
// reports the disk's state as the test sets it.

#include <gtest/gtest.h>

#include <cerrno>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/ModellAufbau.h"
#include "app/menue/SymbolKontextmenue.h"
#include "app/modell/Aufgabenhilfe.h"
#include "gemeinsam/QtAnwendung.h"
#include "gemeinsam/Testschluessel.h"
#include "kit/Ablage.h"

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;

namespace {

struct SpeicherHinweis : FakeHinweis {
    SpeicherHinweis(int& zaehler, std::vector<std::string>& t, int& w)
        : FakeHinweis(zaehler), texte(t), weg(w) {}
    void speicherMelden(const std::string& text) override { texte.push_back(text); }
    void speicherWeg() override { ++weg; }
    std::vector<std::string>& texte;
    int& weg;
};

Tresor testTresor() {
    return Tresor(testschluessel(9));
}

Speicherstand stand(std::optional<int> fehlernummer, std::int64_t imSpeicher) {
    Speicherstand s;
    s.fehlernummer = fehlernummer;
    s.imSpeicher = imSpeicher;
    return s;
}

}  // namespace

// The disk fills during the recording: popover, bar and one notification say so at once; the
// stop leaves the record open with an error that names the disk; once the disk takes the chunks
// that waited in memory, the record is finished, the upload nudged and the warnings go.
TEST(Speicherstand, VolleImPopoverInDerLeisteAlsHinweisUndNachgeholt) {
    ModellAufbau welt;
    welt.tresorLaden = [] { return testTresor(); };
    auto lage = std::make_shared<AufnahmeLage>();
    std::vector<std::string> hinweise;
    int weg = 0;
    Mitwirkende teile = welt.teile();
    teile.rekorder = [lage](const RekorderAuftrag&) { return std::make_unique<MerkRekorder>(lage); };
    teile.hinweisgeber = [&](AppModell&) {
        return std::make_unique<SpeicherHinweis>(welt.terminePlanungen, hinweise, weg);
    };
    AppModell modell(teile, Befehlszeile{{"quendira"}});
    welt.ruhe(modell);

    std::optional<std::optional<std::string>> start;
    bool gestartet = false;
    nebenher(
        merken(modell.starten("Platte", true, std::nullopt, std::nullopt, std::nullopt), start, gestartet));
    welt.ruhe(modell);
    ASSERT_TRUE(gestartet);
    ASSERT_EQ(*start, std::nullopt);
    const std::string id = welt.ablage->alle().at(0).id;
    welt.ablage->stueckVermerken(id, {"mic", 0}, std::string(64, 'a'));  // stored before the disk filled

    {
        std::lock_guard s(lage->sperre);
        lage->speicher = stand(ENOSPC, 0);
    }
    welt.vorstellen(modell, 200ms);
    ASSERT_TRUE(modell.fehlermeldung());
    EXPECT_TRUE(modell.fehlermeldung()->starts_with("Kein Platz mehr auf dem Datenträger (" +
                                                    welt.wurzel().string() + "): "))
        << *modell.fehlermeldung();
    EXPECT_EQ(modell.speicherWarnung(), "Datenträger voll");
    ASSERT_EQ(hinweise.size(), 1u);
    EXPECT_EQ(hinweise[0], *modell.fehlermeldung());
    welt.vorstellen(modell, 1s);
    EXPECT_EQ(hinweise.size(), 1u) << "one notification for one cause";

    {
        std::lock_guard s(lage->sperre);
        lage->speicher = stand(ENOSPC, 2);
        lage->ergebnis =
            AufnahmeErgebnis{40000, {{"system", 2}, {"mic", 2}}, {{"mic/0", std::string(64, 'a')}}, {}};
    }
    bool beendet = false;
    nebenher(abwarten(modell.beenden(), beendet));
    welt.ruhe(modell);
    ASSERT_TRUE(beendet);
    Aufnahme offen = *welt.ablage->hole(id);
    EXPECT_FALSE(offen.lokalFertig) << "reported finished, the upload would miss the chunks in memory";
    EXPECT_EQ(offen.fehler,
              "Kein Platz mehr auf dem Datenträger, 2 Stücke im Arbeitsspeicher warten auf den Datenträger");
    EXPECT_EQ(offen.stuecke, (std::map<std::string, std::int64_t>{{"mic", 1}})) << "only what is stored";
    EXPECT_EQ(offen.dauerMs, 40000);
    EXPECT_TRUE(modell.speicherWarnung());

    welt.vorstellen(modell, 2s);  // the disk still refuses
    EXPECT_GE(lage->zaehle("nachholen"), 1u);
    EXPECT_FALSE(welt.ablage->hole(id)->lokalFertig);

    {
        std::lock_guard s(lage->sperre);
        lage->speicher = stand(std::nullopt, 0);
        lage->ergebnis.hashes["system/0"] = std::string(64, 'b');
    }
    const auto anstoesse = welt.ereignisse.zaehle("hoch.anstossen");
    welt.vorstellen(modell, 2s);
    const Aufnahme fertig = *welt.ablage->hole(id);
    EXPECT_TRUE(fertig.lokalFertig);
    EXPECT_FALSE(fertig.fehler);
    EXPECT_EQ(fertig.stuecke, (std::map<std::string, std::int64_t>{{"system", 2}, {"mic", 2}}));
    EXPECT_EQ(fertig.hashes.at("system/0"), std::string(64, 'b'));
    EXPECT_GT(welt.ereignisse.zaehle("hoch.anstossen"), anstoesse);
    EXPECT_FALSE(modell.fehlermeldung());
    EXPECT_FALSE(modell.speicherWarnung());
    EXPECT_EQ(weg, 1);
    const auto nachher = lage->zaehle("nachholen");
    welt.vorstellen(modell, 4s);
    EXPECT_EQ(lage->zaehle("nachholen"), nachher) << "nothing waits any more";
}

// Quitting while audio of the recording lies only in memory asks first and says how much would
// be lost: "Nicht beenden" keeps the program, "Trotzdem beenden" stops and ends it; an end that
// cannot ask (a logout) leaves the loss in the log.
TEST(Speicherstand, BeendenFragtSolangeTonNurImArbeitsspeicherLiegt) {
    qtAnwendung();
    ModellAufbau welt;
    welt.tresorLaden = [] { return testTresor(); };
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);
    std::optional<std::optional<std::string>> start;
    bool gestartet = false;
    nebenher(
        merken(modell->starten("Platte", true, std::nullopt, std::nullopt, std::nullopt), start, gestartet));
    welt.ruhe(*modell);
    ASSERT_TRUE(gestartet);
    EXPECT_FALSE(modell->beendenFrage());
    {
        std::lock_guard s(welt.rekorder->sperre);
        // The journals hold the chunk that waits: a restart rescues it, quitting loses nothing.
        welt.rekorder->speicher = stand(ENOSPC, 1);
    }
    EXPECT_FALSE(modell->beendenFrage());
    {
        std::lock_guard s(welt.rekorder->sperre);
        welt.rekorder->speicher.ungesichertAbMs = 7000;
        welt.rekorder->speicher.ungesichertMs = 33000;
    }
    const std::string frage =
        "Kein Platz mehr auf dem Datenträger (" + welt.wurzel().string() +
        "). 33 s Ton der Aufnahme liegen nur im Arbeitsspeicher und gehen verloren, "
        "wenn Quendira jetzt beendet wird. Bitte erst Platz auf dem Datenträger schaffen.";
    EXPECT_EQ(modell->beendenFrage(), frage);

    int enden = 0;
    SymbolKontextmenue::Zugang zugang;
    zugang.programmEnde = [&enden] { ++enden; };
    SymbolKontextmenue kontext(*modell, nullptr, zugang);
    auto menue = kontext.menue();
    QAction* ende = nullptr;
    for (QAction* a : menue->actions())
        if (a->property("quendiraTitel").toString() == "Quendira beenden") ende = a;
    ASSERT_TRUE(ende);
    for (const char* knopf : {"nichtBeenden", "trotzdemBeenden"}) {
        SCOPED_TRACE(knopf);
        QString gefragt;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            gefragt = box->text();
            box->findChild<QPushButton*>(knopf)->click();
        });
        ende->trigger();
        welt.ruhe(*modell);
        EXPECT_EQ(gefragt.toStdString(), frage);
        EXPECT_EQ(enden, std::string(knopf) == "nichtBeenden" ? 0 : 1);
    }
    EXPECT_EQ(modell->zustand(), AufnahmeZustand::ruhe);
    EXPECT_EQ(modell->beendenFrage(), frage) << "the stopped recording still waits for the disk";
    modell->endeOhneFrage("Abmeldung");
    const auto zeilen = welt.protokoll();
    EXPECT_NE(std::find(zeilen.begin(), zeilen.end(),
                        "Abmeldung: Quendira endet, obwohl Ton nur im Arbeitsspeicher liegt: " + frage),
              zeilen.end());
}
