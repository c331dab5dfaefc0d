// The model with the program's own parts, as a user's desktop has them: the recorder on a
// sound server (a private PulseAudio with null devices), the upload queue and REST client
// against the local test service on loopback, the buffer key and the sign-in token in the
// Secret Service of the test session. Only the folders are the test's own.

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <nlohmann/json.hpp>

#include "app/Programm.h"
#include "app/modell/AppModell.h"
#include "app/modell/Aufgabenhilfe.h"
#include "app/modell/Rekorderzugang.h"
#include "app/modell/Vorgaben.h"
#include "gemeinsam/PulseTestserver.h"
#include "gemeinsam/Testdienst.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Tonhilfe.h"
#include "gemeinsam/Warten.h"
#include "kit/Ablage.h"
#include "kit/erfassung/M4a.h"
#include "platform/PulseTon.h"
#include "platform/SecretSchluesselbund.h"

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

struct Welt {
    PulseTestserver pulse;
    Testdienst dienst;
    Testordner ordner;
    std::shared_ptr<SecretSchluesselbund> bund =
        std::make_shared<SecretSchluesselbund>("quendira-app-" + std::to_string(::getpid()));
    std::shared_ptr<Ablage> ablage;

    Welt() {
        std::filesystem::create_directories(wurzel());
        ablage = std::make_shared<Ablage>(wurzel());
    }
    ~Welt() {
        bund->loesche("token " + kontoId());
        bund->loesche("ablage-schluessel");
    }

    std::filesystem::path wurzel() const { return ordner / "daten"; }
    std::string kontoId() const { return dienst.basis() + "|u1"; }

    // A signed-in account of the test service's user "u1": the accounts file and its token.
    void kontoPflanzen() {
        ordner.schreibe(
            "daten/konten.json",
            Json{{"konten", {{{"server", dienst.basis()}, {"userId", "u1"}}}}, {"aktiv", kontoId()}}.dump());
        ASSERT_TRUE(bund->schreibe("token " + kontoId(), alsDaten("token-u1")));
    }

    // The program's parts, with this world's folders, keychain and sound server.
    Mitwirkende teile() {
        Mitwirkende t = programmTeile();
        t.wurzel = wurzel();
        t.ablage = ablage;
        t.schluesselbund = bund;
        auto vorgaben = std::make_shared<Vorgaben>(ordner / "cfg" / "einstellungen.json");
        vorgaben->setze("liveTranskript", false);
        t.vorgaben = vorgaben;
        t.tresorLaden = [bund = bund, wurzel = wurzel()] { return Tresor::ausSchluesselbund(*bund, wurzel); };
        t.rekorder = [server = pulse.server()](const RekorderAuftrag& auftrag) {
            return kitRekorder(auftrag, std::make_shared<PulseTonsystem>(server));
        };
        return t;
    }
};

// One running program world: the model on the world's parts, with both tones playing.
struct Sitzung {
    Welt welt;
    std::unique_ptr<AppModell> modell;
    std::unique_ptr<PulseTestserver::Kind> systemTon, mikrofonTon;

    void hochfahren() {
        ASSERT_NO_FATAL_FAILURE(welt.kontoPflanzen());
        modell = std::make_unique<AppModell>(welt.teile(),
                                             Befehlszeile{{"quendira", "--server", welt.dienst.basis()}});
        ASSERT_TRUE(test::bisWahrMitEreignissen([&] { return modell->ich().has_value(); }, 30s))
            << "the profile of the planted account";
        ASSERT_TRUE(modell->tresor());
        ASSERT_TRUE(modell->uebertragung());
        systemTon = welt.pulse.spielen("spk", 440.0, 90.0, 2);
        mikrofonTon = welt.pulse.spielen("micfeed", 1000.0, 90.0, 1);
    }

