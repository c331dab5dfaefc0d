// Getting the live engine ready: the model download and its failure, a missing whisper-cli, the
// word list and its prompt, and an end or a suspension while one of them is still waited for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gemeinsam/Warten.h"
#include "kit/geraet/LiveAufbau.h"

namespace quendira {
namespace {

using test::Aufbau;
using test::bisLaufHaengt;
using test::fake;
using test::segmente;

bool enthaelt(const std::vector<std::string>& argumente, const std::vector<std::string>& folge) {
    return std::search(argumente.begin(), argumente.end(), folge.begin(), folge.end()) != argumente.end();
}

TEST(LiveTranskriptTest, BeendenGibtDieWartendeWortlisteFrei) {
    std::promise<void> nie;
    auto haengt = nie.get_future().share();
    std::promise<void> gefragt;
    Aufbau a(
        fake,
        [haengt, &gefragt] {
            gefragt.set_value();
            haengt.wait();
            return std::optional<LiveTranskript::Wortliste>();
        },
        {}, {}, std::chrono::hours(1));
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
        fake, {},
        [haengt](const LiveTranskript::Fortschritt& f) {
            f(10, 100);
            haengt.wait();
        },
        [] {
            return std::vector<Modell>{Modell{"ggml-live.bin", 100, "", {}, ""}};
        });
    a.live->starten();
    test::bisWahr(
        [&] {
            return a.live->stand().zustand == LiveZustand{LiveZustand::ModelleLaden{10, 100}};
        },
        std::chrono::seconds(2), std::chrono::milliseconds(10));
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

// A download that throws ends in the error state with its text; one that throws something that
// is no exception is reported all the same, as an unknown error.
TEST(LiveTranskriptTest, ModellDownloadScheitert) {
    struct Fall {
        LiveTranskript::ModelleLaden laden;
        std::string fehler;
    };
    for (const auto& f :
         {Fall{[](const LiveTranskript::Fortschritt&) { throw std::runtime_error("Kein Netz"); },
               "Kein Netz"},
          Fall{[](const LiveTranskript::Fortschritt&) { throw 42; }, "Unbekannter Fehler"}}) {
        SCOPED_TRACE(f.fehler);
        Aufbau a(fake, {}, f.laden, [] {
            return std::vector<Modell>{Modell{"ggml-live.bin", 5, "", {}, ""},
                                       Modell{"vad.bin", 7, "", {}, ""}};
        });
        a.bereit();
        EXPECT_EQ(a.live->stand().zustand, (LiveZustand{LiveZustand::Fehler{f.fehler}}));
        EXPECT_TRUE(a.protokolliert("Live: lade Modelle [\"ggml-live.bin\", \"vad.bin\"]"));
        EXPECT_TRUE(a.protokolliert("Live: Modelle: " + f.fehler));
    }
}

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

// The word list is asked for at the preparation and then by the ticks, more than 5 s after the
// last attempt, twelve times in all; meanwhile recognition runs in German without a prompt.
// An answer that does not come within the time limit counts as none (the job threads that are
// left waiting are only counted, so the test waits for them to have asked).
TEST(LiveTranskriptTest, ZwoelfVersucheFuerDieWortliste) {
    std::promise<void> nie;
    const auto haengt = nie.get_future().share();
    struct Fall {
        const char* name;
        std::chrono::milliseconds frist;
        bool antwortet;  // with nothing, at once; otherwise never
    };
    for (const auto& f : {Fall{"ohne Ergebnis", std::chrono::milliseconds(10000), true},
                          Fall{"keine Antwort in der Frist", std::chrono::milliseconds(20), false}}) {
        SCOPED_TRACE(f.name);
        auto gefragt = std::make_shared<std::atomic<int>>(0);
        Aufbau a(
            fake,
            [gefragt, haengt, antwortet = f.antwortet] {
                ++*gefragt;
                if (!antwortet) haengt.wait();
                return std::optional<LiveTranskript::Wortliste>();
            },
            {}, {}, f.frist);
        auto gefragtSind = [&](int n) {
            test::bisWahr([&] { return f.antwortet || *gefragt >= n; }, std::chrono::seconds(10),
                          std::chrono::milliseconds(5));
            EXPECT_EQ(*gefragt, n);
        };
        a.json(segmente({{0, 1000, "Hallo zusammen."}}));
        a.bereit();
        gefragtSind(1);
        a.uhr = a.uhr + 5.0;
        a.live->ticken();
        gefragtSind(1);  // exactly 5 s later: not yet
        a.uhr = a.uhr + 0.001;
        a.live->ticken();
        gefragtSind(2);
        for (int i = 0; i < 15; ++i) {
            a.uhr = a.uhr + 6.0;
            a.live->ticken();
        }
        gefragtSind(12);
        a.einspeisen(Spur::system, 3);
        a.live->ticken();
        const auto laeufe = a.aufrufe();
        ASSERT_EQ(laeufe.size(), 1u);
        EXPECT_TRUE(enthaelt(laeufe[0].argumente, {"-l", "de"}));
        EXPECT_FALSE(enthaelt(laeufe[0].argumente, {"--prompt"}));
        EXPECT_FALSE(a.live->stand().mitWortliste);
        EXPECT_EQ(a.live->stand().zeilen.size(), 1u);
    }
    nie.set_value();
}

TEST(LiveTranskriptTest, WortlisteBeimDrittenVersuch) {
    std::atomic<int> gefragt{0};
    Aufbau a(fake, [&gefragt] {
        if (++gefragt < 3) return std::optional<LiveTranskript::Wortliste>();
        return std::optional<LiveTranskript::Wortliste>({{"Quendira", "Budget"}, "en"});
    });
    a.json(segmente({{0, 1000, "Hallo zusammen."}}));
    ::setenv("FAKE_WHISPER_TOKENS", "2:7", 1);
    a.bereit();
    a.uhr = a.uhr + 6;
    a.live->ticken();
    EXPECT_FALSE(a.live->stand().mitWortliste);
    const auto vorher = a.live->fassung();
    a.uhr = a.uhr + 6;
    a.live->ticken();
    ::unsetenv("FAKE_WHISPER_TOKENS");
    EXPECT_EQ(gefragt, 3);
    EXPECT_TRUE(a.live->stand().mitWortliste);
    EXPECT_EQ(a.live->fassung(), vorher + 1);
    EXPECT_TRUE(a.protokolliert("Live: Wortliste 2 Einträge, Prompt 7 Tokens, Sprache en"));
    // Settled: no more attempts; the runs carry the prompt, in the list's language.
    a.uhr = a.uhr + 60;
    a.einspeisen(Spur::mic, 3);
    a.live->ticken();
    EXPECT_EQ(gefragt, 3);
    const auto laeufe = a.aufrufe();
    ASSERT_EQ(laeufe.size(), 1u);
    EXPECT_TRUE(enthaelt(laeufe[0].argumente, {"-l", "en"}));
    EXPECT_TRUE(enthaelt(laeufe[0].argumente,
                         {"--prompt", "Quendira, Budget.", "--carry-initial-prompt", "-mc", "8"}));
}

}  // namespace
}  // namespace quendira
