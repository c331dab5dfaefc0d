// The live engine's windows: when a track falls due, which lines are committed or stay
// provisional, where the buffer is cut, suspension and end during a run, echo of the system
// sound. The preparation (models, word list) is in LiveTranskriptVorbereitungTest.cpp.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "gemeinsam/Warten.h"
#include "kit/geraet/LiveAufbau.h"

namespace quendira {
namespace {

using test::Aufbau;
using test::bisLaufHaengt;
using test::fake;
using test::segmente;
using test::stdinFuer;
using test::Testordner;
using test::texte;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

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
    EXPECT_THAT(texte(s),
                ElementsAre("system-1 Hallo zusammen.", "system-3 Hallo zusammen.", "system-4 Wie geht es?"));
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

// A long gap during a run restarts the track and commits its lines; the run's result, about
// audio that is gone, would show them a second time and is dropped.
TEST(LiveTranskriptTest, NeuanfangWaehrendEinesLaufsVerwirftDessenErgebnis) {
    Testordner tor;
    const auto skript = tor.schreibe(
        "whisper-cli",
        "#!/bin/sh\ntouch \"$TOR/begonnen\"\nwhile [ ! -e \"$TOR/auf\" ]; do sleep 0.01; done\nexec " +
            fake.string() + " \"$@\"\n");
    ::chmod(skript.c_str(), 0755);
    ::setenv("TOR", tor.pfad().c_str(), 1);
    Aufbau a(skript);
    a.json(segmente({{0, 1000, "Hallo zusammen."}, {2500, 2900, "Und"}}));
    a.bereit();
    a.einspeisen(Spur::system, 3.0);
    auto tick = std::async(std::launch::async, [&] { a.live->ticken(); });
    test::bisWahr([&] { return fs::exists(tor / "begonnen"); }, std::chrono::seconds(10),
                  std::chrono::milliseconds(5));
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

// When a track falls due: 3 s of new audio, or 1 s with a quiet last 0.7 s and more than 1.2 s
// in the buffer. Quiet means at most -50 dBFS; a 440 Hz tone of amplitude a lies at
// 20 log10(a / sqrt 2), so 0.0025 is about -55 and 0.008 about -45 dBFS.
TEST(LiveTranskriptTest, FaelligNachNeuemTonUndLeisemEnde) {
    struct Stueck {
        std::int64_t frames;
        float amplitude;
    };
    struct Fall {
        const char* name;
        std::vector<Stueck> ton;
        bool faellig;
    };
    const std::vector<Fall> faelle = {
        {"2,5 s laut", {{120000, 0.1f}}, false},
        {"3 s laut", {{144000, 0.1f}}, true},
        {"1,1 s mit stillem Ende, zu wenig im Puffer", {{19200, 0.1f}, {33600, 0}}, false},
        {"genau 1,2 s mit stillem Ende", {{24000, 0.1f}, {33600, 0}}, false},
        {"1,2 s und eine Probe mit stillem Ende", {{24000, 0.1f}, {33600, 0}, {3, 0}}, true},
        {"Ende bei -55 dBFS", {{38400, 0.1f}, {33600, 0.0025f}}, true},
        {"Ende bei -45 dBFS", {{38400, 0.1f}, {33600, 0.008f}}, false},
        {"nur 0,6 s stilles Ende", {{43200, 0.1f}, {28800, 0}}, false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        Aufbau a;
        a.json(segmente({{0, 500, "Ja."}}));
        a.bereit();
        std::int64_t proben = 0;
        for (const auto& s : f.ton) {
            a.speisen(Spur::mic, s.frames, s.amplitude);
            proben += (s.frames + 2) / 3;
        }
        a.live->ticken();
        if (f.faellig) {
            EXPECT_THAT(a.eingaben(), ElementsAre(stdinFuer(proben)));
        } else {
            EXPECT_TRUE(a.eingaben().empty());
        }
    }
}

TEST(LiveTranskriptTest, VonZweiFaelligenSpurenZuerstDieMitMehrNeuemTon) {
    for (const auto& [system, mic, erste] :
         {std::tuple{3.2, 3.5, Spur::mic}, std::tuple{3.5, 3.2, Spur::system}}) {
        SCOPED_TRACE(quendira::text(erste));
        Aufbau a;
        a.json(segmente({{0, 1000, "Hallo zusammen."}}));
        a.bereit();
        a.einspeisen(Spur::system, system);
        a.einspeisen(Spur::mic, mic);
        a.live->ticken();
        const std::int64_t mehr = std::lround(std::max(system, mic) * 16000);
        const std::int64_t weniger = std::lround(std::min(system, mic) * 16000);
        EXPECT_THAT(a.eingaben(), ElementsAre(stdinFuer(mehr)));
        a.live->ticken();
        EXPECT_THAT(a.eingaben(), ElementsAre(stdinFuer(mehr), stdinFuer(weniger)));
        const auto s = a.live->stand();
        ASSERT_EQ(s.zeilen.size(), 2u);
        EXPECT_EQ(s.zeilen[0].spur, erste);
        EXPECT_NE(s.zeilen[1].spur, erste);
    }
}

// Which segments stay provisional and where the buffer is cut; the cut shows in the length of
// the track's next window, after 3 s more.
TEST(LiveTranskriptTest, FesteZeilenUndSchnittpunkte) {
    struct Fall {
        const char* name;
        double sekunden;
        std::string json;
        std::vector<std::string> zeilen;
        std::int64_t naechstesFenster;  // samples
    };
    const std::vector<Fall> faelle = {
        {"25 s Sprache lassen keine vorläufige Zeile",
         25,
         segmente({{0, 12000, "Erster Teil."}, {12000, 25000, "Zweiter Teil."}}),
         {"system-1 Erster Teil.", "system-2 Zweiter Teil."},
         48000},
        {"23,9 s Fenster: die letzte Zeile bleibt vorläufig",
         23.9,
         segmente({{0, 12000, "Erster Teil."}, {12000, 23900, "Zweiter Teil."}}),
         {"system-1 Erster Teil.", "system-2~ Zweiter Teil."},
         190400 + 48000},
        {"24 s Fenster: nie vorläufig",
         24,
         segmente({{0, 12000, "Erster Teil."}, {12000, 24000, "Zweiter Teil."}}),
         {"system-1 Erster Teil.", "system-2 Zweiter Teil."},
         48000},
        {"10 s, die letzte endet 700 ms vor Schluss: fest",
         10,
         segmente({{0, 4000, "Eins."}, {5000, 9300, "Zwei."}}),
         {"system-1 Eins.", "system-2 Zwei."},
         11200 + 48000},
        {"10 s, die letzte endet 699 ms vor Schluss: vorläufig",
         10,
         segmente({{0, 4000, "Eins."}, {5000, 9301, "Zwei."}}),
         {"system-1 Eins.", "system-2~ Zwei."},
         83200 + 48000},
        {"Schnitt am Ende der festen Zeile (7,9 s statt 7,8 s)",
         10,
         segmente({{0, 7900, "Eins."}, {8000, 9500, "Zwei."}}),
         {"system-1 Eins.", "system-2~ Zwei."},
         33600 + 48000},
        {"Schnitt 200 ms vor der vorläufigen Zeile (7,8 s statt 7,5 s)",
         10,
         segmente({{0, 7500, "Eins."}, {8000, 9500, "Zwei."}}),
         {"system-1 Eins.", "system-2~ Zwei."},
         35200 + 48000},
        {"ohne vorläufige Zeile am Ende der letzten",
         10,
         segmente({{0, 4000, "(lacht) Ja, genau."}}),
         {"system-1 (lacht) Ja, genau."},
         96000 + 48000},
        {"9 s ohne Abschnitt: die letzten 2 s bleiben", 9, segmente({}), {}, 32000 + 48000},
        {"8 s ohne Abschnitt: kein Schnitt", 8, segmente({}), {}, 128000 + 48000},
        {"9 s nur mit Anmerkungen",
         9,
         segmente({{0, 3000, "[Musik]"}, {3000, 6000, "(lacht)"}, {6000, 8500, "*Stille*"}}),
         {},
         32000 + 48000},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        Aufbau a;
        a.json(f.json);
        a.bereit();
        a.einspeisen(Spur::system, f.sekunden);
        a.live->ticken();
        ASSERT_THAT(a.eingaben(), ElementsAre(stdinFuer(std::lround(f.sekunden * 16000))));
        EXPECT_EQ(texte(a.live->stand()), f.zeilen);
        a.json(segmente({}));
        a.einspeisen(Spur::system, 3);
        a.live->ticken();
        ASSERT_EQ(a.eingaben().size(), 2u);
        EXPECT_EQ(a.eingaben()[1], stdinFuer(f.naechstesFenster));
    }
}

// While suspended the buffer fills up to 30 s and keeps the newest; the first run after the
// resumption covers those 30 s, placed on the track clock where they were heard.
TEST(LiveTranskriptTest, PufferHaeltHoechstensDreissigSekunden) {
    Aufbau a;
    a.json(segmente({{0, 1000, "Hallo zusammen."}, {1000, 29000, "Lange Rede."}}));
    a.bereit();
    a.live->aussetzen(true);
    a.einspeisen(Spur::mic, 35);
    a.live->ticken();
    EXPECT_TRUE(a.eingaben().empty());
    a.live->aussetzen(false);
    a.uhr = a.uhr + 0.5;
    a.live->ticken();
    EXPECT_THAT(a.eingaben(), ElementsAre(stdinFuer(480000)));
    const auto s = a.live->stand();
    EXPECT_THAT(texte(s), ElementsAre("mic-1 Hallo zusammen.", "mic-2 Lange Rede."));
    EXPECT_EQ(s.zeilen[0].startMs, 5000);
    EXPECT_EQ(s.zeilen[1].endMs, 34000);
    EXPECT_DOUBLE_EQ(s.messung.tonSekunden, 30.0);
    // From the arrival of the audio at the line's end (the last buffer came 0.5 s ago, 29 s and
    // 1 s after the lines' ends) to the moment the line was made.
    EXPECT_THAT(s.messung.verzoegerung, ElementsAre(29.5, 1.5));
    EXPECT_THAT(s.messung.verzoegerungFest, ElementsAre(29.5, 1.5));
}

// A whisper-cli that waits for the file "auf" in its folder before it does its work.
struct Tor {
    Testordner ordner;
    fs::path programm;
    Tor() {
        programm = ordner.schreibe("whisper-cli", "#!/bin/sh\ntouch \"" + (ordner / "begonnen").string() +
                                                      "\"\nwhile [ ! -e \"" + (ordner / "auf").string() +
                                                      "\" ]; do sleep 0.01; done\nexec " + fake.string() +
                                                      " \"$@\"\n");
        ::chmod(programm.c_str(), 0755);
    }
    void begonnen() {
        test::bisWahr([&] { return fs::exists(ordner / "begonnen"); }, std::chrono::seconds(10),
                      std::chrono::milliseconds(5));
        ASSERT_TRUE(fs::exists(ordner / "begonnen"));
    }
    void oeffnen() { ordner.schreibe("auf", ""); }
};

// The 30 s limit moves the buffer's start while a run is going; the cut after the run is
// measured against that start, so the audio that came during the run stays.
TEST(LiveTranskriptTest, SchnittNachDemLaufZaehltVomJetzigenPufferanfang) {
    Tor tor;
    Aufbau a(tor.programm);
    a.json(segmente({{0, 10000, "Zehn Sekunden."}}));
    a.bereit();
    a.einspeisen(Spur::system, 29);
    auto tick = std::async(std::launch::async, [&] { a.live->ticken(); });
    tor.begonnen();
    a.einspeisen(Spur::system, 2);  // 31 s: the oldest second goes
    tor.oeffnen();
    tick.get();
    EXPECT_THAT(texte(a.live->stand()), ElementsAre("system-1 Zehn Sekunden."));
    // Kept: 10 s .. 31 s. The 2 s that came during the run are new; 1 s more makes the track due.
    a.einspeisen(Spur::system, 1);
    a.json(segmente({}));
    a.live->ticken();
    EXPECT_THAT(a.eingaben(), ElementsAre(stdinFuer(464000), stdinFuer(352000)));
}

TEST(LiveTranskriptTest, FehlgeschlagenerLaufWirdProtokolliertUndSeinTonBleibt) {
    const std::string vorne(100, 'x');
    const std::string hinten(500, 'y');
    struct Fall {
        const char* name;
        const char* code;
        bool json;
        std::string fehler;
        std::string zeile;
    };
    const std::vector<Fall> faelle = {
        {"Code 3", "3", true, vorne + hinten, "Live: mic: whisper-cli endete mit 3: " + hinten},
        {"Code 0 ohne Ergebnis", "0", false, "", "Live: mic: whisper-cli endete mit 0: "},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        Aufbau a;
        if (f.json) a.json(segmente({{0, 1000, "Hallo zusammen."}}));
        ::setenv("FAKE_WHISPER_CODE", f.code, 1);
        ::setenv("FAKE_WHISPER_STDERR", a.ordner.schreibe("fehler", f.fehler).c_str(), 1);
        a.bereit();
        a.einspeisen(Spur::mic, 3);
        const auto vorher = a.live->stand();
        a.live->ticken();
        EXPECT_TRUE(a.protokolliert(f.zeile));
        const auto zeilen = a.protokoll.zeilen();
        EXPECT_EQ(std::count(zeilen.begin(), zeilen.end(), f.zeile), 1);
        EXPECT_EQ(a.live->stand(), vorher);
        // Not tried again by itself; the failed window's audio is part of the next one, which
        // falls due after 1 s of new audio with a quiet end.
        ::unsetenv("FAKE_WHISPER_CODE");
        ::unsetenv("FAKE_WHISPER_STDERR");
        a.json(segmente({{0, 1000, "Hallo zusammen."}}));
        a.live->ticken();
        EXPECT_EQ(a.eingaben().size(), 1u);
        a.einspeisen(Spur::mic, 1, 0);
        a.live->ticken();
        EXPECT_THAT(a.eingaben(), ElementsAre(stdinFuer(48000), stdinFuer(64000)));
        EXPECT_THAT(texte(a.live->stand()), ElementsAre("mic-1 Hallo zusammen."));
    }
}

TEST(LiveTranskriptTest, EchoDesSystemtonsImMikrofon) {
    Aufbau a;
    a.json(segmente({{0, 2000, "Guten Morgen zusammen."}}));
    a.bereit();
    a.einspeisen(Spur::system, 3);
    a.live->ticken();
    a.einspeisen(Spur::mic, 3);
    a.live->ticken();
    const auto s = a.live->stand();
    ASSERT_THAT(texte(s), ElementsAre("system-1 Guten Morgen zusammen.", "mic-2 Guten Morgen zusammen."));
    EXPECT_FALSE(s.zeilen[0].echo);
    EXPECT_TRUE(s.zeilen[1].echo);
    const auto frage = a.live->text();
    ASSERT_EQ(frage.size(), 1u);
    EXPECT_EQ(frage[0].id, "system-1");
}

}  // namespace
}  // namespace quendira