    // Records until both tones were heard and then `sekunden` more of run time, with
    // `mittendrin` halfway, and stops. `id` is the new record's id.
    void aufnehmen(double sekunden, std::optional<ServerAufnahme> weiter,
                   const std::function<void()>& mittendrin, std::string& id) {
        AppModell& m = *modell;
        std::optional<std::optional<std::string>> start;
        bool gestartet = false;
        nebenher(
            merken(m.starten("Echte Aufnahme", true, std::nullopt, std::nullopt, weiter), start, gestartet));
        ASSERT_TRUE(test::bisWahrMitEreignissen([&] { return gestartet; }, 20s));
        ASSERT_EQ(*start, std::nullopt) << start->value_or("");
        ASSERT_EQ(m.zustand(), AufnahmeZustand::laeuft);
        id = welt.ablage->alle().at(0).id;

        // The sound arrives in the model's levels while the recording runs (the players may
        // need a moment to start).
        Pegel hoechster;
        ASSERT_TRUE(test::bisWahrMitEreignissen(
            [&] {
                hoechster.system = std::max(hoechster.system, m.pegel().system);
                hoechster.mic = std::max(hoechster.mic, m.pegel().mic);
                return hoechster.system > 0.2f && hoechster.mic > 0.2f;
            },
            20s))
            << hoechster.system << " " << hoechster.mic;
        const double mitTon = m.laufzeit();
        ASSERT_TRUE(test::bisWahrMitEreignissen([&] { return m.laufzeit() >= mitTon + sekunden / 2; }, 20s));
        if (mittendrin) mittendrin();
        ASSERT_TRUE(test::bisWahrMitEreignissen([&] { return m.laufzeit() >= mitTon + sekunden; }, 20s));
        bool gestoppt = false;
        nebenher(abwarten(m.beenden(), gestoppt));
        ASSERT_TRUE(test::bisWahrMitEreignissen([&] { return gestoppt; }, 30s));
        EXPECT_EQ(m.zustand(), AufnahmeZustand::ruhe);
    }

    // Follows the record as the interface does, until the service reported it finished.
    void fertigAbwarten(const std::string& id) {
        ASSERT_TRUE(test::bisWahrMitEreignissen(
            [&] {
                for (const auto& a : modell->aufnahmen())
                    if (a.id == id && a.fertigGemeldet) return true;
                return false;
            },
            90s))
            << "the finish report";
    }

    ~Sitzung() { modell.reset(); }
};

// The tone of one track in the last second of a chunk the service received.
void toeneTrennen(const Testdienst& dienst, const std::string& serverId, const std::string& nummer) {
    for (const auto& [spur, hz, andere] :
         {std::tuple{"system", 440.0, 1000.0}, std::tuple{"mic", 1000.0, 440.0}}) {
        SCOPED_TRACE(std::string(spur) + "/" + nummer);
        const std::string m4a = dienst.stueck(serverId, std::string(spur) + "/" + nummer);
        const TonPuffer ton = M4a::dekodieren(alsDaten(m4a));
        ASSERT_GT(ton.frames(), 48000u);
        const float* ende = ton.kanal(0) + ton.frames() - 48000;  // the last second: both tones play
        EXPECT_GT(testton::leistung(ende, 24000, hz), 100 * testton::leistung(ende, 24000, andere));
    }
}

}  // namespace

// Records a few seconds of both tracks with a pause and a note, stops, and follows the
// recording until the service has every chunk, the notes and the finish report.
TEST(AufnahmeZumDienst, AufgenommenHochgeladenUndFertigGemeldet) {
    Sitzung s;
    ASSERT_NO_FATAL_FAILURE(s.hochfahren());
    AppModell& m = *s.modell;
    std::string id;
    ASSERT_NO_FATAL_FAILURE(s.aufnehmen(
        3.0, std::nullopt,
        [&] {
            m.pause();
            test::bisWahrMitEreignissen([] { return false; }, 1s);
            m.fortsetzen();
            m.notieren("Beschluss");
        },
        id));
    const double laufzeit = m.laufzeit();
    ASSERT_NO_FATAL_FAILURE(s.fertigAbwarten(id));

    const Aufnahme a = *s.welt.ablage->hole(id);
    EXPECT_TRUE(a.lokalFertig);
    EXPECT_EQ(a.konto, s.welt.kontoId());
    ASSERT_TRUE(a.dauerMs);
    EXPECT_NEAR(double(*a.dauerMs), laufzeit * 1000.0, 1000.0) << "the pause does not count";
    EXPECT_EQ(a.stuecke, (std::map<std::string, std::int64_t>{{"system", 1}, {"mic", 1}}));
    ASSERT_TRUE(a.serverId);

    const Json aufDemDienst = s.welt.dienst.aufnahme(*a.serverId);
    ASSERT_EQ(aufDemDienst["stuecke"].size(), a.hashes.size());
    for (const auto& [schluessel, hash] : a.hashes) {
        EXPECT_EQ(aufDemDienst["stuecke"][schluessel]["sha256"], hash);
    }
    ASSERT_EQ(aufDemDienst["fertig"].size(), 1u);
    EXPECT_EQ(aufDemDienst["fertig"][0]["durationMs"], *a.dauerMs);
    ASSERT_EQ(aufDemDienst["notizen"].size(), 1u);
    EXPECT_EQ(aufDemDienst["notizen"][0]["text"], "Beschluss");
    toeneTrennen(s.welt.dienst, *a.serverId, "0");
}

