/*
 * Runs tones through the AAC encoder, packs the packets into an M4A held in memory, and checks
 * that reading and decoding it give back the same packets, frame count and sound. The data takes
 * one path: AacKodierer yields packets, cookie and priming, M4a::zusammensetzen joins them with
 * the number of valid frames, and M4a::lesen and M4a::dekodieren take the result apart. An encoder
 * has to be drained once after its last buffer before its packets are complete. Some tests also
 * ask ffprobe, which must be installed, and the rest cover empty, contradictory and damaged files.
 */
#include "kit/erfassung/M4a.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "gemeinsam/Mitschrift.h"
#include "gemeinsam/Testordner.h"
#include "gemeinsam/Tonhilfe.h"
#include "kit/erfassung/AacKodierer.h"
#include "kit/erfassung/Ersatzstueck.h"
#include "kit/erfassung/RekorderFehler.h"
#include "kit/erfassung/Spur.h"

using namespace quendira;
namespace fs = std::filesystem;

namespace {

// All that M4a::zusammensetzen needs except the count of valid frames, which packets cannot tell
// because they come in whole blocks of 1024.
struct Kodiert {
    std::uint32_t kanaele;
    std::vector<std::uint8_t> cookie;
    std::int64_t vorlauf;
    std::vector<Paket> pakete;
};

// Encodes `frames` of a tone in buffers of `stueck` frames, then drains.
Kodiert kodieren(std::uint32_t kanaele, std::uint32_t frames, double hz, std::uint32_t stueck = 4800) {
    AacKodierer k(spurFormat(kanaele));
    // Cookie and priming are taken before any audio goes in, so the encoder must know both from
    // construction on.
    Kodiert e{k.kanaele(), k.cookie(), k.vorlauf(), {}};
    // The last buffer is cut to what is left: 100000 frames make 20 buffers of 4800 and one of
    // 4000. As 4800 is no multiple of 1024, the encoder also has to carry a remainder from one
    // call to the next.
    for (std::uint32_t ab = 0; ab < frames; ab += stueck) {
        auto ton = testton::sinus(kanaele, std::min(stueck, frames - ab), hz, ab);
        for (auto& p : k.ziehen(&ton, false)) e.pakete.push_back(std::move(p));
    }
    for (auto& p : k.ziehen(nullptr, true)) e.pakete.push_back(std::move(p));
    return e;
}

}  // namespace

TEST(Spur, TextUndKanaele) {
    EXPECT_EQ(spurAus("system"), Spur::system);
    EXPECT_EQ(spurAus("mic"), Spur::mic);
    // Matching is exact, including case; unknown or empty text gives nullopt rather than a default
    // track.
    EXPECT_EQ(spurAus("Mic"), std::nullopt);
    EXPECT_EQ(spurAus(""), std::nullopt);
    EXPECT_EQ(text(Spur::system), "system");
    EXPECT_EQ(kanaele(Spur::system), 2u);
    EXPECT_EQ(kanaele(Spur::mic), 1u);
    EXPECT_EQ(alleSpuren[0], Spur::system);
    EXPECT_STREQ(RekorderFehler("Tap-Format", -1).what(), "Tap-Format fehlgeschlagen (-1)");
}

TEST(AacKodierer, BitrateKanaeleUndVorlauf) {
    AacKodierer stereo(spurFormat(2)), mono(spurFormat(1));
    EXPECT_EQ(stereo.bitrate(), 128000);
    EXPECT_EQ(mono.bitrate(), 64000);
    EXPECT_EQ(stereo.ausgabeRate(), 48000);
    EXPECT_EQ(mono.kanaele(), 1u);
    EXPECT_EQ(stereo.vorlauf(), 1024);
    ASSERT_GE(stereo.cookie().size(), 2u);  // AudioSpecificConfig of AAC LC: object type 2
    // The top five bits of the first byte hold the object type, so the shift drops the three bits
    // below it.
    EXPECT_EQ(stereo.cookie()[0] >> 3, 2);
    EXPECT_THROW(AacKodierer(TonFormat{44100.0, 2, false}), RekorderFehler);
}

TEST(M4a, Pakettabelle) {
    struct Fall {
        std::size_t n;
        std::int64_t vorlauf, gueltig;
        // Expected valid frames, priming and remainder, which always add up to n * 1024. Priming
        // is served first, then the valid frames from what is left: one packet with 2112 of
        // priming is used up by it, so none of the 100 valid frames remain. The full chunk leaves
        // 1441792 - 1024 - 1440000 = 768.
        M4a::Pakettabelle soll;
    } faelle[] = {
        {0, 1024, 0, {0, 0, 0}},  // empty: all zero
        {0, 1024, 500, {0, 0, 0}},
        {1, 2112, 100, {0, 1024, 0}},                     // fewer packets than the priming
        {10, 1024, 100000, {10 * 1024 - 1024, 1024, 0}},  // valid larger than the packets hold
        {10, 1024, 0, {0, 1024, 10 * 1024 - 1024}},       // valid 0 with packets
        {1408, 1024, 1440000, {1440000, 1024, 1408 * 1024 - 1024 - 1440000}},  // a full chunk
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(M4a::tabelle(f.n, f.vorlauf, f.gueltig), f.soll) << f.n << "/" << f.gueltig;
    }
}

