#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quendira::test {

// A sound server of the test's own, without hardware, speaking the PulseAudio protocol: the null
// sink "spk" is the default output (its monitor is the system sound), "vmic" is the default
// microphone, a remapped source fed through the null sink "micfeed" (play into "micfeed" to speak
// into the microphone). It is PulseAudio, or PipeWire with WirePlumber and pipewire-pulse (on a
// session bus of its own). Its socket lives in a fresh folder, so tests in parallel never share a
// server; it is stopped by pid when the object goes.
class PulseTestserver {
public:
    enum class Art { pulseaudio, pipewire };
    // QUENDIRA_TONSERVER=pipewire picks PipeWire, as tests/mit-diensten.sh does for the whole run.
    static Art artDesLaufs();

    explicit PulseTestserver(
        Art art = artDesLaufs());  // fails the test (and throws) when it does not come up
    ~PulseTestserver();

    Art art() const { return art_; }

    PulseTestserver(const PulseTestserver&) = delete;
    PulseTestserver& operator=(const PulseTestserver&) = delete;

    const std::string& server() const { return server_; }  // for PULSE_SERVER or our own clients

    // Runs pactl against this server; its standard output.
    std::string pactl(const std::string& argumente) const;

    // What the server says it dropped of record streams that were not read in time, in bytes,
    // one entry per overrun: pipewire-pulse logs each ("overrun recover ... skip:BYTES") without
    // naming the stream; PulseAudio drops without a word (empty).
    std::vector<std::int64_t> verworfen() const;

    // A child program of the test (a player, a recording like another program's), ended by pid.
    class Kind {
    public:
        explicit Kind(pid_t pid) : pid_(pid) {}
        ~Kind();
        Kind(const Kind&) = delete;
        Kind& operator=(const Kind&) = delete;

    private:
        pid_t pid_;
    };

    // Plays a sine tone into a sink for `sekunden`, asking the server for `latenzMs` of latency
    // (0: the player's default, about 2 s on PulseAudio).
    std::unique_ptr<Kind> spielen(const std::string& senke, double hz, double sekunden, int kanaele = 2,
                                  int latenzMs = 20) const;
    // The same tones one after another (hertz, seconds) into several sinks (each with its channel
    // count), as nearly at once as players can start: every sound file is made first.
    std::vector<std::unique_ptr<Kind>> zugleichSpielen(const std::vector<std::pair<std::string, int>>& senken,
                                                       const std::vector<std::pair<double, double>>& folge,
                                                       int latenzMs = 20) const;
    // Records from the default source like another program would, with extra stream properties
    // ("application.id=us.zoom.Zoom") and a client name.
    std::unique_ptr<Kind> aufnehmen(const std::string& eigenschaften, const std::string& clientName) const;

private:
    std::filesystem::path neueTonDatei() const;
    std::filesystem::path tonDatei(double hz, double sekunden, int kanaele) const;
    std::unique_ptr<Kind> abspielen(const std::string& senke, const std::filesystem::path& datei,
                                    int latenzMs) const;
    // `protokoll`: a file for the program's standard error (else the test's).
    pid_t starten(const std::vector<std::string>& argumente, const std::vector<std::string>& umgebung = {},
                  const std::filesystem::path& protokoll = {}) const;

    void pipewireStarten();
    bool standardGesetzt() const;

    Art art_;
    std::filesystem::path ordner_;
    std::string server_;
    std::vector<pid_t> pids_;  // in the order of their start
};

}  // namespace quendira::test
