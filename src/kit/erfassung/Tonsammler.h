#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kit/erfassung/Tonquelle.h"

namespace quendira {

// Gathers the small pieces in which a sound server may deliver (a low-latency player on the
// same output makes PulseAudio deliver every 5 ms, whatever fragment size the stream asked for)
// into blocks of about 100 ms, so the recorder's queue wakes once per block and not once per
// delivery, and gives each block the time at which its end was captured.
//
// That time comes from the server's own account of the stream, not from when a piece arrived
// (an arrival only bounds a new stream's first statement): a stream's audio is one unbroken line of frames,
// and the server says now and then at which host time the frame at a position of that line was captured
// (`zeitpunkt`). A block's end is timed from the last such statement at or before it. So audio that arrives
// late (the program stood still, or lost the processor on a busy machine, while the server kept
// the audio) is neither a gap nor off the clock, however it arrives; and where the server
// captured nothing (a suspended source) or dropped what it could not keep, its later
// statements lie later on the line than the earlier ones say, by just that time, and the
// intake sees a hole of that length at that place.
//
// A measurement of the server can come late (its threads lose the processor too), never early:
// the earliest account is the one in force, and a later one within `wackelSekunden` of it is
// taken as late. One that lies further behind is trusted only when the next ones agree
// (`bestaetigungen` in a row), from the position of the first and with the earliest of them;
// blocks from there on wait for that. A new stream's first measurements are the likeliest to be
// late (on a busy machine they come while the server and the program still catch up with its
// start), and its first block decides how much silence goes before its audio (at the start, after
// a rebuild): so its blocks wait for its first `bestaetigungen` statements, and the earliest of
// them times it from its first frame. Runs on the sound server's thread only.
class Tonsammler {
public:
    static constexpr double blockSekunden = 0.1;
    // Statements that differ by less are the same account (the server's latency wobbles).
    static constexpr double wackelSekunden = 0.12;
    static constexpr int bestaetigungen = 3;

    // `format` is the interleaved format of the pieces (mono counts as planar); `spurName` names
    // the stream in the log.
    Tonsammler(TonFormat format, Tonsystem::Lieferung lieferung, std::string spurName = "");

    // `ankunft`: the host time the piece was read, the latest it can have been captured; it
    // bounds the stream's first statement (a new stream's first measurement can come late).
    void anhaengen(const float* verschraenkt, std::uint32_t frames,
                   double ankunft = std::numeric_limits<double>::infinity());
    void loch(std::uint64_t frames);  // frames of the stream without data: time, not audio
    // The server's account: the stream's frame `position` (counted from its start, holes
    // included) was captured at host time `zeit`.
    void zeitpunkt(std::uint64_t position, double zeit);
    // Hands over what is gathered (the stream's end); with no statement of the server so far,
    // the stream's audio is taken to end at `jetzt`.
    void abgeben(double jetzt);

    std::uint64_t position() const { return position_; }  // frames of the stream so far
    // The stream's first statements are in, and blocks go out as they are gathered.
    bool angelaufen() const { return aussagen_ >= bestaetigungen; }

private:
    struct Anker {
        std::uint64_t ab;  // from this position of the stream on
        double null;       // the host time of position 0 that the account gives
    };
    struct Block {
        TonPuffer puffer;
        std::uint64_t ende;
    };

    void blockFertig();
    void freigeben();  // the blocks that waited for an account, as far as it now goes
    void liefern(TonPuffer puffer, std::uint64_t ende);

    std::string spurName_;
    TonFormat format_;
    Tonsystem::Lieferung lieferung_;
    std::uint32_t block_;
    TonPuffer puffer_;  // the block being filled
    std::uint32_t frames_ = 0;
    std::uint64_t position_ = 0;
    std::optional<double> null_;  // the account in force
    double fruehestens_ =
        std::numeric_limits<double>::infinity();  // the latest position 0 can be, by arrivals
    std::deque<Anker> kommend_;                   // accounts for positions not handed over yet
    std::optional<Anker> vorschlag_;              // a jump that the next statements must confirm
    int aussagen_ = 0;                            // statements so far, up to `bestaetigungen`
    int vorschlagZahl_ = 0;                       // statements behind the account so far, in a row
    std::vector<Block> wartend_;                  // blocks waiting for the first or a confirming statement
};

}  // namespace quendira