TEST(M4a, SpeicherFuelltLueckenUndKuerzt) {
    M4a::Speicher s;
    const std::uint8_t b[] = {1, 2};
    // Writing past the end is allowed and fills the gap with zeros.
    s.schreibe(4, b);
    EXPECT_EQ(s.d, (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 2}));
    s.setzeGroesse(3);
    EXPECT_EQ(s.groesse(), 3u);
    std::uint8_t ziel[8];
    // A read that runs past the end returns the shorter count, here 2 of 8 bytes; starting exactly
    // at the end gives 0 and is no error.
    EXPECT_EQ(s.lies(1, ziel), 2u);
    EXPECT_EQ(s.lies(3, ziel), 0u);
}

TEST(M4a, ExakteFramezahlUndTonNachDekodieren) {
    const test::Testordner tmp;
    struct Fall {
        std::uint32_t kanaele, frames;
        double hz;
    } faelle[] = {{2, 100000, 1000.0}, {1, 48000 * 3 + 17, 440.0}, {1, 700, 3000.0}};
    for (const auto& f : faelle) {
        auto e = kodieren(f.kanaele, f.frames, f.hz);
        // Frames rounded up to whole packets, plus one for the 1024 frames of priming: 100000
        // frames give 98 + 1, and 700 give 1 + 1.
        EXPECT_EQ(e.pakete.size(), (f.frames + 1023) / 1024 + 1);
        auto m4a = M4a::zusammensetzen(e.kanaele, e.cookie, e.pakete, f.frames, e.vorlauf);

        auto inhalt = M4a::lesen(m4a);
        EXPECT_EQ(inhalt.kanaele, f.kanaele);
        EXPECT_EQ(inhalt.cookie, e.cookie);
        EXPECT_EQ(inhalt.pakete, e.pakete);
        EXPECT_EQ(inhalt.vorlauf, e.vorlauf);
        EXPECT_EQ(inhalt.gueltig, f.frames);

        auto ton = M4a::dekodieren(m4a);
        // These two must stop the test on failure, since the pointers below are computed from the
        // frame and channel counts.
        ASSERT_EQ(ton.frames(), f.frames);
        ASSERT_EQ(ton.format().kanaele, f.kanaele);
        // The tone is there, in the middle and at the very end, and not at other frequencies.
        const std::size_t n = std::min<std::size_t>(ton.frames(), 4800);
        // The middle is taken from the last channel and the end from the first, so a stereo file
        // has both looked at. With only 700 frames both windows are the whole recording.
        const float* mitte = ton.kanal(f.kanaele - 1) + (ton.frames() - n) / 2;
        // The comparison frequency stays clear of the tone: 1600 Hz for 1000, 760 for 440, 4600
        // for 3000.
        EXPECT_GT(testton::leistung(mitte, n, f.hz), 100 * testton::leistung(mitte, n, f.hz * 1.5 + 100));
        const float* ende = ton.kanal(0) + ton.frames() - n;
        EXPECT_GT(testton::leistung(ende, n, f.hz), 100 * testton::leistung(ende, n, f.hz * 1.5 + 100));

        const auto datei = tmp / "ton.m4a";
        testton::schreibeDatei(datei, m4a);
        const auto probe = testton::ausfuehren("ffprobe -v error -show_streams -of flat " + datei.string());
        EXPECT_NE(probe.find("codec_name=\"aac\""), std::string::npos) << probe;
        EXPECT_NE(probe.find("profile=\"LC\""), std::string::npos) << probe;
        EXPECT_NE(probe.find("sample_rate=\"48000\""), std::string::npos) << probe;
        // In flat output ffprobe quotes strings but not integers, hence no quotation marks here.
        EXPECT_NE(probe.find("channels=" + std::to_string(f.kanaele)), std::string::npos) << probe;
    }
}

