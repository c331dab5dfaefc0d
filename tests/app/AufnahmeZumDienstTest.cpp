// The model with the program's own parts, as a user's desktop has them: the recorder on a
// sound server (a private PulseAudio with null devices), the upload queue and REST client
// against the local test service on loopback, the buffer key and the sign-in token in the
// Secret Service of the test session. Only the folders are the test's own.

#include <unistd.h>

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/AppModell.h"
#include "app/Programm.h"
#include "app/Rekorderzugang.h"
#include "app/Vorgaben.h"
#include "gemeinsam/PulseTestserver.h"
#include "gemeinsam/Testdienst.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Tonhilfe.h"
#include "kit/Ablage.h"
#include "kit/erfassung/M4a.h"
#include "platform/PulseTon.h"
#include "platform/SecretSchluesselbund.h"

using namespace quendira;
using namespace quendira::test;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// Lets the model's main loop run until `bedingung` holds, at most `hoechstens`.
template <typename Bedingung>
bool warte(Bedingung bedingung, std::chrono::seconds hoechstens) {
    const auto bis = std::chrono::steady_clock::now() + hoechstens;
    while (!bedingung()) {
        if (std::chrono::steady_clock::now() > bis) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

template <typename T>
QCoro::Task<> merken(QCoro::Task<T> aufgabe, std::optional<T>& ziel, bool& fertig) {
    ziel = co_await std::move(aufgabe);
    fertig = true;
}

QCoro::Task<> abwarten(QCoro::Task<> aufgabe, bool& fertig) {
    co_await std::move(aufgabe);
    fertig = true;
}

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
        ordner.schreibe("daten/konten.json",
                        Json{{"konten", {{{"server", dienst.basis()}, {"userId", "u1"}}}}, {"aktiv", kontoId()}}
                            .dump());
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

}  // namespace

// Records a few seconds of both tracks with a pause and a note, stops, and follows the
// recording until the service has every chunk, the notes and the finish report.
TEST(AufnahmeZumDienst, AufgenommenHochgeladenUndFertigGemeldet) {
    Welt welt;
    welt.kontoPflanzen();
    auto modell = std::make_unique<AppModell>(welt.teile(), Befehlszeile{{"quendira", "--server", welt.dienst.basis()}});
    AppModell& m = *modell;
    ASSERT_TRUE(warte([&] { return m.ich().has_value(); }, 30s)) << "the profile of the planted account";
    ASSERT_TRUE(m.tresor());
    ASSERT_TRUE(m.uebertragung());

    auto system = welt.pulse.spielen("spk", 440.0, 40.0, 2);
    auto mikrofon = welt.pulse.spielen("micfeed", 1000.0, 40.0, 1);
    std::optional<std::optional<std::string>> start;
    bool gestartet = false;
    nebenher(merken(m.starten("Echte Aufnahme", true, std::nullopt, std::nullopt, std::nullopt), start, gestartet));
    ASSERT_TRUE(warte([&] { return gestartet; }, 20s));
    ASSERT_EQ(*start, std::nullopt) << start->value_or("");
    ASSERT_EQ(m.zustand(), AufnahmeZustand::laeuft);

    // The sound arrives in the model's levels while the recording runs (the players may need a
    // moment to start).
    Pegel hoechster;
    ASSERT_TRUE(warte(
        [&] {
            hoechster.system = std::max(hoechster.system, m.pegel().system);
            hoechster.mic = std::max(hoechster.mic, m.pegel().mic);
            return hoechster.system > 0.2f && hoechster.mic > 0.2f;
        },
        20s))
        << hoechster.system << " " << hoechster.mic;
    const double mitTon = m.laufzeit();
    ASSERT_TRUE(warte([&] { return m.laufzeit() >= mitTon + 1.5; }, 20s));
    m.pause();
    warte([] { return false; }, 1s);
    m.fortsetzen();
    m.notieren("Beschluss");
    ASSERT_TRUE(warte([&] { return m.laufzeit() >= mitTon + 3.0; }, 20s));
    bool gestoppt = false;
    nebenher(abwarten(m.beenden(), gestoppt));
    ASSERT_TRUE(warte([&] { return gestoppt; }, 30s));
    EXPECT_EQ(m.zustand(), AufnahmeZustand::ruhe);
    const double laufzeit = m.laufzeit();

    // Following the recording as the interface does, until the service reported it finished.
    const std::string id = welt.ablage->alle().at(0).id;
    ASSERT_TRUE(warte(
        [&] {
            for (const auto& a : m.aufnahmen())
                if (a.id == id && a.fertigGemeldet) return true;
            return false;
        },
        90s))
        << "the finish report";
    const Aufnahme a = *welt.ablage->hole(id);
    EXPECT_TRUE(a.lokalFertig);
    EXPECT_EQ(a.konto, welt.kontoId());
    ASSERT_TRUE(a.dauerMs);
    EXPECT_NEAR(double(*a.dauerMs), laufzeit * 1000.0, 1000.0) << "the pause does not count";
    EXPECT_EQ(a.stuecke, (std::map<std::string, std::int64_t>{{"system", 1}, {"mic", 1}}));
    ASSERT_TRUE(a.serverId);

    const Json aufDemDienst = welt.dienst.aufnahme(*a.serverId);
    ASSERT_EQ(aufDemDienst["stuecke"].size(), a.hashes.size());
    for (const auto& [schluessel, hash] : a.hashes) EXPECT_EQ(aufDemDienst["stuecke"][schluessel]["sha256"], hash);
    ASSERT_EQ(aufDemDienst["fertig"].size(), 1u);
    EXPECT_EQ(aufDemDienst["fertig"][0]["durationMs"], *a.dauerMs);
    ASSERT_EQ(aufDemDienst["notizen"].size(), 1u);
    EXPECT_EQ(aufDemDienst["notizen"][0]["text"], "Beschluss");

    // Each track carries its own tone.
    for (const auto& [spur, hz, andere] : {std::tuple{"system", 440.0, 1000.0}, std::tuple{"mic", 1000.0, 440.0}}) {
        SCOPED_TRACE(spur);
        const std::string m4a = welt.dienst.stueck(*a.serverId, std::string(spur) + "/0");
        const TonPuffer ton = M4a::dekodieren(alsDaten(m4a));
        ASSERT_GT(ton.frames(), 48000u);
        const float* ende = ton.kanal(0) + ton.frames() - 48000;  // the last second: both tones play
        EXPECT_GT(testton::leistung(ende, 24000, hz), 100 * testton::leistung(ende, 24000, andere));
    }
    modell.reset();
}
