// The live transcript as a recording uses it: the recorder on a private sound server hands its
// buffers to the engine, which runs the real whisper-cli with its real timer and converter on
// small generated models (the "live model" writes " Hallo Welt." into every window). The models
// are missing at first; the provider puts them into the model folder, where the engine finds them
// by their exact size.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "gemeinsam/Aufnahmeplatz.h"
#include "gemeinsam/PulseTestserver.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Tonhilfe.h"
#include "gemeinsam/Warten.h"
#include "kit/Protokoll.h"
#include "kit/erfassung/Rekorder.h"
#include "kit/geraet/LiveTranskript.h"
#include "kit/geraet/Modelle.h"
#include "platform/PulseTon.h"

using namespace quendira;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string id = "0b8f7c6d-5e4a-4321-8fed-cba987654321";
const fs::path testmodelle = QUENDIRA_TESTMODELLE;

// The catalogue with the generated models as live and voice-activity models, for this test only.
struct Testkatalog {
    Modelle::Katalog vorher = Modelle::katalog();
    Testkatalog() {
        auto k = vorher;
        k.live = Modell{
            "whisper-hallo.bin", std::int64_t(fs::file_size(testmodelle / "whisper-hallo.bin")), "", {}, ""};
        k.vad = Modell{"vad.bin", std::int64_t(fs::file_size(testmodelle / "vad.bin")), "", {}, ""};
        Modelle::setzeKatalog(k);
    }
    ~Testkatalog() { Modelle::setzeKatalog(vorher); }
};

// An environment variable for the test's duration.
struct Umgebung {
    const char* name;
    Umgebung(const char* n, const std::string& wert) : name(n) { ::setenv(name, wert.c_str(), 1); }
    ~Umgebung() { ::unsetenv(name); }
};

}  // namespace

TEST(LiveEcht, ZeilenAusDemTonDesRekorders) {
    test::PulseTestserver pulse;
    test::Testordner ordner;
    testton::Mitschrift log;
    Umgebung modelle("QUENDIRA_MODELLE", (ordner / "modelle").string());
    Umgebung helfer("QUENDIRA_HELFER", QUENDIRA_HELFER_BAU);
    fs::create_directories(ordner / "modelle");
    Testkatalog katalog;

    std::vector<std::pair<std::int64_t, std::int64_t>> fortschritt;
    auto laden = [&fortschritt](const LiveTranskript::Fortschritt& melden) {
        std::int64_t geladen = 0;
        const std::int64_t gesamt = Modelle::live().bytes + Modelle::vad().bytes;
        for (const auto& m : Modelle::fuerLive()) {
            fs::copy_file(testmodelle / m.datei, Modelle::ordner() / m.datei);
            geladen += m.bytes;
            fortschritt.emplace_back(geladen, gesamt);
            melden(geladen, gesamt);
        }
    };
    LiveTranskript::Teile teile;
    teile.wurzel = ordner / "daten";
    auto live = std::make_shared<LiveTranskript>(
        LiveTranskript::standardEinstellung(), [] { return std::optional<LiveTranskript::Wortliste>(); },
        laden, teile);

    test::Aufnahmeplatz platz(ordner / "ablage");
    platz.aufnahme(id, "Live");
    Rekorder rekorder(id, platz.tresor, platz.ablage, {}, nullptr,
                      std::make_shared<PulseTonsystem>(pulse.server()));
    rekorder.setzeAbnehmer(live);
    const auto anfang = std::chrono::steady_clock::now();
    rekorder.starten();
    live->starten();
    {
        // "Speech" in bursts, as people talk: two seconds of tone on each track that has no line
        // yet, then quiet, which lets the track fall due once its last 0.7 s are quiet. On a
        // machine busy with other work one run of whisper-cli can take most of a minute; by then
        // an earlier burst may have left the live buffer, so the speaking goes on until each
        // track has been heard. The limit is generous for such a machine.
        auto gehoert = [&](Spur spur) {
            const auto zeilen = live->stand().zeilen;
            return std::any_of(zeilen.begin(), zeilen.end(),
                               [spur](const LiveZeile& z) { return z.spur == spur; });
        };
        auto beide = [&] { return gehoert(Spur::system) && gehoert(Spur::mic); };
        const auto bis = anfang + std::chrono::seconds(420);
        while (!beide() && std::chrono::steady_clock::now() < bis) {
            std::unique_ptr<test::PulseTestserver::Kind> system, mic;
            if (!gehoert(Spur::system)) system = pulse.spielen("spk", 440.0, 2.0, 2);
            if (!gehoert(Spur::mic)) mic = pulse.spielen("micfeed", 660.0, 2.0, 1);
            test::bisWahr(beide, 6s);
        }
        EXPECT_TRUE(beide()) << [&] {
            const auto s = live->stand();
            std::string gesehen = std::to_string(s.zeilen.size()) + " Zeilen nach " +
                                  std::to_string(s.messung.laeufe) + " Läufen:";
            for (const auto& z : s.zeilen)
                gesehen += " [" + std::string(z.spur == Spur::system ? "system" : "mic") + "] " + z.text;
            return gesehen;
        }();
    }
    rekorder.beenden();
    const auto aufgenommenMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - anfang)
            .count();
    const LiveStand stand = live->stand();
    live->beenden();
    EXPECT_TRUE(live->warten());  // a run still going ends as cancelled

    EXPECT_TRUE(stand.zustand.ist<LiveZustand::Laeuft>());
    EXPECT_THAT(fortschritt,
                testing::ElementsAre(testing::Pair(Modelle::live().bytes, testing::_),
                                     testing::Pair(Modelle::live().bytes + Modelle::vad().bytes,
                                                   Modelle::live().bytes + Modelle::vad().bytes)));
    EXPECT_EQ(log.zaehle("Live: lade Modelle [\"whisper-hallo.bin\", \"vad.bin\"]"), 1);
    EXPECT_EQ(log.zaehle("Live: gestartet, Modell whisper-hallo.bin"), 1);
    EXPECT_EQ(log.zaehle("Live: system: "), 0);
    EXPECT_EQ(log.zaehle("Live: mic: "), 0);
    EXPECT_EQ(log.zaehle("Live: Modelle: "), 0);

    for (const auto& z : stand.zeilen) {
        SCOPED_TRACE(z.id);
        EXPECT_EQ(z.text, "Hallo Welt.");
        EXPECT_LT(z.startMs, z.endMs);
        EXPECT_LE(z.endMs, aufgenommenMs);
    }
    const auto& m = stand.messung;
    EXPECT_GE(m.laeufe, 2);
    EXPECT_GE(m.tonSekunden, 1.0);
    EXPECT_GT(m.rechenSekunden, 0.0);
    EXPECT_GT(m.cpuSekunden, 0.0);
    EXPECT_FALSE(m.verzoegerung.empty());
    EXPECT_FALSE(m.verzoegerungFest.empty());
    Protokoll::leeren(std::chrono::milliseconds(2000));
    EXPECT_EQ(log.zaehle("Live: beendet. Läufe "), 1);
    EXPECT_TRUE(fs::is_empty(ordner / "daten" / "arbeit"));
}
