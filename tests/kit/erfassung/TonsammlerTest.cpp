#include "kit/erfassung/Tonsammler.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quendira;

namespace {

struct Stueck {
    std::uint32_t frames;
    double zeit;
};

struct Abgabe {
    std::uint32_t frames;
    double zeit;
    bool operator==(const Abgabe&) const = default;
};

void PrintTo(const Abgabe& a, std::ostream* os) {
    *os << "{" << a.frames << " @ " << a.zeit << "}";
}

// `n` pieces of `frames` each, `abstand` seconds apart, from `ab` on.
std::vector<Stueck> reihe(int n, std::uint32_t frames, double ab, double abstand) {
    std::vector<Stueck> r;
    for (int i = 0; i < n; ++i) r.push_back({frames, ab + abstand * i});
    return r;
}

std::vector<Stueck> und(std::vector<Stueck> a, const std::vector<Stueck>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 100 ms of pieces as they were captured, then the program stands still for a second while
// the server keeps the audio, which arrives all at once when it runs again, then pieces as
// they are captured: the blocks follow each other without a hole or an overlap. The backlog
// ends in a few frames that a ring buffer's end split off, read a moment later.
std::vector<Abgabe> nachDemStillstand() {
    std::vector<Abgabe> r{{4800, 10.095}};
    for (int i = 0; i < 10; ++i) r.push_back({4800, 10.195 + 0.1 * i});
    r.push_back({4800, 11.195});
    r.push_back({240, 11.2});
    return r;
}

// The same stand-still, its second of audio delivered in two bursts: half a second at once, the
// rest (caught up to the present) 0.2 s later.
std::vector<Abgabe> inZweiSchueben() {
    std::vector<Abgabe> r{{4800, 10.095}};
    for (int i = 0; i < 12; ++i) r.push_back({4800, 10.195 + 0.1 * i});
    r.push_back({4800, 11.395});
    return r;
}

}  // namespace

// What reaches the recorder's queue for the ways a sound server delivers: blocks of about
// 100 ms, each with the time at which its last piece was captured, every sample once and in
// order.
TEST(Tonsammler, SammeltZuBloeckenMitDerZeitIhresLetztenStuecks) {
    struct Fall {
        const char* name;
        std::uint32_t kanaele;
        std::vector<Stueck> stuecke;  // then the stream ends
        std::vector<Abgabe> erwartet;
    };
    const std::vector<Fall> faelle = {
        {"5 ms hinter einem Spieler mit 20 ms",
         2,
         reihe(40, 240, 10.0, 0.005),
         {{4800, 10.095}, {4800, 10.195}}},
        {"100 ms wie erbeten gehen durch",
         1,
         reihe(3, 4800, 10.0, 0.1),
         {{4800, 10.0}, {4800, 10.1}, {4800, 10.2}}},
        {"ein großes Stück auf einmal", 1, {{96000, 12.0}}, {{96000, 12.0}}},
        // 44.1 kHz devices deliver 441-frame pieces: a block ends at the first piece past 100 ms.
        {"Stücke, die den Block nicht teilen", 1, reihe(12, 441, 10.0, 0.01), {{4851, 10.10}, {441, 10.11}}},
        // A pause in the deliveries: what came before goes with its own time, so the intake
        // sees the hole where it was.
        {"Pause in den Lieferungen",
         1,
         und(reihe(10, 240, 10.0, 0.005), reihe(20, 240, 11.5, 0.005)),
         {{2400, 10.045}, {4800, 11.595}}},
        {"ein Stück, das nicht mehr zum angefangenen Block passt",
         1,
         {{240, 10.0}, {9400, 10.099}},
         {{240, 10.0}, {9400, 10.099}}},
        // Audio that waited in a queue is timed back from the last piece that came with it.
        {"Rückstand nach einem Stillstand", 1,
         und(und(reihe(20, 240, 10.0, 0.005), und(reihe(200, 240, 11.1, 0.0), {{221, 11.1}, {19, 11.1005}})),
             reihe(20, 240, 11.105, 0.005)),
         nachDemStillstand()},
        // The same backlog in two bursts, the second 0.2 s after the first: the first burst was
        // captured before the second, not at its own arrival.
        {"Rückstand in zwei Schüben", 1,
         und(und(reihe(20, 240, 10.0, 0.005), und(reihe(100, 240, 11.1, 0.0), reihe(140, 240, 11.295, 0.0))),
             reihe(20, 240, 11.3, 0.005)),
         inZweiSchueben()},
        {"100 ms auf einmal, wie PipeWire sie am Ende seines Ringpuffers teilt",
         1,
         {{4781, 10.0}, {19, 10.0}, {4781, 10.1}, {19, 10.1}},
         {{4800, 10.0}, {4800, 10.1}}},
        // A piece that comes sooner than it can have been captured followed the one before.
        {"ein großes Stück gleich nach einem kleinen",
         1,
         {{240, 10.0}, {9600, 10.01}},
         {{240, 9.81}, {9600, 10.01}}},
        {"Rest beim Ende des Stroms", 2, reihe(5, 240, 10.0, 0.005), {{1200, 10.02}}},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        std::vector<Abgabe> abgaben;
        std::vector<float> alles;
        const TonFormat format{48000.0, fall.kanaele, fall.kanaele > 1};
        Tonsammler sammler(format, [&](TonPuffer p, double zeit) {
            EXPECT_EQ(p.format(), format);
            abgaben.push_back({p.frames(), zeit});
            for (const auto& block : p.bloecke()) alles.insert(alles.end(), block.begin(), block.end());
        });
        float naechster = 0.0f;
        for (const Stueck& s : fall.stuecke) {
            std::vector<float> d(std::size_t(s.frames) * fall.kanaele);
            for (float& x : d) x = naechster++;
            sammler.anhaengen(d.data(), s.frames, s.zeit);
        }
        sammler.abgeben();
        ASSERT_EQ(abgaben.size(), fall.erwartet.size()) << ::testing::PrintToString(abgaben);
        for (std::size_t i = 0; i < abgaben.size(); ++i) {
            EXPECT_EQ(abgaben[i].frames, fall.erwartet[i].frames) << i;
            EXPECT_NEAR(abgaben[i].zeit, fall.erwartet[i].zeit, 1e-9) << i;
        }
        ASSERT_EQ(alles.size(), std::size_t(naechster));
        for (std::size_t i = 0; i < alles.size(); ++i) {
            ASSERT_EQ(alles[i], float(i)) << i;
        }
    }
}
