// The on-device queue on a fresh data root with the local test service, the fake whisper-cli and
// the real quendira-stimmen with its generated model; the upload queue takes the transcript on.
#include "gemeinsam/Geraethilfe.h"
#include "kit/Sha256.h"
#include "kit/geraet/GeraetVerarbeitung.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "gemeinsam/Testdienst.h"
#include "gemeinsam/Warten.h"
#include "kit/dienst/UebertragungHilfe.h"
#include "kit/erfassung/AacKodierer.h"
#include "kit/erfassung/M4a.h"
#include "kit/geraet/Lauf.h"
#include "kit/geraet/Modelle.h"

using namespace quendira;
using test::Mitschrift;
using test::Puffer;
using test::Testdienst;
using test::Testordner;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

class AufgeschriebenerWachhalter : public Wachhalter {
public:
    explicit AufgeschriebenerWachhalter(std::optional<std::string> ablehnung = {})
        : ablehnung_(std::move(ablehnung)) {}
    std::optional<std::string> halten(const std::string& grund) override {
        std::lock_guard l(m_);
        gruende.push_back(grund);
        return ablehnung_;
    }
    void freigeben() override {
        std::lock_guard l(m_);
        ++freigaben;
    }
    std::mutex m_;
    std::vector<std::string> gruende;
    int freigaben = 0;

private:
    std::optional<std::string> ablehnung_;
};

struct Aufbau {
    Testdienst dienst;
    Puffer p;
    Mitschrift log;
    Testordner extra;
    std::shared_ptr<AufgeschriebenerWachhalter> halter = std::make_shared<AufgeschriebenerWachhalter>();
    std::atomic<int> fertig{0};
    Uebertragung uebertragung{p.ablage, p.tresor};
    std::unique_ptr<GeraetVerarbeitung> g;
    fs::path whisperOrdner = QUENDIRA_HELFER_BAU;  // of the real whisper-cli

    explicit Aufbau(std::shared_ptr<AufgeschriebenerWachhalter> wachhalter = {}, bool echterWhisper = false) {
        if (wachhalter) halter = wachhalter;
        // Every model is there, so no download runs (the loader has tests of its own).
        test::alleModelleDa(extra);
        ::setenv("FAKE_WHISPER_LOG", (extra / "whisper.log").c_str(), 1);
        ::setenv("FAKE_WHISPER_JSON", extra.schreibe("json", test::whisperJson()).c_str(), 1);

        GeraetVerarbeitung::Umfeld umfeld;
        umfeld.wachhalter = halter;
        const fs::path wurzel = p.ordner.pfad();
        umfeld.umgebung = [this, wurzel, echterWhisper] {
            GeraetTranskription::Umgebung u;
            const fs::path testmodelle = QUENDIRA_TESTMODELLE;
            u.whisper = echterWhisper ? WhisperEinstellung{whisperOrdner / "whisper-cli",
                                                           testmodelle / "whisper-hallo.bin",
                                                           testmodelle / "vad.bin", 2}
                                      : WhisperEinstellung{fs::path(QUENDIRA_FAKES) / "whisper-cli",
                                                           "/m/ggml-large-v3.bin", "/m/vad.bin", 2};
            u.sprecherModell = fs::path(QUENDIRA_TESTMODELLE) / "sprecher.onnx";
            u.wurzel = wurzel;
            return u;
        };
        umfeld.pause = std::chrono::hours(1);
        ::setenv("QUENDIRA_HELFER", QUENDIRA_HELFER_BAU, 1);
        g = std::make_unique<GeraetVerarbeitung>(
            p.ablage, p.tresor, [this] { ++fertig; }, umfeld);
        const std::map<std::string, Schnittstelle> konten{{"u1", Schnittstelle(dienst.basis(), "token-u1")}};
        uebertragung.setzeKonten(konten, "u1");
        g->setzeKonten(konten, "u1");
    }

