/*
 * Makes input for tests of the on-device work without a microphone, a model or a download. stimme
 * and rauschen are the building blocks that zweiStimmen and stimmenWechsel join into tracks, and
 * m4aStueck encodes such samples into a stored chunk. whisperJson and alleModelleDa stand apart:
 * they supply a transcript and placeholder model files. Samples are mono floats, and everything
 * but rauschen assumes 48 kHz.
 */
#include "gemeinsam/Geraethilfe.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>

#include <nlohmann/json.hpp>

#include "kit/erfassung/AacKodierer.h"
#include "kit/erfassung/M4a.h"
#include "kit/geraet/Modelle.h"

namespace quendira::test {

// Adds the sines of 140 to 840 Hz, each divided by its number. The sum stays below 1 + 1/2 + ... +
// 1/6 = 2.45, so after the factor 0.2 the sound stays within 0.49 and does not clip.
float stimme(double sekunden) {
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * std::numbers::pi * 140 * h * sekunden) / h;
    return static_cast<float>(0.2 * v);
}

std::vector<float> rauschen(double sekunden, double rate, std::uint32_t saat, float staerke) {
    std::mt19937 zufall(saat);
    std::normal_distribution<float> n(0.0f, staerke);
    std::vector<float> p(static_cast<std::size_t>(sekunden * rate));
    for (auto& x : p) x = n(zufall);
    return p;
}

// 24000 samples per second of the total are half of it at 48 kHz: 16 s give 384000 samples of
// voice and as many of noise.
std::vector<float> zweiStimmen(int sekunden) {
    std::vector<float> p(static_cast<std::size_t>(sekunden) * 24000);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = stimme(static_cast<double>(i) / 48000.0);
    const auto zweite = rauschen(sekunden / 2.0, 48000, 3);
    p.insert(p.end(), zweite.begin(), zweite.end());
    return p;
}

std::vector<float> stimmenWechsel(bool system, int nummer) {
    const auto geraeusch = rauschen(30, 48000, static_cast<std::uint32_t>(nummer), system ? 0.1f : 0.01f);
    std::vector<float> p(geraeusch.size());
    std::size_t naechstes = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Time in the whole recording, not in the chunk, so that turns run on across chunk
        // borders: chunk 0 has the voice for 20 s and then noise, chunk 1 noise until second 40
        // and then the voice.
        const double t = nummer * 30.0 + static_cast<double>(i) / 48000.0;
        p[i] = system && static_cast<int>(t / 20) % 2 == 0 ? stimme(t) : geraeusch[naechstes++];
    }
    return p;
}

Daten m4aStueck(const std::vector<float>& proben) {
    AacKodierer k(spurFormat(1));
    std::vector<Paket> pakete;
    const auto frames = static_cast<std::uint32_t>(proben.size());
    // Feeds the encoder 0.1 s at a time, with a shorter last block: 10000 samples go in as 4800,
    // 4800 and 400.
    for (std::uint32_t von = 0; von < frames; von += 4800) {
        const std::uint32_t n = std::min<std::uint32_t>(4800, frames - von);
        TonPuffer p(TonFormat{48000.0, 1, false}, n);
        for (std::uint32_t i = 0; i < n; ++i) p.kanal(0)[i] = proben[von + i];
        for (auto& paket : k.ziehen(&p, false)) pakete.push_back(std::move(paket));
    }
    // Ends the stream, so that packets the encoder still holds come out before the file is put
    // together.
    for (auto& paket : k.ziehen(nullptr, true)) pakete.push_back(std::move(paket));
    return M4a::zusammensetzen(1, k.cookie(), pakete, frames, k.vorlauf());
}

std::string whisperJson(int anzahl) {
    nlohmann::json segmente = nlohmann::json::array();
    for (int s = 0; s < anzahl; ++s) {
        nlohmann::json tokens = nlohmann::json::array();
        // Times are in milliseconds. The first segment has words at 0, 400, ... 3600, ten in all,
        // as one at 4000 would end after the segment.
        for (int t = s * 4000; t + 350 <= (s + 1) * 4000; t += 400) {
            // The last word is the one after which no other fits: 3600 + 750 is over 4000, 3200 +
            // 750 is not. It carries the full stop.
            const bool letztes = t + 750 > (s + 1) * 4000;
            tokens.push_back({{"text", letztes ? " wort." : " wort"},
                              {"offsets", {{"from", t}, {"to", t + 350}}},
                              {"p", 0.9}});
        }
        segmente.push_back({{"offsets", {{"from", s * 4000}, {"to", (s + 1) * 4000}}},
                            {"text", " wort"},
                            {"tokens", tokens}});
    }
    return nlohmann::json{{"transcription", segmente}}.dump();
}

std::filesystem::path alleModelleDa(const Testordner& ordner) {
    const std::filesystem::path modelle = ordner / "modelle";
    std::filesystem::create_directories(modelle);
    ::setenv("QUENDIRA_MODELLE", modelle.c_str(), 1);
    // Changes a copy and installs it at the end. The size must match the single byte written, or
    // the files would contradict the catalogue.
    auto k = Modelle::standardKatalog();
    for (Modell* m : {&k.whisper, &k.vad, &k.campp}) {
        std::ofstream(modelle / m->datei) << "x";
        m->bytes = 1;
    }
    Modelle::setzeKatalog(k);
    return modelle;
}

}  // namespace quendira::test
