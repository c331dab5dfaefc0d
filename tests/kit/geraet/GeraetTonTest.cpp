/*
 * Exercises the path from recorded chunks to the 16 kHz mono track for recognition: decoding and
 * averaging the channels, converting the rate, measuring the loudness, bringing it to a target
 * under a ceiling, and quantising into a WAV. The input is synthetic, so the expected values
 * follow from sine arithmetic, with tolerances where a codec or filter is involved. The switch
 * QUENDIRA_GERAET_ROH lives in the process environment, so the tests whose result depends on it
 * set it themselves.
 */
#include "kit/geraet/GeraetTon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "kit/erfassung/AacKodierer.h"
#include "kit/erfassung/M4a.h"
#include "kit/geraet/LaufFehler.h"

using namespace quendira;

namespace {

// One chunk as the recorder writes it: a tone per channel (0 Hz = silence) at 48 kHz, AAC in our m4a.
Daten stueck(std::vector<double> hz, std::uint32_t frames, float pegel = 0.3f, std::int64_t ab = 0) {
    const auto kanaele = static_cast<std::uint32_t>(hz.size());
    AacKodierer k(spurFormat(kanaele));
    std::vector<Paket> pakete;
    // Feeds the encoder 0.1 s at a time, and the last buffer holds what is left: 47999 frames make
    // nine buffers of 4800 and one of 4799.
    for (std::uint32_t von = 0; von < frames; von += 4800) {
        const std::uint32_t n = std::min<std::uint32_t>(4800, frames - von);
        TonPuffer p(TonFormat{48000.0, kanaele, false}, n);
        // The offset ab shifts the phase, so a chunk made with ab = 48000 continues the sine
        // exactly where the first 48000 frames stopped.
        for (std::uint32_t c = 0; c < kanaele; ++c)
            for (std::uint32_t i = 0; i < n; ++i)
                p.kanal(c)[i] =
                    pegel * float(std::sin(2 * std::numbers::pi * hz[c] * double(ab + von + i) / 48000.0));
        for (auto& paket : k.ziehen(&p, false)) pakete.push_back(std::move(paket));
    }
    // The encoder may still hold frames that do not fill a packet; this last call drains them, and
    // without it the end of the tone would be missing.
    for (auto& paket : k.ziehen(nullptr, true)) pakete.push_back(std::move(paket));
    // The true frame count and the encoder's lead-in are stored with the packets, because whole
    // packets alone cannot express the exact length.
    return M4a::zusammensetzen(kanaele, k.cookie(), pakete, frames, k.vorlauf());
}

std::vector<float> sinus(double hz, double sekunden, double pegel, double rate = 16000) {
    std::vector<float> p(static_cast<std::size_t>(sekunden * rate));
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = float(pegel * std::sin(2 * std::numbers::pi * hz * i / rate));
    return p;
}

float spitze(const std::vector<float>& x) {
    float m = 0;
    for (float v : x) m = std::max(m, std::fabs(v));
    return m;
}

// Root mean square, which is A/√2 for a sine of amplitude A. It divides by n, so n must not be 0.
double effektiv(const float* x, std::size_t n) {
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(n));
}

}  // namespace

TEST(GeraetTon, StueckeDekodierenAufGenaueFrames) {
    // None of these lengths is a multiple of 1024, the usual frame count of an AAC packet, so the
    // padding has to be cut off in each case; 1000 does not even fill one packet.
    for (std::uint32_t frames : {48000u, 1440000u, 1000u, 47999u}) {
        const auto [mono, rate] = GeraetTon::dekodieren(stueck({440}, frames), "Stück 0");
        EXPECT_EQ(rate, 48000.0);
        EXPECT_EQ(mono.size(), frames);
    }
    // Stereo is averaged: a tone on the left and silence on the right is half the tone.
    const auto [links, r1] = GeraetTon::dekodieren(stueck({440, 440}, 48000), "Stück 0");
    const auto [halb, r2] = GeraetTon::dekodieren(stueck({440, 0}, 48000), "Stück 0");
    ASSERT_EQ(halb.size(), 48000u);
    // Leaves out 4800 frames at either end, where the codec's start and stop would blur the ratio.
    EXPECT_NEAR(effektiv(halb.data() + 4800, 38400) / effektiv(links.data() + 4800, 38400), 0.5, 0.02);
}