    // A finished recording on the on-device route, known to the service; each chunk lasts `sekunden`.
    std::string aufnahme(int n, const std::map<std::string, std::vector<std::int64_t>>& stuecke,
                         int sekunden = 16) {
        Aufnahme a = p.neu(n, "u1", 10 + n, {"system", "mic"});
        for (const auto& [spur, nummern] : stuecke) {
            for (std::int64_t seq : nummern) {
                const auto ton = spur == "system"
                                     ? test::zweiStimmen(sekunden)
                                     : std::vector<float>(static_cast<std::size_t>(sekunden) * 48000, 0.0f);
                const Daten d = test::m4aStueck(ton);
                p.ablage.stueckVermerken(a.id, {spur, seq}, p.tresor.legeAb(a.id, spur, seq, d));
            }
        }
        p.ablage.aendere(a.id, [sekunden](Aufnahme& r) {
            r.weg = "geraet";
            r.tonAnServer = false;
            r.lokalFertig = true;
            r.dauerMs = sekunden * 1000;
        });
        uebertragung.durchlauf();
        EXPECT_TRUE(p.hole(n).serverId) << "beim Dienst nicht angelegt";
        return a.id;
    }
    GeraetStand stand(int n) { return p.hole(n).geraet.value_or(GeraetStand()); }
    // Waits until a whisper-cli run has taken its input (the fake then hangs when told to).
    void whisperLaeuft() const {
        test::bisWahr(
            [&] { return Testordner::lies(extra / "whisper.log").find("stdin=") != std::string::npos; },
            std::chrono::seconds(12));
    }
    int whisperLaeufe() const {
        const std::string text = Testordner::lies(extra / "whisper.log");
        int n = 0;
        for (std::size_t i = 0; (i = text.find("-ojf", i)) != std::string::npos; ++i) ++n;
        return n;
    }
};

}  // namespace

TEST(GeraetVerarbeitung, AufnahmeEndeZuEnde) {
    Aufbau a;
    const std::string id = a.aufnahme(1, {{"system", {0}}, {"mic", {0}}});
    a.g->durchlauf();

    // The sealed transcript, read before the upload removes it.
    const auto klar = a.p.ablage.geheimLesen(id, "transkript", a.p.tresor);
    ASSERT_TRUE(klar);
    const auto ergebnis = nlohmann::json::parse(alsText(*klar)).get<GeraetErgebnis>();
    ASSERT_EQ(ergebnis.abschnitte.size(), 8u);
    std::set<std::string> sprecher;
    for (const auto& s : ergebnis.abschnitte) sprecher.insert(s.sprecher.value_or("-"));
    EXPECT_EQ(sprecher, (std::set<std::string>{"S1", "S2", "ich"}));
    EXPECT_TRUE(a.stand(1).fertig);
    EXPECT_EQ(a.stand(1).versuche, 1);
    EXPECT_TRUE(a.stand(1).zeiten);
    EXPECT_EQ(a.fertig, 1);
    EXPECT_EQ(
        a.log.anzahl("Gerät: " + id + " transkribiert, 8 Abschnitte, 0.26666666666666666 min Ton, gesamt "),
        1u);
    EXPECT_EQ(a.halter->gruende,
              std::vector<std::string>{"Quendira transkribiert eine Aufnahme auf diesem Computer"});
    EXPECT_EQ(a.halter->freigaben, 1);
    EXPECT_FALSE(a.g->anzeige());

    // The upload queue brings the segments with their speakers to the service.
    a.uebertragung.durchlauf();
    const auto beimDienst = a.dienst.aufnahme(*a.p.hole(1).serverId)["transkript"];
    ASSERT_TRUE(beimDienst.is_object()) << beimDienst.dump();
    EXPECT_THAT(beimDienst.dump(), HasSubstr("\"S2\""));
    EXPECT_THAT(beimDienst.dump(), HasSubstr("\"ich\""));

    // Nothing left to do: a further pass takes nothing.
    a.g->durchlauf();
    EXPECT_EQ(a.whisperLaeufe(), 2);
}