TEST(M4a, ZeitlicheLageBleibtErhalten) {
    // A click at a known frame must decode at that frame: priming is dropped exactly.
    AacKodierer k(spurFormat(1));
    const std::uint32_t frames = 48000, klick = 20000;
    TonPuffer ton(spurFormat(1), frames);
    for (std::uint32_t i = 0; i < 32; ++i) ton.kanal(0)[klick + i] = 0.9f;
    auto pakete = k.ziehen(&ton, false);
    for (auto& p : k.ziehen(nullptr, true)) pakete.push_back(std::move(p));
    auto aus = M4a::dekodieren(M4a::zusammensetzen(1, k.cookie(), pakete, frames, k.vorlauf()));
    ASSERT_EQ(aus.frames(), frames);
    std::uint32_t spitze = 0;
    for (std::uint32_t i = 0; i < frames; ++i)
        if (std::abs(aus.kanal(0)[i]) > std::abs(aus.kanal(0)[spitze])) spitze = i;
    // The click covers 32 frames, so its centre is 20016 and the peak may lie between 19992 and
    // 20040. Priming left in would move it by 1024 frames, far outside that.
    EXPECT_NEAR(double(spitze), klick + 16, 24);
}

// A stand-in for a lost chunk is silence of exactly its length in its track's format, and the
// same length gives the same bytes: sent once more after a crash it is the same chunk.
TEST(M4a, ErsatzstueckIstStilleUndImmerDasselbe) {
    // One full chunk, and one length that does not even fill a single packet.
    for (const auto& [spur, frames] :
         {std::pair{Spur::system, std::int64_t{1440000}}, std::pair{Spur::mic, std::int64_t{1000}}}) {
        const Daten stueck = ersatzStueck(spur, frames);
        EXPECT_EQ(ersatzStueck(spur, frames), stueck);
        const TonPuffer ton = M4a::dekodieren(stueck);
        EXPECT_EQ(ton.format().kanaele, kanaele(spur));
        EXPECT_EQ(ton.frames(), frames);
        for (std::uint32_t k = 0; k < ton.format().kanaele; ++k) {
            const float* s = ton.kanal(k);
            // Compared with exact zero: even faint coding noise would fail.
            EXPECT_TRUE(std::all_of(s, s + ton.frames(), [](float x) { return x == 0.0f; }));
        }
    }
}

TEST(M4a, OhnePaketeGueltigMitCookie) {
    AacKodierer k(spurFormat(2));
    // Draining an encoder that never got audio yields nothing, not even a packet of priming.
    auto leer = k.ziehen(nullptr, true);
    EXPECT_TRUE(leer.empty());
    auto m4a = M4a::zusammensetzen(2, k.cookie(), {}, 0, k.vorlauf());
    auto inhalt = M4a::lesen(m4a);
    EXPECT_EQ(inhalt.cookie, k.cookie());
    EXPECT_TRUE(inhalt.pakete.empty());
    EXPECT_EQ(inhalt.gueltig, 0);
    // The encoder's 1024 went in, but without packets there is nothing to skip, so 0 is stored, as
    // in the empty rows of the Pakettabelle test.
    EXPECT_EQ(inhalt.vorlauf, 0);
    EXPECT_EQ(M4a::dekodieren(m4a).frames(), 0u);

    const test::Testordner tmp;
    testton::schreibeDatei(tmp / "leer.m4a", m4a);
    // Error messages go to stderr, so it is merged into the output; otherwise the search for them
    // below could never find one.
    const auto probe = testton::ausfuehren("ffprobe -v error -show_streams -of flat " +
                                           (tmp / "leer.m4a").string() + " 2>&1");
    EXPECT_NE(probe.find("codec_name=\"aac\""), std::string::npos) << probe;
    EXPECT_EQ(probe.find("rror"), std::string::npos) << probe;
}

TEST(M4a, KaputteDateienScheiternMitKlaremFehler) {
    auto e = kodieren(1, 5000, 440.0);
    auto m4a = M4a::zusammensetzen(1, e.cookie, e.pakete, 5000, e.vorlauf);
    // The boxes sit at the end of the file, so losing 40 bytes damages them and not the audio.
    std::vector<std::uint8_t> abgeschnitten(m4a.begin(), m4a.begin() + std::ptrdiff_t(m4a.size() - 40));
    std::vector<std::uint8_t> muell(100, 0xff), leer;
    for (const auto* d : {&abgeschnitten, &muell, &leer}) {
        EXPECT_THROW(M4a::lesen(*d), M4a::M4aFehler);
    }
    // Negative priming is refused while writing, before any file exists.
    EXPECT_THROW(M4a::zusammensetzen(1, e.cookie, e.pakete, 5000, -5), RekorderFehler);
}

