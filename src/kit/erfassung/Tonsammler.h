#pragma once

#include <cstdint>
#include <vector>

#include "kit/erfassung/Tonquelle.h"

namespace quendira {

// Gathers the small pieces in which a sound server may deliver (a low-latency player on the
// same output makes PulseAudio deliver every 5 ms, whatever fragment size the stream asked for)
// into blocks of about 100 ms, so the recorder's queue wakes once per block and not once per
// delivery, and gives each block the time at which its end was captured.
//
// A piece that arrives sooner after the one before than half the longer of the two lasts was
// not captured just now: it waited in a queue (the program stood still, under memory pressure or in
// a debugger, while the server kept the audio), and it follows the piece before without a hole.
// Such pieces form a run that ends with the first piece arriving at its own pace; the run's
// last piece ends at its arrival, and every block of the run is timed back from there by the
// audio after it. So audio that arrives late but whole is neither a gap nor ahead of the clock,
// while a source that captured nothing for a while (suspended, away) leaves its hole in time.
// A pause in the deliveries or a hole hands over what came before it first, so a gap lands
// where it happened. Runs on the sound server's thread only.
//
// A backlog may come in several bursts (on a busy machine the server or this thread loses the
// processor in the middle of it): the first burst then looks as if it ended at its arrival,
// though the rest of the backlog was captured after it. A run that brought clearly more
// audio than time passed while it arrived is therefore held until the next run has ended: the
// audio of that one was captured before its own end, so the held run ended no later than that
// end less its length.
class Tonsammler {
public:
    static constexpr double blockSekunden = 0.1;
    static constexpr double stauSekunden = 0.1;  // longer between two pieces counts as a pause

    // `format` is the interleaved format of the pieces (mono counts as planar).
    Tonsammler(TonFormat format, Tonsystem::Lieferung lieferung);

    // `ankunft`: the host time at which the piece was read from the server.
    void anhaengen(const float* verschraenkt, std::uint32_t frames, double ankunft);
    void abgeben();  // hands over what is gathered (before a hole, at the stream's end)

private:
    struct Voll {
        TonPuffer puffer;
        std::uint64_t bis;  // frames of the run up to the block's end
    };

    void laufSchliessen();              // the run ended with its last piece: its blocks get their times
    bool rueckstand() const;            // the running run brought clearly more audio than time passed
    void gehaltenAbgeben(double ende);  // the held run's blocks, its end now known
    void blockFertig();                 // the block being filled is complete
    void teilAbgeben();

    TonFormat format_;
    Tonsystem::Lieferung lieferung_;
    std::uint32_t block_;
    std::vector<Voll> voll_;  // complete blocks of the running run, waiting for its end
    TonPuffer puffer_;        // the block being filled
    std::uint32_t frames_ = 0;
    std::uint64_t laufFrames_ = 0;    // frames of the running run; 0 when none runs
    double ankunft_ = 0.0;            // arrival of the running run's last piece
    std::uint32_t letzteFrames_ = 0;  // its length
    double zeitTeil_ = 0.0;           // end time of the filled block's last piece, once its run ended
    double laufAnfang_ = 0.0;         // arrival of the running run's first piece
    struct Gehalten {
        TonPuffer puffer;
        std::uint64_t danach;  // frames of its run after the block's end
    };
    std::vector<Gehalten> gehalten_;  // blocks of a held backlog run, in order
    double gehaltenBis_ = 0.0;        // that run's last arrival: the latest its end can be
};

}  // namespace quendira