TEST(GeraetVerarbeitung, ZweiterLaufNimmtDenZwischenstand) {
    Aufbau a;
    const std::string id = a.aufnahme(1, {{"system", {0}}, {"mic", {0}}});
    a.g->durchlauf();
    EXPECT_EQ(a.whisperLaeufe(), 2);
    a.p.ablage.aendere(id, [](Aufnahme& r) { r.geraet->fertig = false; });
    a.g->durchlauf();
    EXPECT_EQ(a.whisperLaeufe(), 2);
    EXPECT_TRUE(a.log.hatZeile("Gerät: Spur system aus dem vorigen Lauf übernommen"));
    EXPECT_TRUE(a.log.hatZeile("Gerät: Spur mic aus dem vorigen Lauf übernommen"));
    EXPECT_TRUE(a.stand(1).fertig);
    EXPECT_EQ(a.stand(1).versuche, 2);
}

TEST(GeraetVerarbeitung, VersucheFehlerUndFortsetzen) {
    Aufbau a;
    const std::string id = a.aufnahme(1, {{"system", {0}}, {"mic", {0}}});
    // A transient error of the word list gives the attempt back.
    a.dienst.fehler({{"pfad", "wortliste"}, {"status", 503}, {"anzahl", 1}});
    a.g->durchlauf();
    EXPECT_EQ(a.stand(1).versuche, 0);
    ASSERT_TRUE(a.stand(1).fehler);
    EXPECT_THAT(*a.stand(1).fehler, HasSubstr("503"));
    EXPECT_FALSE(a.stand(1).abgebrochen);
    EXPECT_EQ(a.log.anzahl("Gerät: " + id + " wartet: "), 1u);

    // A refusal stops it with its text.
    a.dienst.fehler(
        {{"pfad", "wortliste"}, {"status", 403}, {"anzahl", 1}, {"koerper", {{"fehler", "verboten"}}}});
    a.g->durchlauf();
    EXPECT_TRUE(a.stand(1).abgebrochen);
    ASSERT_TRUE(a.stand(1).fehler);
    EXPECT_THAT(*a.stand(1).fehler, HasSubstr("403"));
    EXPECT_EQ(a.log.anzahl("Gerät: " + id + " fehlgeschlagen: "), 1u);
    a.g->durchlauf();
    EXPECT_EQ(a.stand(1).versuche, 1);  // not taken again

    // Two attempts cut short: stopped before any work, until it is continued.
    a.p.ablage.aendere(id, [](Aufnahme& r) {
        r.geraet->abgebrochen = false;
        r.geraet->versuche = 2;
    });
    a.g->durchlauf();
    EXPECT_TRUE(a.stand(1).abgebrochen);
    EXPECT_EQ(a.stand(1).fehler, "Verarbeitung zweimal unterbrochen");
    EXPECT_TRUE(a.log.hatZeile("Gerät: " + id + " nach 2 Läufen angehalten, wartet auf Fortsetzen"));
    EXPECT_EQ(a.whisperLaeufe(), 0);

    a.g->fortsetzen(id);
    EXPECT_FALSE(a.stand(1).abgebrochen);
    EXPECT_EQ(a.stand(1).versuche, 0);
    EXPECT_FALSE(a.stand(1).fehler);
    a.g->durchlauf();
    EXPECT_TRUE(a.stand(1).fertig);
    EXPECT_EQ(a.stand(1).versuche, 1);
}

TEST(GeraetVerarbeitung, FortsetzenBeendetDiePauseDerSchleife) {
    Aufbau a;  // the loop pauses an hour between passes
    const std::string id = a.aufnahme(1, {{"system", {0}}, {"mic", {0}}});
    a.p.ablage.aendere(id, [](Aufnahme& r) { r.geraet.emplace().abgebrochen = true; });
    // A second recording stopped by the attempt rule marks the end of the loop's first pass.
    const std::string zweite = a.aufnahme(2, {{"mic", {0}}});
    a.p.ablage.aendere(zweite, [](Aufnahme& r) { r.geraet.emplace().versuche = 2; });
    a.g->starten();
    test::bisWahr([&] { return a.log.anzahl("Gerät: " + zweite + " nach 2 Läufen") > 0; },
                  std::chrono::seconds(10));
    ASSERT_EQ(a.log.anzahl("Gerät: " + zweite + " nach 2 Läufen"), 1u);
    EXPECT_FALSE(a.stand(1).fertig);

    a.g->fortsetzen(id);
    test::bisWahr([&] { return a.fertig > 0; }, std::chrono::seconds(60));
    EXPECT_TRUE(a.stand(1).fertig) << "still waiting for the end of the pause";
    EXPECT_EQ(a.stand(1).versuche, 1);
}