TEST(M4a, KanalzahlKommtAusDemCookie) {
    // Most writers put 2 channels into the sample description whatever the stream holds; the
    // AudioSpecificConfig is what the decoder goes by. A mono recording written that way must read.
    const auto mono = kodieren(1, 20000, 440.0);
    const auto m4a = M4a::zusammensetzen(2, mono.cookie, mono.pakete, 20000, mono.vorlauf);
    EXPECT_EQ(M4a::lesen(m4a).kanaele, 1u);
    const TonPuffer ton = M4a::dekodieren(m4a);
    ASSERT_EQ(ton.format().kanaele, 1u);
    ASSERT_EQ(ton.frames(), 20000u);
    const float* mitte = ton.kanal(0) + 8000;
    EXPECT_GT(testton::leistung(mitte, 4800, 440.0), 100 * testton::leistung(mitte, 4800, 760.0));

    struct Fall {
        const char* name;
        // The channel count handed to the writer. In the first four rows it contradicts the
        // expected count, so only the cookie can supply the answer; in the last three the cookie
        // names no count and this one is the fallback.
        std::uint32_t stsd;
        std::vector<std::uint8_t> cookie;
        std::uint32_t kanaele;
    } faelle[] = {
        {"Stereo, als 1 beschrieben", 1, {0x11, 0x90}, 2},
        {"Objekttyp über 31", 2, {0xf8, 0x06, 0x20}, 1},
        {"Abtastrate ausgeschrieben", 1, {0x17, 0x80, 0x5d, 0xc0, 0x10}, 2},
        {"HE-AAC", 2, {0x29, 0x89, 0x88}, 1},
        {"Kanäle im Programmblock", 2, {0x11, 0x80}, 2},
        {"Cookie zu kurz", 2, {0x11}, 2},
        {"ohne Cookie", 1, {}, 1},
    };
    // The channel count is settled without packets, so none of these cookies has to suit a
    // decoder.
    for (const auto& f : faelle)
        EXPECT_EQ(M4a::lesen(M4a::zusammensetzen(f.stsd, f.cookie, {}, 0, 0)).kanaele, f.kanaele) << f.name;
}

TEST(AacKodierer, FalschesPufferformatWirdGemeldet) {
    test::Mitschrift mitschrift;
    AacKodierer k(spurFormat(2));
    auto mono = testton::sinus(1, 2048, 440);
    // A buffer with the wrong channel count does not throw: the call returns no packets and leaves
    // one line in the log.
    EXPECT_TRUE(k.ziehen(&mono, false).empty());
    ASSERT_EQ(mitschrift.zeilen().size(), 1u);
    // rfind from position 0 tests for a prefix, which leaves the reason after the colon open.
    EXPECT_EQ(mitschrift.zeilen()[0].rfind("AAC-Kodierung fehlgeschlagen: ", 0), 0u);
}

TEST(M4a, ZufaelligVeraenderteDateienScheiternSauber) {
    // Every single damaged byte either still reads or fails with M4aFehler; nothing reads outside.
    auto e = kodieren(1, 3000, 440.0);
    const auto m4a = M4a::zusammensetzen(1, e.cookie, e.pakete, 3000, e.vorlauf);
    const std::size_t moov = m4a.size() - 600;  // the boxes sit at the end, after the packets
    for (std::size_t i = moov; i < m4a.size(); ++i) {
        // All bits clear, all bits set, and only the top bit flipped, which makes a small size or
        // count huge or negative.
        for (std::uint8_t wert : {std::uint8_t(0x00), std::uint8_t(0xff), std::uint8_t(m4a[i] ^ 0x80)}) {
            // A fresh copy each time, so that damage never adds up and a failure belongs to one
            // byte.
            auto kaputt = m4a;
            kaputt[i] = wert;
            SCOPED_TRACE("Byte " + std::to_string(i) + " = " + std::to_string(wert));
            M4a::Inhalt inhalt;
            try {
                inhalt = M4a::lesen(kaputt);
            } catch (const M4a::M4aFehler&) {
                continue;
            } catch (const std::exception& f) {
                // Anything else, such as bad_alloc from a damaged count used as a size, means a
                // value was used before it was checked.
                ADD_FAILURE() << "kein M4aFehler: " << f.what();
                continue;
            }
            // What still reads holds only bytes of the file: every packet is a piece of it, and
            // all of them together are no more than the file.
            std::size_t summe = 0;
            for (const auto& paket : inhalt.pakete) {
                summe += paket.size();
                EXPECT_NE(std::search(kaputt.begin(), kaputt.end(), paket.begin(), paket.end()),
                          kaputt.end());
            }
            // The search alone would accept many packets that all point at the same bytes; the sum
            // rules out such a table blowing up memory.
            EXPECT_LE(summe, kaputt.size());
            EXPECT_LE(inhalt.cookie.size(), kaputt.size());
            // A flipped top bit can turn a stored length negative; it must be rejected or limited
            // before it gets here.
            EXPECT_GE(inhalt.vorlauf, 0);
            EXPECT_GE(inhalt.gueltig, 0);
        }
    }
}