TEST(GeraetTon, SpurAusMehrerenStueckenOhneNaht) {
    ::setenv("QUENDIRA_GERAET_ROH", "1", 1);
    // Three chunks of one continuous tone, each 1 s at 48 kHz: 3 s at 16 kHz, with no step at the seams.
    std::vector<Daten> stuecke;
    for (int i = 0; i < 3; ++i) stuecke.push_back(stueck({300}, 48000, 0.3f, i * 48000));
    const auto ton = GeraetTon::fuerErkennung(stuecke);
    const auto werte = ton.werte(0, ton.anzahl());
    EXPECT_NEAR(double(werte.size()), 48000.0, 2.0);
    EXPECT_EQ(ton.wav.size(), 44 + 2 * werte.size());
    EXPECT_EQ(ton.dauerMs(), std::int64_t(werte.size()) / 16);
    double groessterSprung = 0;
    // Skips 2000 samples at either end, where the tone itself begins and stops. The seams lie near
    // samples 16000 and 32000, well inside the checked range.
    for (std::size_t i = 2000; i + 2000 < werte.size(); ++i)
        groessterSprung = std::max(groessterSprung, double(std::fabs(werte[i] - werte[i - 1])));
    // A 300 Hz tone of 0.3 moves at most 2π·300/16000·0.3 ≈ 0.035 per sample.
    EXPECT_LT(groessterSprung, 0.05);
    for (std::size_t i = 0; i < werte.size(); ++i) {
        std::int16_t s;
        std::memcpy(&s, ton.wav.data() + 44 + 2 * i, 2);
        // Exact equality is possible because a float holds each 16-bit value and dividing by a
        // power of two loses nothing.
        ASSERT_EQ(werte[i], float(s) / 32768.0f);
    }
    // A slice reads the same values, and ends with the track.
    EXPECT_EQ(ton.werte(1000, 5), std::vector<float>(werte.begin() + 1000, werte.begin() + 1005));
    EXPECT_EQ(ton.werte(werte.size() - 2, 5).size(), 2u);
    EXPECT_TRUE(ton.werte(werte.size() + 7, 5).empty());
}

TEST(GeraetTon, KaputtesStueckWirdBenannt) {
    std::vector<Daten> stuecke = {stueck({440}, 4800), Daten{0, 1, 2, 3, 'f', 't', 'y', 'p'},
                                  stueck({440}, 4800)};
    try {
        GeraetTon::fuerErkennung(stuecke);
        ADD_FAILURE();
    } catch (const GeraetTonFehler& f) {
        EXPECT_EQ(f.fall(), GeraetTonFehler::Fall::lesen);
        // Chunks are counted from 0, so the second one is reported as 1.
        EXPECT_EQ(std::string(f.what()), "Ton nicht lesbar (Stück 1, -1)");
    }
    bool gefragt = false;
    // The same broken chunks now give LaufFehler: a callback that answers true stops the work
    // before the bad chunk is reported.
    EXPECT_THROW(GeraetTon::fuerErkennung(stuecke, [&] { return gefragt = true; }), LaufFehler);
    EXPECT_TRUE(gefragt);

    // No chunks is not an error: the result is a bare 44-byte header with the loudness floor of
    // -70.
    const auto leer = GeraetTon::fuerErkennung({});
    EXPECT_EQ(leer.anzahl(), 0u);
    EXPECT_EQ(leer.lautheitVorher, -70);
    EXPECT_EQ(leer.wav.size(), 44u);
}