TEST(GeraetVerarbeitung, AbbrechenWaehrendWhisperLaeuft) {
    Aufbau a;
    const std::string id = a.aufnahme(1, {{"system", {0}}, {"mic", {0}}});
    ::setenv("FAKE_WHISPER_HAENGEN", "1", 1);
    std::thread arbeit([&] { a.g->durchlauf(); });
    a.whisperLaeuft();
    ASSERT_TRUE(a.g->anzeige());
    EXPECT_EQ(a.g->anzeige()->aufnahmeId, id);
    a.g->abbrechen();
    arbeit.join();
    ::unsetenv("FAKE_WHISPER_HAENGEN");
    EXPECT_TRUE(a.stand(1).abgebrochen);
    EXPECT_FALSE(a.stand(1).fehler);
    EXPECT_TRUE(a.log.hatZeile("Gerät: Verarbeitung von " + id + " abgebrochen, Ton bleibt"));
    EXPECT_TRUE(a.log.hatZeile("Gerät: " + id + " abgebrochen"));
    EXPECT_FALSE(a.g->anzeige());
    EXPECT_EQ(a.halter->freigaben, 1);
    a.g->abbrechen();  // idle: nothing
    EXPECT_EQ(a.log.anzahl("Gerät: Verarbeitung von "), 1u);
}

TEST(GeraetVerarbeitung, AnDenServerGeben) {
    Aufbau a;
    const std::string id = a.aufnahme(1, {{"system", {0}}, {"mic", {0}}});
    ::setenv("FAKE_WHISPER_HAENGEN", "1", 1);
    std::thread arbeit([&] { a.g->durchlauf(); });
    a.whisperLaeuft();
    a.g->anServerGeben(id, "standard");
    arbeit.join();
    ::unsetenv("FAKE_WHISPER_HAENGEN");
    EXPECT_EQ(a.stand(1).anServer, "standard");
    EXPECT_FALSE(a.stand(1).abgebrochen);
    EXPECT_FALSE(a.stand(1).fertig);
    EXPECT_TRUE(a.log.hatZeile("Gerät: Aufnahme " + id + " geht an den Server (standard)"));
    EXPECT_EQ(a.fertig, 1);
    a.g->durchlauf();  // no candidate any more
    EXPECT_FALSE(a.stand(1).fertig);
}

TEST(GeraetVerarbeitung, LueckeWirdStilleUndOhneTonScheitert) {
    Aufbau a(std::make_shared<AufgeschriebenerWachhalter>("org.freedesktop.DBus.Error.ServiceUnknown"));
    // Chunk 1 of the microphone could not be stored: chunk 2 still starts at 60 s.
    const std::string id = a.aufnahme(1, {{"mic", {0, 2}}});
    a.g->durchlauf();
    EXPECT_TRUE(a.log.hatZeile(
        "Gerät: Ruhezustand ließ sich nicht verhindern (org.freedesktop.DBus.Error.ServiceUnknown)"));
    const auto klar = a.p.ablage.geheimLesen(id, "transkript", a.p.tresor);
    ASSERT_TRUE(klar);
    const auto ergebnis = nlohmann::json::parse(alsText(*klar)).get<GeraetErgebnis>();
    EXPECT_EQ(ergebnis.dauerMs, 16000 + 30000 + 16000);
    EXPECT_EQ(a.log.anzahl("Gerät: " + id + " transkribiert, 4 Abschnitte, 1.0333333333333334 min Ton, "),
              1u);
    EXPECT_EQ(a.halter->freigaben, 0);  // nothing was held

    const std::string leer = a.aufnahme(2, {});
    a.g->durchlauf();
    EXPECT_TRUE(a.stand(2).abgebrochen);
    EXPECT_EQ(a.stand(2).fehler, "Gerät endete mit 0: kein Ton im Puffer");
}

