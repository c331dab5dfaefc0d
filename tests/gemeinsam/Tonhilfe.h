#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gemeinsam/Mitschrift.h"
#include "kit/Protokoll.h"
#include "kit/erfassung/TonPuffer.h"

namespace quendira::testton {

// A sine tone at `hz` on every channel, continuing the phase from frame `ab` on.
inline TonPuffer sinus(std::uint32_t kanaele, std::uint32_t frames, double hz, std::int64_t ab = 0,
                       float pegel = 0.5f, double rate = 48000.0) {
    TonPuffer p(TonFormat{rate, kanaele, false}, frames);
    for (std::uint32_t c = 0; c < kanaele; ++c)
        for (std::uint32_t i = 0; i < frames; ++i)
            p.kanal(c)[i] = pegel * float(std::sin(2 * M_PI * hz * double(ab + i) / rate));
    return p;
}

// What a sound server hands over for `sekunden`: interleaved float at 48 kHz in 100 ms buffers,
// a tone on each channel (440 Hz, 660 Hz, ...) with a little noise that `saat` starts.
inline std::vector<TonPuffer> lieferung(std::uint32_t kanaele, int sekunden, std::uint32_t saat) {
    constexpr std::uint32_t pufferFrames = 4800;
    std::vector<TonPuffer> puffer;
    std::uint32_t zufall = saat;
    std::vector<float> d(pufferFrames * kanaele);
    for (std::int64_t ab = 0; ab < std::int64_t(sekunden) * 48000; ab += pufferFrames) {
        for (std::uint32_t i = 0; i < pufferFrames; ++i) {
            zufall = zufall * 1664525u + 1013904223u;
            const float rauschen = float(zufall >> 8) / float(1 << 24) - 0.5f;
            for (std::uint32_t c = 0; c < kanaele; ++c)
                d[i * kanaele + c] =
                    0.3f * float(std::sin(2 * M_PI * (440.0 + 220 * c) * double(ab + i) / 48000.0)) +
                    0.05f * rauschen;
        }
        puffer.push_back(
            TonPuffer::ausVerschraenkt(TonFormat{48000.0, kanaele, true}, d.data(), pufferFrames));
    }
    return puffer;
}

// Power of one frequency in a channel (Goertzel), normalised by length.
inline double leistung(const float* x, std::size_t n, double hz, double rate = 48000.0) {
    const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / double(n * n);
}

inline std::string ausfuehren(const std::string& befehl) {
    std::string aus;
    FILE* f = ::popen(befehl.c_str(), "r");
    if (!f) return aus;
    char puffer[4096];
    while (std::size_t n = std::fread(puffer, 1, sizeof puffer, f)) aus.append(puffer, n);
    ::pclose(f);
    return aus;
}

inline void schreibeDatei(const std::filesystem::path& pfad, const std::vector<std::uint8_t>& d) {
    std::ofstream(pfad, std::ios::binary)
        .write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

using Mitschrift = test::Mitschrift;

}  // namespace quendira::testton
