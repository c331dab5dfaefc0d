#include "kit/erfassung/Tonsammler.h"

#include <gtest/gtest.h>

#include <limits>
#include <variant>
#include <vector>

using namespace quendira;

namespace {

struct Stueck {
    std::uint32_t frames;
};
struct Loch {
    std::uint64_t frames;
};
// The server's account: frame `position` of the stream was captured at `zeit`.
struct Aussage {
    std::uint64_t position;
    double zeit;
};
// From here on pieces are read at `zeit` (before: no arrival known).
struct Ankunft {
    double zeit;
};
using Ereignis = std::variant<Stueck, Loch, Aussage, Ankunft>;

struct Abgabe {
    std::uint32_t frames;
    double zeit;
};

void PrintTo(const Abgabe& a, std::ostream* os) {
    *os << "{" << a.frames << " @ " << a.zeit << "}";
}

std::vector<Ereignis> stuecke(int n, std::uint32_t frames) {
    return std::vector<Ereignis>(std::size_t(n), Stueck{frames});
}

std::vector<Ereignis> und(std::vector<Ereignis> a, const std::vector<Ereignis>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `n` blocks of 4800 frames, the first ending at `ab`.
std::vector<Abgabe> bloecke(int n, double ab) {
    std::vector<Abgabe> r;
    for (int i = 0; i < n; ++i) r.push_back({4800, ab + 0.1 * i});
    return r;
}

std::vector<Abgabe> und(std::vector<Abgabe> a, const std::vector<Abgabe>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// What reaches the recorder's queue for the ways a sound server delivers and accounts for its
// stream: blocks of about 100 ms, each with the time at which its end was captured as the
// server's account says, every sample once and in order. How late a piece arrived plays no part.
TEST(Tonsammler, SammeltZuBloeckenUndNimmtDieZeitAusDerRechnungDesServers) {
    struct Fall {
        const char* name;
        std::uint32_t kanaele;
        std::vector<Ereignis> ereignisse;  // then the stream ends at 99.0
        std::vector<Abgabe> erwartet;
    };
    const Aussage anfang{0, 10.0};  // the stream's first frame was captured at 10.0
    // The same said three times: the stream's start is settled, later statements judged on it.
    const std::vector<Ereignis> angelaufen(3, anfang);
    const std::vector<Fall> faelle = {
        {"5 ms hinter einem Spieler mit 20 ms", 2, und({anfang}, stuecke(40, 240)), bloecke(2, 10.1)},
        {"100 ms wie erbeten gehen durch", 1, und({anfang}, stuecke(3, 4800)), bloecke(3, 10.1)},
        {"ein großes Stück auf einmal", 1, {anfang, Stueck{96000}}, {{96000, 12.0}}},
        // 44.1 kHz devices deliver 441-frame pieces: a block ends at the first piece past 100 ms.
        {"Stücke, die den Block nicht teilen",
         1,
         und({anfang}, stuecke(12, 441)),
         {{4851, 10.0 + 4851 / 48000.0}, {441, 10.0 + 5292 / 48000.0}}},
        {"ein Stück, das nicht mehr zum angefangenen Block passt",
         1,
         {anfang, Stueck{240}, Stueck{9400}},
         {{240, 10.005}, {9400, 10.0 + 9640 / 48000.0}}},
        // Blocks wait for the stream's first account, then go with it.
        {"vor der ersten Aussage", 1, und(stuecke(20, 240), {Aussage{4800, 10.1}}), bloecke(1, 10.1)},
        {"ein Strom, der vor jeder Aussage endet", 1, stuecke(10, 240), {{2400, 99.0}}},
        // A new stream's first account can come late; a piece cannot have been captured after
        // it was read.
        {"erste Aussage später als die Ankunft", 1,
         und(und({Ankunft{10.05}}, stuecke(20, 240)), {Aussage{4800, 10.6}}), bloecke(1, 10.05)},
        // A new stream's first account came late (the server and the program were still busy
        // with its start), the next ones earlier: the earliest of its first three times it from
        // its first frame, so the silence before it (at the start, after a rebuild) is right.
        {"späte erste Aussagen eines neuen Stroms", 1,
         und(und(und({Ankunft{10.6}}, stuecke(20, 240)), und({Aussage{4800, 10.6}}, stuecke(20, 240))),
             und(und({Aussage{9600, 10.35}}, stuecke(20, 240)),
                 und({Aussage{14400, 10.3}}, stuecke(20, 240)))),
         bloecke(4, 10.1)},
        // The program stood still for a second: the server's later accounts agree with the
        // earlier one, the backlog follows on without a hole, however it arrived.
        {"Rückstand nach einem Stillstand", 1,
         und(und(angelaufen, stuecke(60, 240)), und({Aussage{96000, 12.0}}, stuecke(400, 240))),
         bloecke(23, 10.1)},
        // A measurement can come late, never early: a later one within the server's wobble
        // changes nothing, an earlier one holds from its position on.
        {"eine spätere Messung", 1,
         und(und(angelaufen, stuecke(40, 240)), und({Aussage{9600, 10.23}}, stuecke(40, 240))),
         bloecke(4, 10.1)},
        {"eine frühere Messung", 1,
         und(und(angelaufen, stuecke(40, 240)), und({Aussage{9600, 10.17}}, stuecke(40, 240))),
         und(bloecke(2, 10.1), bloecke(2, 10.27))},
        // The server dropped 3 s it could not keep: its accounts from the position where the
        // queue ran full on lie 3 s later. Once two more accounts agree, blocks from there on
        // carry the hole in their time (the earliest of the three); blocks before keep theirs.
        {"vom Server verworfener Ton", 1,
         und(und(angelaufen, stuecke(40, 240)), und(und({Aussage{14400, 13.3}}, stuecke(40, 240)),
                                                    und(und({Aussage{24000, 13.52}}, stuecke(40, 240)),
                                                        und({Aussage{33600, 13.7}}, stuecke(40, 240))))),
         und(bloecke(2, 10.1), bloecke(6, 13.3))},
        // Late measurements alone or two in a row move nothing.
        {"ein Ausreißer", 1,
         und(und(angelaufen, stuecke(40, 240)),
             und({Aussage{9600, 10.9}},
                 und(stuecke(40, 240), und({Aussage{19200, 10.4}}, stuecke(40, 240))))),
         bloecke(6, 10.1)},
        {"zwei Ausreißer hintereinander", 1,
         und(und(angelaufen, stuecke(40, 240)), und(und({Aussage{9600, 10.9}}, stuecke(40, 240)),
                                                    und(und({Aussage{19200, 11.0}}, stuecke(40, 240)),
                                                        und({Aussage{28800, 10.6}}, stuecke(40, 240))))),
         bloecke(8, 10.1)},
        // A hole in the stream is time without audio: what came before goes first.
        {"Loch im Strom",
         1,
         und(und({anfang}, stuecke(10, 240)), und({Loch{48000}}, stuecke(20, 240))),
         {{2400, 10.05}, {4800, 11.15}}},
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
        double ankunft = std::numeric_limits<double>::infinity();
        for (const Ereignis& e : fall.ereignisse) {
            if (const auto* a = std::get_if<Ankunft>(&e)) {
                ankunft = a->zeit;
            } else if (const auto* s = std::get_if<Stueck>(&e)) {
                std::vector<float> d(std::size_t(s->frames) * fall.kanaele);
                for (float& x : d) x = naechster++;
                sammler.anhaengen(d.data(), s->frames, ankunft);
            } else if (const auto* l = std::get_if<Loch>(&e)) {
                sammler.loch(l->frames);
            } else {
                const auto& a = std::get<Aussage>(e);
                sammler.zeitpunkt(a.position, a.zeit);
            }
        }
        sammler.abgeben(99.0);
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