// A finished recording continued from the service's answer: the new part numbers its chunks
// on from the service's, and the finish report carries the whole duration.
TEST(AufnahmeZumDienst, FortgesetztWeiterNummeriertUndGanzGemeldet) {
    Sitzung s;
    ASSERT_NO_FATAL_FAILURE(s.hochfahren());
    std::string erstesId;
    ASSERT_NO_FATAL_FAILURE(s.aufnehmen(2.0, std::nullopt, {}, erstesId));
    ASSERT_NO_FATAL_FAILURE(s.fertigAbwarten(erstesId));
    const Aufnahme erstes = *s.welt.ablage->hole(erstesId);
    ASSERT_TRUE(erstes.serverId);
    ASSERT_TRUE(erstes.dauerMs);
    s.welt.dienst.steuern("aufnahmen/" + *erstes.serverId + "/status", {{"status", "ready"}});

    ServerAufnahme alt;
    alt.id = *erstes.serverId;
    alt.titel = erstes.titel;
    alt.status = "ready";
    alt.beginn = erstes.beginn;
    std::string zweitesId;
    ASSERT_NO_FATAL_FAILURE(s.aufnehmen(2.0, alt, {}, zweitesId));
    ASSERT_NE(zweitesId, erstesId);
    ASSERT_NO_FATAL_FAILURE(s.fertigAbwarten(zweitesId));

    const Aufnahme zweites = *s.welt.ablage->hole(zweitesId);
    EXPECT_EQ(zweites.serverId, erstes.serverId);
    ASSERT_TRUE(zweites.fortsetzung);
    EXPECT_EQ(zweites.fortsetzung->abMs, *erstes.dauerMs);
    EXPECT_EQ(zweites.stuecke, (std::map<std::string, std::int64_t>{{"system", 2}, {"mic", 2}}));
    ASSERT_GE(zweites.luecken.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(zweites.luecken[i].grund, "Pause");
        EXPECT_EQ(zweites.luecken[i].beiMs, *erstes.dauerMs);
        EXPECT_GT(zweites.luecken[i].dauerMs, 0);
    }
    ASSERT_TRUE(zweites.dauerMs);
    EXPECT_GT(*zweites.dauerMs, *erstes.dauerMs + 1500);

    const Json aufDemDienst = s.welt.dienst.aufnahme(*erstes.serverId);
    EXPECT_EQ(aufDemDienst["stuecke"].size(), 4u);
    for (const auto& [schluessel, hash] : zweites.hashes)
        EXPECT_EQ(aufDemDienst["stuecke"][schluessel]["sha256"], hash) << schluessel;
    ASSERT_EQ(aufDemDienst["fertig"].size(), 2u);
    EXPECT_EQ(aufDemDienst["fertig"][1]["durationMs"], *zweites.dauerMs);
    EXPECT_EQ(aufDemDienst["fertig"][1]["chunks"], (Json{{"system", 2}, {"mic", 2}}));
    toeneTrennen(s.welt.dienst, *erstes.serverId, "1");
}
