/*
 * Checks the conversion of incoming sound to a track's format. One test feeds a continuous 44.1
 * kHz tone in buffers through a single converter and measures length and purity of the joined
 * output, which shows errors at the buffer borders. The other covers equal formats and a source
 * rate of zero, which cannot be converted.
 */
#include "kit/erfassung/Anpasser.h"

#include <gtest/gtest.h>

#include "gemeinsam/Mitschrift.h"
#include "gemeinsam/Tonhilfe.h"

using namespace quendira;

namespace {

// Interleaved stereo tone at 44.1 kHz, as a sound server might deliver it.
TonPuffer verschraenkt(std::uint32_t frames, std::int64_t ab, double hz) {
    std::vector<float> d(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i)
        d[2 * i] = d[2 * i + 1] = 0.5f * float(std::sin(2 * M_PI * hz * double(ab + i) / 44100.0));
    return TonPuffer::ausVerschraenkt(TonFormat{44100.0, 2, true}, d.data(), frames);
}

}  // namespace

TEST(Anpasser, VerschraenktesStereo44100WirdMono48000) {
    test::Mitschrift mitschrift;
    Anpasser a(TonFormat{44100.0, 2, true}, spurFormat(1));
    ASSERT_EQ(mitschrift.zeilen(),
              std::vector<std::string>{"Wandlung 44100 Hz 2 Kanäle verschränkt nach 48000 Hz 1 Kanäle"});

    std::vector<float> mono;
    std::int64_t ein = 0;
    for (int i = 0; i < 50; ++i) {
        // `ein` is the running start frame, so the sine continues in phase from buffer to buffer;
        // restarting it at 0 could add clicks of the test's own making.
        auto aus = a.wandle(verschraenkt(4410, ein, 1000.0));
        ein += 4410;
        ASSERT_TRUE(aus);
        EXPECT_EQ(aus->format(), spurFormat(1));
        // 4410 frames at 44100 Hz last 0.1 s, which is 4800 frames at 48000 Hz. The converter may
        // hold some back, hence the tolerance.
        EXPECT_NEAR(double(aus->frames()), 4800.0, 64.0);
        mono.insert(mono.end(), aus->kanal(0), aus->kanal(0) + aus->frames());
    }
    // The converter keeps its state: the total follows the rate, and the tone stays clean
    // across buffer borders.
    EXPECT_NEAR(double(mono.size()), double(ein) * 48000.0 / 44100.0, 64.0);
    // 9600 frames are about two output buffers, so the measured stretch spans buffer borders.
    const float* mitte = mono.data() + mono.size() / 2;
    EXPECT_GT(testton::leistung(mitte, 9600, 1000.0), 1000 * testton::leistung(mitte, 9600, 1700.0));
    EXPECT_EQ(mitschrift.zeilen().size(), 1u);
}

TEST(Anpasser, GleichesFormatGehtDurchUndUnmoeglichesWirdVerworfen) {
    test::Mitschrift mitschrift;
    Anpasser gleich(spurFormat(2), spurFormat(2));
    auto ton = testton::sinus(2, 4800, 440);
    auto aus = gleich.wandle(ton);
    ASSERT_TRUE(aus);
    EXPECT_EQ(aus->frames(), 4800u);
    EXPECT_EQ(aus->kanal(1)[100], ton.kanal(1)[100]);
    EXPECT_TRUE(mitschrift.zeilen().empty());

    Anpasser unmoeglich(TonFormat{0.0, 2, true}, spurFormat(2));
    EXPECT_TRUE(unmoeglich.fehler());
    EXPECT_FALSE(unmoeglich.wandle(TonPuffer(TonFormat{0.0, 2, true}, 480)));
    EXPECT_TRUE(mitschrift.zeilen().empty());  // the intake reports it once per source format
}