TEST(GeraetTon, Wandler) {
    GeraetTon::Wandler gleich(16000);
    const std::vector<float> x = {0.1f, -0.2f, 0.3f};
    // At 16 kHz the samples pass through unchanged, and none are held back even though the input
    // is not marked as finished.
    EXPECT_EQ(gleich.wandeln(x, false), x);

    // Two halves through one converter equal the whole, so chunk seams leave no trace.
    const auto ton = sinus(1000, 2.0, 0.5, 44100);
    GeraetTon::Wandler ganz(44100), geteilt(44100);
    const auto a = ganz.wandeln(ton, true);
    // The flag false leaves the filter's state and tail in the converter for the next call, and
    // true on the second half flushes them. The 88200 samples at 44.1 kHz are 2 s, hence about
    // 32000 at 16 kHz.
    auto b = geteilt.wandeln(std::span(ton).first(44100), false);
    const auto b2 = geteilt.wandeln(std::span(ton).subspan(44100), true);
    b.insert(b.end(), b2.begin(), b2.end());
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NEAR(double(a.size()), 32000.0, 2.0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(a[i], b[i], 1e-6) << i;
    }
    EXPECT_NEAR(effektiv(a.data() + 1000, 30000), 0.5 / std::sqrt(2.0), 0.01);

    try {
        GeraetTon::Wandler kaputt(22050.5);
        ADD_FAILURE();
    } catch (const GeraetTonFehler& f) {
        EXPECT_EQ(std::string(f.what()), "Ton nicht umwandelbar (Wandler 22050.5 Hz)");
    }
    EXPECT_THROW(GeraetTon::Wandler(0), GeraetTonFehler);
}

TEST(GeraetTon, LautheitVonBezugssignalen) {
    // A 1 kHz sine of amplitude A reads 20·log10(A) - 3.01 LUFS.
    EXPECT_NEAR(GeraetTon::lautheit(sinus(1000, 5, 0.1), 16000), -23.01, 0.1);
    EXPECT_NEAR(GeraetTon::lautheit(sinus(1000, 5, 1.0), 16000), -3.01, 0.1);
    // At most 6399 samples, just short of the 6400 that make one 0.4 s measuring block, so there
    // is nothing to measure and the floor is returned.
    EXPECT_EQ(GeraetTon::lautheit(sinus(1000, 6399.0 / 16000, 0.5), 16000), -70);
    EXPECT_EQ(GeraetTon::lautheit(std::vector<float>(32000, 0.0f), 16000), -70);
    // The quiet half falls under the relative gate: the loud half decides.
    auto zwei = sinus(1000, 5, 0.1);
    // This half is 40 dB lower, about -63 LUFS, so it still clears the absolute gate of -70.
    // Without the relative gate it would pull the average down by some 3 dB.
    const auto leise = sinus(1000, 5, 0.001);
    zwei.insert(zwei.end(), leise.begin(), leise.end());
    EXPECT_NEAR(GeraetTon::lautheit(zwei, 16000), -23.01, 0.15);
}

TEST(GeraetTon, AngleichenUndBegrenzen) {
    const double ziel = -20;
    // The ceiling of -1.5 dB as an amplitude: 10^(-1.5/20) ≈ 0.8414.
    const float decke = 0.8414f;
    for (double pegel : {std::pow(10.0, -27.0 / 20), std::pow(10.0, -7.0 / 20)}) {  // -30 and -10 LUFS
        auto x = sinus(1000, 5, pegel);
        const double vorher = GeraetTon::lautheit(x, 16000);
        GeraetTon::angleichen(x, vorher, ziel, -1.5);
        EXPECT_NEAR(GeraetTon::lautheit(x, 16000), ziel, 0.2) << vorher;
        EXPECT_LE(spitze(x), decke);
    }
    // A spike that the gain would push over the ceiling is held at it; the tone around it is not.
    auto spitz = sinus(1000, 5, 0.01);
    // A sine of 0.01 reads about -43 LUFS, so reaching -20 calls for roughly 23 dB, or 14 times;
    // the spike would land near 7.
    spitz[40000] = 0.5f;
    GeraetTon::angleichen(spitz, GeraetTon::lautheit(spitz, 16000), ziel, -1.5);
    EXPECT_LE(spitze(spitz), decke);
    EXPECT_NEAR(spitz[40000], decke, 0.01);
    // Compares one second ending at sample 24000 with one starting at 56000, each a full second
    // away from the spike, to show that the limiter has let go again.
    EXPECT_NEAR(effektiv(spitz.data() + 8000, 16000), effektiv(spitz.data() + 56000, 16000), 1e-3);

    // Silence is never raised.
    auto stumm = sinus(1000, 5, 1e-5);
    // An amplitude of 1e-5 is about -103 LUFS, far under the gate, so the measurement gives the
    // floor and the samples have to stay exactly as they were.
    const auto kopie = stumm;
    GeraetTon::angleichen(stumm, GeraetTon::lautheit(stumm, 16000), ziel, -1.5);
    EXPECT_EQ(stumm, kopie);
}

