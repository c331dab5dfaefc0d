#pragma once

// The live engine, ticked by hand: synthetic 48 kHz buffers, a converter that keeps every third
// sample (so window lengths are exact), a clock of the test and the fake whisper-cli, whose log
// shows the size of every WAV it was given.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gemeinsam/Mitschrift.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Warten.h"
#include "kit/Protokoll.h"
#include "kit/geraet/LiveTranskript.h"

namespace quendira::test {

namespace fs = std::filesystem;

inline const fs::path fake = fs::path(QUENDIRA_FAKES) / "whisper-cli";

inline std::string segmente(std::initializer_list<std::tuple<int, int, const char*>> liste) {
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
inline std::string stdinFuer(std::int64_t samples) {
    return "stdin=" + std::to_string(44 + 2 * samples) + " RIFF";
}

struct Aufbau {
    Testordner ordner;
    std::atomic<double> uhr{100.0};
    test::Mitschrift protokoll;
    std::shared_ptr<LiveTranskript> live;
    std::int64_t frame[2] = {0, 0};

    explicit Aufbau(fs::path programm = fake, LiveTranskript::WortlisteHolen wortliste = {},
                    LiveTranskript::ModelleLaden laden = {},
                    std::function<std::vector<Modell>()> fehlend = {},
                    std::chrono::milliseconds frist = std::chrono::milliseconds(10000)) {
        ::setenv("FAKE_WHISPER_LOG", (ordner / "log").c_str(), 1);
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
        live = std::make_shared<LiveTranskript>(
            WhisperEinstellung{programm, "/m/ggml-live.bin", "/m/vad.bin", 2}, std::move(wortliste),
            std::move(laden), std::move(teile));
    }
    ~Aufbau() {
        live.reset();
        for (const char* v :
             {"FAKE_WHISPER_JSON", "FAKE_WHISPER_CODE", "FAKE_WHISPER_STDERR", "FAKE_WHISPER_HAENGEN"})
            ::unsetenv(v);
    }

    void json(const std::string& inhalt) {
        ::setenv("FAKE_WHISPER_JSON", ordner.schreibe("json", inhalt).c_str(), 1);
    }

    // `frames` of 48 kHz audio on a track, in 0.1 s buffers (the last one may be shorter; the
    // converter makes ceil(n / 3) samples of n frames), a 440 Hz tone of `amplitude` or silence.
    void speisen(Spur spur, std::int64_t frames, float amplitude = 0.1f) {
        const auto kanaele = spur == Spur::system ? 2u : 1u;
        while (frames > 0) {
            const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(frames, 4800));
            TonPuffer b(spurFormat(kanaele), n);
            for (std::uint32_t k = 0; k < kanaele; ++k)
                for (std::uint32_t i = 0; i < n; ++i)
                    b.kanal(k)[i] =
                        amplitude * std::sin(2 * M_PI * 440 * double(frame[int(spur)] + i) / 48000);
            live->ton(spur, b, frame[int(spur)]);
            frame[int(spur)] += n;
            frames -= n;
        }
    }
    void einspeisen(Spur spur, double sekunden, float amplitude = 0.1f) {
        speisen(spur, std::lround(sekunden * 48000), amplitude);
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
    // The recognition runs the fake saw (counting runs of a prompt left out): arguments and input.
    struct Aufruf {
        std::vector<std::string> argumente;
        std::string eingabe;
    };
    std::vector<Aufruf> aufrufe() const {
        std::vector<Aufruf> alle;
        std::istringstream log(Testordner::lies(ordner / "log"));
        Aufruf a;
        for (std::string zeile; std::getline(log, zeile);) {
            if (zeile == "--") {
                if (std::find(a.argumente.begin(), a.argumente.end(), "-nt") == a.argumente.end())
                    alle.push_back(a);
                a = {};
            } else if (zeile.rfind("stdin=", 0) == 0) {
                a.eingabe = zeile;
            } else {
                a.argumente.push_back(zeile);
            }
        }
        return alle;
    }
    bool protokolliert(const std::string& anfang) {
        Protokoll::leeren(std::chrono::milliseconds(2000));
        return protokoll.anzahl(anfang) > 0;
    }
    void bereit() {
        live->starten();
        ASSERT_TRUE(live->warten());
    }
};

inline std::vector<std::string> texte(const LiveStand& s) {
    std::vector<std::string> aus;
    for (const auto& z : s.zeilen) aus.push_back(z.id + (z.vorlaeufig ? "~" : "") + " " + z.text);
    return aus;
}

// Waits until the fake has read the WAV of run n (it logs before it hangs).
inline void bisLaufHaengt(const Aufbau& a, std::size_t n) {
    bisWahr([&] { return a.eingaben().size() >= n; }, std::chrono::seconds(10), std::chrono::milliseconds(5));
    ASSERT_EQ(a.eingaben().size(), n);
}

}  // namespace quendira::test
