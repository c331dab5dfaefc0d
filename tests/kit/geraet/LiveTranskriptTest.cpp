// The live engine, ticked by hand: synthetic 48 kHz buffers, a converter that keeps every third
// sample (so window lengths are exact), a clock of the test and the fake whisper-cli, whose log
// shows the size of every WAV it was given.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "gemeinsam/Testordner.h"
#include "kit/Protokoll.h"
#include "kit/geraet/LiveTranskript.h"

namespace quendira {
namespace {

namespace fs = std::filesystem;
using test::Testordner;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const fs::path fake = fs::path(QUENDIRA_FAKES) / "whisper-cli";

std::string segmente(std::initializer_list<std::tuple<int, int, const char*>> liste) {
    std::string json = R"({"transcription":[)";
    bool erstes = true;
    for (const auto& [von, bis, text] : liste) {
        if (!erstes) json += ",";
        erstes = false;
        json += R"({"offsets":{"from":)" + std::to_string(von) + R"(,"to":)" + std::to_string(bis) +
                R"(},"text":" )" + text + R"(","tokens":[]})";
    }
    return json + "]}";
}

// WAV bytes the fake reports for a window of n samples at 16 kHz.
std::string stdinFuer(std::int64_t samples) { return "stdin=" + std::to_string(44 + 2 * samples) + " RIFF"; }

struct Aufbau {
    Testordner ordner;
    std::atomic<double> uhr{100.0};
    std::vector<std::string> protokoll;
    std::mutex protokollSperre;
    std::shared_ptr<void> hoerer;
    std::shared_ptr<LiveTranskript> live;
    std::int64_t frame[2] = {0, 0};

    explicit Aufbau(fs::path programm = fake, LiveTranskript::WortlisteHolen wortliste = {},
                    LiveTranskript::ModelleLaden laden = {}, std::function<std::vector<Modell>()> fehlend = {},
                    std::chrono::milliseconds frist = std::chrono::milliseconds(10000)) {
        ::setenv("FAKE_WHISPER_LOG", (ordner / "log").c_str(), 1);
        hoerer = Protokoll::mithoeren([this](const std::string& t) {
            std::lock_guard lock(protokollSperre);
            protokoll.push_back(t);
        });
        LiveTranskript::Teile teile;
        teile.uhr = [this] { return uhr.load(); };
        teile.takt = false;
        teile.wandeln = [](Spur, std::span<const float> mono, double) {
            std::vector<float> aus;
            for (std::size_t i = 0; i < mono.size(); i += 3) aus.push_back(mono[i]);
            return aus;
        };
        teile.fehlendeModelle = fehlend ? fehlend : [] { return std::vector<Modell>{}; };
        teile.wurzel = ordner / "daten";
        teile.wortlisteFrist = frist;
        if (!wortliste) wortliste = [] { return std::optional<LiveTranskript::Wortliste>(); };
        live = std::make_shared<LiveTranskript>(WhisperEinstellung{programm, "/m/ggml-live.bin", "/m/vad.bin", 2},
                                                std::move(wortliste), std::move(laden), std::move(teile));
    }
    ~Aufbau() { live.reset(); }

    void json(const std::string& inhalt) { ::setenv("FAKE_WHISPER_JSON", ordner.schreibe("json", inhalt).c_str(), 1); }

    // `sekunden` of 48 kHz audio on a track, in 0.1 s buffers, loud (a 440 Hz tone) or silent.
    void einspeisen(Spur spur, double sekunden, float amplitude = 0.1f) {
        const auto kanaele = spur == Spur::system ? 2u : 1u;
        const int puffer = static_cast<int>(std::lround(sekunden * 10));
        for (int p = 0; p < puffer; ++p) {
            TonPuffer b(spurFormat(kanaele), 4800);
            for (std::uint32_t k = 0; k < kanaele; ++k)
                for (int i = 0; i < 4800; ++i)
                    b.kanal(k)[i] = amplitude * std::sin(2 * M_PI * 440 * double(frame[int(spur)] + i) / 48000);
            live->ton(spur, b, frame[int(spur)]);
            frame[int(spur)] += 4800;
        }
    }
    void luecke(Spur spur, double sekunden) { frame[int(spur)] += std::lround(sekunden * 48000); }