TEST(GeraetTon, RohSchaltetNurMitEins) {
    const std::vector<Daten> stuecke = {stueck({1000}, 96000, 0.05f)};
    ::setenv("QUENDIRA_GERAET_ROH", "1", 1);
    const auto roh = GeraetTon::fuerErkennung(stuecke);
    ::setenv("QUENDIRA_GERAET_ROH", "true", 1);
    const auto angeglichen = GeraetTon::fuerErkennung(stuecke);
    // The reported loudness is that of the track before levelling, so the switch does not change
    // it. A sine of 0.05 reads about -29 LUFS; only the second run is raised to -20.
    EXPECT_EQ(roh.lautheitVorher, angeglichen.lautheitVorher);
    EXPECT_NEAR(effektiv(roh.werte(0, roh.anzahl()).data() + 8000, 16000), 0.05 / std::sqrt(2.0), 0.003);
    EXPECT_NEAR(GeraetTon::lautheit(angeglichen.werte(0, angeglichen.anzahl()), 16000), -20, 0.3);
}

TEST(GeraetTon, QuantisierungUndWavKopf) {
    // Scaling by 32768 puts 1.0 one step beyond the 16-bit range, so it is clamped to 32767, while
    // -1.0 just fits.
    EXPECT_EQ(GeraetTon::quantisieren(1.0f), 32767);
    EXPECT_EQ(GeraetTon::quantisieren(-1.0f), -32768);
    EXPECT_EQ(GeraetTon::quantisieren(0.5f / 32768), 1);  // halves away from zero
    EXPECT_EQ(GeraetTon::quantisieren(-0.5f / 32768), -1);
    EXPECT_EQ(GeraetTon::quantisieren(0.49f / 32768), 0);
    // C++ leaves the conversion of NaN to an integer undefined, so its result is pinned here to
    // the same value as an overflow upwards.
    EXPECT_EQ(GeraetTon::quantisieren(std::nanf("")), 32767);
    EXPECT_EQ(GeraetTon::quantisieren(INFINITY), 32767);
    EXPECT_EQ(GeraetTon::quantisieren(-INFINITY), -32768);

    const std::vector<std::int16_t> proben = {1, -2, 32767};
    // The sizes follow from the three samples: 6 bytes of data, and 42 for the file of 50 bytes
    // less its first 8.
    const Daten erwartet = {'R', 'I', 'F',  'F',  42, 0, 0, 0,    'W',  'A',  'V', 'E',  'f',
                            'm', 't', ' ',  16,   0,  0, 0, 1,    0,    1,    0,   0x80, 0x3E,
                            0,   0,   0x00, 0x7D, 0,  0, 2, 0,    16,   0,    'd', 'a',  't',
                            'a', 6,   0,    0,    0,  1, 0, 0xFE, 0xFF, 0xFF, 0x7F};
    EXPECT_EQ(GeraetTon::wav(proben), erwartet);
    EXPECT_EQ((ErkennungsTon{GeraetTon::wav(std::vector<std::int16_t>(16000)), -70}.dauerMs()), 1000);
}
