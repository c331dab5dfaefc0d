#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/geraet/DauerProzess.h"
#include "kit/geraet/Kind.h"
#include "kit/geraet/LaufFehler.h"

namespace quendira {

class Rohr;

// The one way the program starts outside programs (whisper-cli, quendira-stimmen): each as a
// `Kind` with three pipes, the program's environment and no other descriptor, the broken-pipe
// signal back at its default in the child and ignored in ours, so that a write to a child that
// has gone fails with EPIPE instead of ending the program. `Helfer` says where the programs are,
// `Rohr` is the named pipe a recogniser writes its result into.
//
//     Lauf lauf;                                     // one per job, or for a component's life
//     Rohr rohr;                                     // only for a child that writes into a pipe
//     LaufErgebnis r = lauf.starten(Helfer::url("whisper-cli"), argumente, {}, &rohr, zeile);
//     auto p = lauf.dauerhaft(programm, argumente);  // a child to talk to in turns
//     lauf.abbrechen();                              // from any thread: ends its children for good

struct LaufErgebnis {
    std::int32_t code = 0;      // exit code, or 128 + signal
    std::string aus;            // standard output, UTF-8 with invalid bytes replaced
    std::string err;            // standard error, likewise
    std::optional<Bytes> rohr;  // absent without a pipe or when nothing was written into it
};

// The runner that a component owns for one job or for its life. `abbrechen` from any thread
// sends SIGTERM to every child it runs, SIGKILL to those still there after the grace time, and
// refuses every later start; a cancelled runner stays cancelled. A program that is not there or not
// executable gives `LaufFehler::fehlt`, a start after `abbrechen` gives `LaufFehler::abgebrochen`.
class Lauf {
public:
    using Zeile = std::function<void(const std::string&)>;
    // Long enough for a recogniser to leave cleanly, short enough that a cancelled job frees the
    // on-device queue soon.
    static constexpr std::chrono::milliseconds gnadenfristStandard{5000};

    explicit Lauf(std::chrono::milliseconds gnadenfrist = gnadenfristStandard);
    ~Lauf();
    Lauf(const Lauf&) = delete;
    Lauf& operator=(const Lauf&) = delete;

    // Blocks until the child has ended and all its output, and the pipe's contents, are read.
    // `zeile` gets every line of standard error ended by CR or LF, on the calling thread.
    // A non-zero exit code is returned, not thrown. No time limit.
    LaufErgebnis starten(const std::filesystem::path& programm, const std::vector<std::string>& argumente,
                         std::span<const std::uint8_t> eingabe = {}, const Rohr* rohr = nullptr,
                         const Zeile& zeile = {});

    std::unique_ptr<DauerProzess> dauerhaft(const std::filesystem::path& programm,
                                            const std::vector<std::string>& argumente);

    void abbrechen();
    bool abgebrochen() const;

private:
    struct Zustand;
    std::shared_ptr<Kind> anfangen(const std::filesystem::path& programm,
                                   const std::vector<std::string>& argumente);
    std::shared_ptr<Zustand> zustand_;
};

}  // namespace quendira