    // What the fake got on standard input, one entry per run.
    std::vector<std::string> eingaben() const {
        std::vector<std::string> alle;
        std::istringstream log(Testordner::lies(ordner / "log"));
        for (std::string zeile; std::getline(log, zeile);)
            if (zeile.rfind("stdin=", 0) == 0) alle.push_back(zeile);
        return alle;
    }
    bool protokolliert(const std::string& anfang) {
        Protokoll::leeren(std::chrono::milliseconds(2000));
        std::lock_guard lock(protokollSperre);
        for (const auto& z : protokoll)
            if (z.rfind(anfang, 0) == 0) return true;
        return false;
    }
    void bereit() {
        live->starten();
        ASSERT_TRUE(live->warten());
    }
};

std::vector<std::string> texte(const LiveStand& s) {
    std::vector<std::string> aus;
    for (const auto& z : s.zeilen) aus.push_back(z.id + (z.vorlaeufig ? "~" : "") + " " + z.text);
    return aus;
}

TEST(LiveTranskriptTest, FesteUndVorlaeufigeZeilenUndSchnittNachDemLauf) {
    Aufbau a;
    a.json(segmente({{0, 1000, "Hallo zusammen."}, {1500, 2600, "Wie geht es?"}}));
    a.bereit();
    EXPECT_TRUE(a.live->stand().zustand.ist<LiveZustand::Laeuft>());
    EXPECT_TRUE(a.protokolliert("Live: gestartet, Modell ggml-live.bin"));

    a.einspeisen(Spur::system, 2.5);
    a.live->ticken();  // 2.5 s with a loud end: not due
    EXPECT_TRUE(a.eingaben().empty());
    a.einspeisen(Spur::system, 0.5);
    const auto vorher = a.live->fassung();
    a.live->ticken();
    EXPECT_THAT(a.eingaben(), ElementsAre(stdinFuer(48000)));
    auto s = a.live->stand();
    EXPECT_THAT(texte(s), ElementsAre("system-1 Hallo zusammen.", "system-2~ Wie geht es?"));
    EXPECT_EQ(s.zeilen[1].startMs, 1500);
    EXPECT_EQ(s.fassung, vorher + 1);

    // Cut 200 ms before the provisional line: the next window starts at 1.3 s.
    a.einspeisen(Spur::system, 3.0);
    a.live->ticken();
    EXPECT_THAT(a.eingaben(), ElementsAre(stdinFuer(48000), stdinFuer(96000 - 20800)));
    s = a.live->stand();
    // The 4.7 s window's last line ends 2.1 s before its end: committed; the old provisional one is gone.
    EXPECT_THAT(texte(s), ElementsAre("system-1 Hallo zusammen.", "system-3 Hallo zusammen.", "system-4 Wie geht es?"));
    EXPECT_EQ(s.zeilen[1].startMs, 1300);
    EXPECT_EQ(s.zeilen[2].endMs, 3900);
    EXPECT_EQ(s.messung.laeufe, 2);
    EXPECT_DOUBLE_EQ(s.messung.tonSekunden, 3.0 + 4.7);
    EXPECT_EQ(s.messung.verzoegerungFest.size(), 3u);
    EXPECT_EQ(a.live->text().size(), 3u);

    a.live->beenden();
    EXPECT_TRUE(a.protokolliert("Live: beendet. " + s.messung.zusammenfassung()));
    a.einspeisen(Spur::system, 3.0);
    a.live->ticken();
    EXPECT_EQ(a.eingaben().size(), 2u);
}

TEST(LiveTranskriptTest, StillesFensterOhneLaufUndLuecken) {
    Aufbau a;
    a.json(segmente({{0, 1000, "Eins zwei."}, {1200, 2700, "Drei."}}));
    a.bereit();
    a.einspeisen(Spur::mic, 3.0);
    a.live->ticken();
    ASSERT_EQ(a.eingaben().size(), 1u);
    EXPECT_THAT(texte(a.live->stand()), ElementsAre("mic-1 Eins zwei.", "mic-2~ Drei."));

    // A silent track: due for its quiet tail, skipped without a run, its last 0.5 s kept.
    a.einspeisen(Spur::system, 1.5, 0.0f);
    a.live->ticken();
    auto s = a.live->stand();
    EXPECT_EQ(a.eingaben().size(), 1u);
    EXPECT_EQ(s.messung.stillUebersprungen, 1);
    a.einspeisen(Spur::system, 3.0);
    a.live->ticken();
    EXPECT_EQ(a.eingaben().back(), stdinFuer(8000 + 48000));

    // A gap of 1.5 s is filled with zeros and belongs to the window (2 s kept after the cut at
    // 1.0 s, the gap, the new 1.5 s).
    a.json(segmente({{0, 1000, "Vier fünf."}, {4000, 4900, "Sechs sieben."}}));
    a.luecke(Spur::mic, 1.5);
    a.einspeisen(Spur::mic, 1.5);
    a.live->ticken();
    EXPECT_EQ(a.eingaben().back(), stdinFuer(32000 + 24000 + 24000));
    EXPECT_THAT(texte(a.live->stand()), testing::Contains("mic-6~ Sechs sieben."));

    // 2.5 s restart the buffer and commit the provisional line; it shows with the next run.
    a.luecke(Spur::mic, 2.5);
    a.einspeisen(Spur::mic, 0.1);
    a.einspeisen(Spur::system, 3.0);
    a.live->ticken();
    EXPECT_THAT(texte(a.live->stand()), testing::Contains("mic-6 Sechs sieben."));
    a.einspeisen(Spur::mic, 2.9);
    a.live->ticken();
    EXPECT_EQ(a.eingaben().back(), stdinFuer(48000));  // the window starts at the new position
}

TEST(LiveTranskriptTest, BeendenGibtDieWartendeWortlisteFrei) {
    std::promise<void> nie;
    auto haengt = nie.get_future().share();
    std::promise<void> gefragt;
    Aufbau a(fake, [haengt, &gefragt] {
        gefragt.set_value();
        haengt.wait();
        return std::optional<LiveTranskript::Wortliste>();
    }, {}, {}, std::chrono::hours(1));
    a.live->starten();
    gefragt.get_future().wait();
    a.live->beenden();
    EXPECT_TRUE(a.live->warten(std::chrono::milliseconds(20000)));
    a.live.reset();
    nie.set_value();
}

TEST(LiveTranskriptTest, BeendenGibtDenWartendenModellDownloadFrei) {
    std::promise<void> nie;
    auto haengt = nie.get_future().share();
    Aufbau a(
        fake, {}, [haengt](const LiveTranskript::Fortschritt& f) {
            f(10, 100);
            haengt.wait();
        },
        [] { return std::vector<Modell>{Modell{"ggml-live.bin", 100, "", {}, ""}}; });
    a.live->starten();
    for (int i = 0; i < 200 && !(a.live->stand().zustand == LiveZustand{LiveZustand::ModelleLaden{10, 100}}); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(a.live->stand().zustand, (LiveZustand{LiveZustand::ModelleLaden{10, 100}}));
    EXPECT_TRUE(a.protokolliert("Live: lade Modelle [\"ggml-live.bin\"]"));
    a.live->beenden();
    EXPECT_TRUE(a.live->warten(std::chrono::milliseconds(20000)));
    a.live.reset();
    nie.set_value();
}

TEST(LiveTranskriptTest, FehlerUeberstehtAussetzen) {
    Aufbau a("/gibt/es/nicht/whisper-cli");
    a.bereit();
    const LiveZustand fehlt{LiveZustand::Fehler{"whisper-cli fehlt"}};
    EXPECT_EQ(a.live->stand().zustand, fehlt);
    a.live->aussetzen(true);
    EXPECT_TRUE(a.live->stand().zustand.ist<LiveZustand::Ausgesetzt>());
    a.live->aussetzen(false);
    a.live->ticken();
    EXPECT_EQ(a.live->stand().zustand, fehlt);
    a.einspeisen(Spur::mic, 3.0);
    a.live->ticken();
    EXPECT_TRUE(a.eingaben().empty());
    a.live->beenden();
    EXPECT_TRUE(a.protokolliert("Live: beendet. "));
}

TEST(LiveTranskriptTest, ModellDownloadScheitert) {
    Aufbau a(fake, {}, [](const LiveTranskript::Fortschritt&) { throw std::runtime_error("Kein Netz"); },
             [] { return std::vector<Modell>{Modell{"ggml-live.bin", 5, "", {}, ""}, Modell{"vad.bin", 7, "", {}, ""}}; });
    a.bereit();
    EXPECT_EQ(a.live->stand().zustand, (LiveZustand{LiveZustand::Fehler{"Kein Netz"}}));
    EXPECT_TRUE(a.protokolliert("Live: lade Modelle [\"ggml-live.bin\", \"vad.bin\"]"));
    EXPECT_TRUE(a.protokolliert("Live: Modelle: Kein Netz"));
}

}  // namespace
}  // namespace quendira

namespace quendira {
namespace {

// Waits until the fake has read the WAV of run n (it logs before it hangs).
void bisLaufHaengt(const Aufbau& a, std::size_t n) {
    for (int i = 0; i < 2000 && a.eingaben().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(a.eingaben().size(), n);
}

TEST(LiveTranskriptTest, AussetzenWaehrendEinesLaufsUndWeiter) {
    Aufbau a;
    a.json(segmente({{0, 1000, "Hallo zusammen."}}));
    a.bereit();
    a.einspeisen(Spur::mic, 3.0);
    ::setenv("FAKE_WHISPER_HAENGEN", "1", 1);
    auto tick = std::async(std::launch::async, [&] { a.live->ticken(); });
    bisLaufHaengt(a, 1);
    a.live->aussetzen(true);
    tick.get();
    EXPECT_TRUE(a.live->stand().zustand.ist<LiveZustand::Ausgesetzt>());
    EXPECT_TRUE(a.live->stand().zeilen.empty());
    EXPECT_FALSE(a.protokolliert("Live: mic: "));

    ::unsetenv("FAKE_WHISPER_HAENGEN");
    a.live->aussetzen(false);
    EXPECT_TRUE(a.live->stand().zustand.ist<LiveZustand::Startet>());
    a.live->ticken();
    EXPECT_TRUE(a.live->stand().zustand.ist<LiveZustand::Laeuft>());
    // The same audio again, in a new runner.
    EXPECT_THAT(a.eingaben(), ElementsAre(stdinFuer(48000), stdinFuer(48000)));
    EXPECT_THAT(texte(a.live->stand()), ElementsAre("mic-1 Hallo zusammen."));
}

TEST(LiveTranskriptTest, BeendenWaehrendEinesLaufsVerwirftDasErgebnis) {
    Aufbau a;
    a.json(segmente({{0, 1000, "Hallo zusammen."}}));
    a.bereit();
    a.einspeisen(Spur::system, 3.0);
    ::setenv("FAKE_WHISPER_HAENGEN", "1", 1);
    auto tick = std::async(std::launch::async, [&] { a.live->ticken(); });
    bisLaufHaengt(a, 1);
    a.live->beenden();
    tick.get();
    EXPECT_TRUE(a.live->stand().zeilen.empty());
    EXPECT_EQ(a.live->stand().messung.laeufe, 0);
    EXPECT_TRUE(a.protokolliert("Live: beendet. "));
}

}  // namespace
}  // namespace quendira

namespace quendira {
namespace {

// A long gap during a run restarts the track and commits its lines; the run's result, about
// audio that is gone, would show them a second time and is dropped.
TEST(LiveTranskriptTest, NeuanfangWaehrendEinesLaufsVerwirftDessenErgebnis) {
    Testordner tor;
    const auto skript = tor.schreibe("whisper-cli", "#!/bin/sh\ntouch \"$TOR/begonnen\"\nwhile [ ! -e \"$TOR/auf\" ]; do sleep 0.01; done\nexec " +
                                                        fake.string() + " \"$@\"\n");
    ::chmod(skript.c_str(), 0755);
    ::setenv("TOR", tor.pfad().c_str(), 1);
    Aufbau a(skript);
    a.json(segmente({{0, 1000, "Hallo zusammen."}, {2500, 2900, "Und"}}));
    a.bereit();
    a.einspeisen(Spur::system, 3.0);
    auto tick = std::async(std::launch::async, [&] { a.live->ticken(); });
    for (int i = 0; i < 2000 && !fs::exists(tor / "begonnen"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    a.luecke(Spur::system, 2.5);
    a.einspeisen(Spur::system, 0.1);
    tor.schreibe("auf", "");
    tick.get();
    auto s = a.live->stand();
    EXPECT_TRUE(s.zeilen.empty());
    EXPECT_EQ(s.messung.laeufe, 0);
    a.einspeisen(Spur::system, 2.9);
    a.live->ticken();
    EXPECT_EQ(a.eingaben().back(), stdinFuer(48000));
    EXPECT_THAT(texte(a.live->stand()), ElementsAre("system-1 Hallo zusammen.", "system-2~ Und"));
}

}  // namespace
}  // namespace quendira

namespace quendira {
namespace {

TEST(LiveTranskriptTest, PromptMessungNachDemAussetzenWiederholt) {
    Aufbau a(fake, [] { return std::optional<LiveTranskript::Wortliste>({{"Quendira", "Budget"}, "en"}); });
    a.json(segmente({{0, 1000, "Hallo zusammen."}}));
    ::setenv("FAKE_WHISPER_HAENGEN", "1", 1);
    a.live->starten();
    bisLaufHaengt(a, 1);  // the counting run of the prompt
    a.live->aussetzen(true);
    ASSERT_TRUE(a.live->warten());
    EXPECT_FALSE(a.live->stand().mitWortliste);
    ::unsetenv("FAKE_WHISPER_HAENGEN");
    a.live->aussetzen(false);
    a.live->ticken();
    EXPECT_TRUE(a.live->stand().mitWortliste);
    EXPECT_TRUE(a.protokolliert("Live: Wortliste 2 Einträge, Prompt 1 Tokens, Sprache en"));
}

}  // namespace
}  // namespace quendira