TEST(GeraetVerarbeitung, SchleifeUndModelle) {
    Aufbau a;
    // No account: nothing is taken.
    a.g->setzeKonten({}, std::nullopt);
    a.aufnahme(1, {{"system", {0}}});
    a.g->durchlauf();
    EXPECT_FALSE(a.p.hole(1).geraet);
    // The loop's first pass takes it at once, a nudge ends the long pause for the next one.
    a.g->starten();
    a.g->setzeKonten({{"u1", Schnittstelle(a.dienst.basis(), "token-u1")}}, "u1");
    test::bisWahr([&] { return a.fertig > 0; }, std::chrono::seconds(30), std::chrono::milliseconds(50));
    EXPECT_EQ(a.fertig, 1);
    a.aufnahme(2, {{"system", {0}}});
    a.g->anstossen();
    test::bisWahr([&] { return a.fertig != 1; }, std::chrono::seconds(30), std::chrono::milliseconds(50));
    EXPECT_EQ(a.fertig, 2);
    // Every model present: asking for them does nothing.
    a.g->modelleLaden();
    EXPECT_FALSE(a.g->anzeige());
    EXPECT_EQ(a.log.anzahl("Gerät: lade Modelle"), 0u);
}

TEST(GeraetVerarbeitung, ModelleAufAnfrageUndVorDerArbeit) {
    Aufbau a;
    auto k = Modelle::katalog();
    k.whisper.bytes = 5;
    k.whisper.sha256 = Sha256::hexVon(alsDaten("hallo"));
    fs::remove(Modelle::url(k.whisper));
    Modelle::setzeKatalog(k);
    a.dienst.modell(k.whisper.datei, "hallo");
    a.g->modelleLaden();
    EXPECT_TRUE(Modelle::vorhanden(k.whisper));
    EXPECT_TRUE(a.log.hatZeile("Gerät: lade Modelle, 5 Byte: [\"ggml-large-v3.bin\"]"));
    EXPECT_EQ(a.halter->gruende, std::vector<std::string>{"Quendira lädt Modelle für die Transkription"});
    EXPECT_EQ(a.halter->freigaben, 1);
    EXPECT_FALSE(a.g->anzeige());

    // A download that fails stops the recording that needed it, with the loader's text.
    k.vad.bytes = 4;
    k.vad.sha256 = Sha256::hexVon(alsDaten("vier"));
    fs::remove(Modelle::url(k.vad));
    Modelle::setzeKatalog(k);
    a.g->modelleLaden();
    EXPECT_EQ(a.log.anzahl("Gerät: Modelle: "), 1u);
    const std::string id = a.aufnahme(1, {{"mic", {0}}});
    a.g->durchlauf();
    EXPECT_TRUE(a.stand(1).abgebrochen);
    EXPECT_EQ(a.log.anzahl("Gerät: " + id + " fehlgeschlagen: "), 1u);
    EXPECT_EQ(a.whisperLaeufe(), 0);
}

TEST(GeraetVerarbeitung, MitEchtemWhisper) {
    if (!fs::exists(fs::path(QUENDIRA_HELFER_BAU) / "whisper-cli")) GTEST_SKIP() << "whisper-cli fehlt";
    Aufbau a({}, true);
    // Short chunks: whisper-cli's voice-activity model takes the longest on a busy machine.
    const std::string id = a.aufnahme(1, {{"system", {0}}, {"mic", {0}}}, 4);
    a.g->durchlauf();
    const auto klar = a.p.ablage.geheimLesen(id, "transkript", a.p.tresor);
    ASSERT_TRUE(klar) << (a.stand(1).fehler ? *a.stand(1).fehler : "");
    const auto ergebnis = nlohmann::json::parse(alsText(*klar)).get<GeraetErgebnis>();
    // The generated model hears " Hallo Welt." in the speech of the system track; the silent
    // microphone holds no speech.
    ASSERT_FALSE(ergebnis.abschnitte.empty());
    EXPECT_EQ(ergebnis.abschnitte[0].spur, "system");
    EXPECT_EQ(ergebnis.abschnitte[0].text, "Hallo Welt.");
    EXPECT_EQ(ergebnis.abschnitte[0].sprecher, "S1");
    EXPECT_TRUE(a.stand(1).fertig);
    a.uebertragung.durchlauf();
    EXPECT_THAT(a.dienst.aufnahme(*a.p.hole(1).serverId)["transkript"].dump(), HasSubstr("Hallo Welt."));
}

namespace {

// A folder of helpers that run each given program under qemu-user with a processor without
// AVX2 (Nehalem: SSE4.2, no AVX), under the name the runner knows it by.
fs::path alteCpu(const Testordner& ordner, const std::map<std::string, fs::path>& helfer) {
    const fs::path wo = ordner / "alte-cpu";
    fs::create_directories(wo);
    for (const auto& [name, programm] : helfer) {
        std::ofstream(wo / name) << "#!/bin/sh\nexec qemu-x86_64 -cpu Nehalem '" << programm.string()
                                 << "' \"$@\"\n";
        fs::permissions(wo / name, fs::perms::owner_all);
    }
    return wo;
}

bool qemuDa() {
    return std::system("command -v qemu-x86_64 >/dev/null") == 0;
}

}  // namespace

// On a processor without AVX2 the packaged helpers pick their plain instruction sets and do the
// whole work.
TEST(GeraetVerarbeitung, EchteHelferAufEinemProzessorOhneAvx2) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "qemu-user führt Programme mit AddressSanitizer nicht aus (Schattenspeicher)";
#endif
    const fs::path bau = QUENDIRA_HELFER_BAU;
    if (!fs::exists(bau / "whisper-cli")) GTEST_SKIP() << "whisper-cli fehlt";
    ASSERT_TRUE(qemuDa()) << "qemu-x86_64 fehlt (Paket qemu-user)";
    Aufbau a({}, true);
    const fs::path alt = alteCpu(
        a.extra, {{"whisper-cli", bau / "whisper-cli"}, {"quendira-stimmen", bau / "quendira-stimmen"}});
    a.whisperOrdner = alt;
    ::setenv("QUENDIRA_HELFER", alt.c_str(), 1);  // quendira-stimmen
    const std::string id = a.aufnahme(1, {{"system", {0}}}, 4);
    a.g->durchlauf();
    ::setenv("QUENDIRA_HELFER", QUENDIRA_HELFER_BAU, 1);
    const auto klar = a.p.ablage.geheimLesen(id, "transkript", a.p.tresor);
    ASSERT_TRUE(klar) << (a.stand(1).fehler ? *a.stand(1).fehler : "");
    EXPECT_THAT(alsText(*klar), HasSubstr("Hallo Welt."));
    EXPECT_FALSE(a.g->hindernis());
}

// A helper that the processor cannot run (it dies of SIGILL): the recording stops with a text that
// names the processor, not the helper's exit code, and no further recording is tried, since each
// would end the same way.
TEST(GeraetVerarbeitung, HelferDemDerProzessorBefehleSchuldigBleibt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "qemu-user führt Programme mit AddressSanitizer nicht aus (Schattenspeicher)";
#endif
    ASSERT_TRUE(qemuDa()) << "qemu-x86_64 fehlt (Paket qemu-user)";
    Aufbau a({}, true);
    a.whisperOrdner = alteCpu(a.extra, {{"whisper-cli", fs::path(QUENDIRA_FAKES) / "befehlssatz"}});
    const std::string erste = a.aufnahme(1, {{"system", {0}}}, 4);
    const std::string zweite = a.aufnahme(2, {{"system", {0}}}, 4);
    a.g->durchlauf();
    a.g->durchlauf();
    const int n = a.stand(1).fehler ? 1 : 2;
    const GeraetStand gescheitert = a.stand(n);
    ASSERT_TRUE(gescheitert.fehler);
    EXPECT_THAT(*gescheitert.fehler, MatchesRegex("Dieser Prozessor \\(.+\\) kann whisper-cli nicht "
                                                  "ausführen: .*\\(whisper-cli endete mit 132\\)"));
    EXPECT_TRUE(gescheitert.abgebrochen);
    EXPECT_EQ(a.g->hindernis(), gescheitert.fehler);
    EXPECT_EQ(a.log.anzahl("Gerät: " + (n == 1 ? erste : zweite) + " fehlgeschlagen: Dieser Prozessor"), 1u);
    EXPECT_EQ(a.stand(3 - n).versuche, 0) << "die andere Aufnahme wurde auch versucht";
}
