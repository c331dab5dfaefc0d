#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quendira {

// The one way the program starts outside programs (whisper-cli, quendira-stimmen): with three
// pipes, the program's environment and no other descriptor, the broken-pipe signal back at its
// default in the child and ignored in ours, so that a write to a child that has gone fails with
// EPIPE instead of ending the program.

// Where helper programs are found and how many threads they get.
namespace Helfer {

// `QUENDIRA_HELFER` + name when set and not empty (unchecked); else
// <folder of this executable>/../libexec/quendira/name if executable there; else
// ~/.local/share/Quendira/vendor/bin/name (unchecked: a missing program shows up as `fehlt`).
std::filesystem::path url(const std::string& name);

// Physical cores of the online CPUs, else the CPUs this process may run on; at most 8.
// `QUENDIRA_TEST_THREADS` (a number 1 to 8), set only by the test harness, takes the place of
// that rule, so that tests running several recognisers at once do not oversubscribe the machine.
int threads();

// The nice value of the on-device work on a finished recording (its helper programs inherit it):
// 10, so that it never slows the desktop. `QUENDIRA_TEST_NACHRANG` (0 to 19), set only by the test
// harness, takes its place: beside busy tests a niced whisper-cli, whose threads wait for each
// other busily, gets too little of the machine to finish.
int nachrang();

// The pieces of `threads`, open for tests: distinct (package, core) pairs of the online CPUs
// below a sysfs cpu folder (nothing when it cannot be read), and the rule that combines them.
std::optional<int> physischeKerne(const std::filesystem::path& cpuOrdner);
int threadsAus(std::optional<int> physisch, int aktiv);

}  // namespace Helfer

// The error of running a helper program; `what()` is the German text shown and logged.
class LaufFehler : public std::runtime_error {
public:
    enum class Fall { fehlt, programm, abgebrochen };

    static LaufFehler fehlt(const std::filesystem::path& pfad);
    static LaufFehler programm(std::string name, std::int32_t code, std::string text);
    static LaufFehler abgebrochen();

    Fall fall() const { return fall_; }
    const std::string& name() const { return name_; }  // program name, or the path for `fehlt`
    std::int32_t code() const { return code_; }
    const std::string& text() const { return text_; }

private:
    LaufFehler(Fall fall, std::string name, std::int32_t code, std::string text, const std::string& was);
    Fall fall_;
    std::string name_;
    std::int32_t code_;
    std::string text_;
};

using Bytes = std::vector<std::uint8_t>;

struct LaufErgebnis {
    std::int32_t code = 0;      // exit code, or 128 + signal
    std::string aus;            // standard output, UTF-8 with invalid bytes replaced
    std::string err;            // standard error, likewise
    std::optional<Bytes> rohr;  // absent without a pipe or when nothing was written into it
};

// The work folder of one run, "arbeit/<UUID>" under the data root (0700), with a named pipe
// "aus.json" (0600) through which the recogniser hands over its result. The folder goes away
// with `weg`, which the destructor also calls, so no failure path leaves it behind.
class Rohr {
public:
    explicit Rohr(const std::filesystem::path& wurzel);
    Rohr();  // under the program's data root
    ~Rohr();
    Rohr(const Rohr&) = delete;
    Rohr& operator=(const Rohr&) = delete;

    const std::filesystem::path& ordner() const { return ordner_; }
    const std::filesystem::path& basis() const { return basis_; }  // the output stem for the child
    std::filesystem::path pfad() const;                            // basis + ".json", the pipe

    void weg();
    static void aufraeumen(const std::filesystem::path& wurzel);  // removes "arbeit" entirely
    static void aufraeumen();

private:
    std::filesystem::path ordner_;
    std::filesystem::path basis_;
};

// One started child with the parent's ends of its three pipes.
class Kind {
public:
    Kind(const std::filesystem::path& programm, const std::vector<std::string>& argumente);
    ~Kind();
    Kind(const Kind&) = delete;
    Kind& operator=(const Kind&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& name() const { return name_; }
    int ein() const { return ein_; }
    int aus() const { return aus_; }
    int err() const { return err_; }
    void einSchliessen();

    // Waits for the end and returns 0..255 or 128 + signal; later calls return the stored code.
    std::int32_t warten();
    // Sends SIGTERM unless the child has been reaped. Reaping happens under the same lock, so the
    // signal can never reach another process that got the id meanwhile.
    void beenden();
    bool beendet();

private:
    pid_t pid_ = -1;
    std::string name_;
    int ein_ = -1;
    int aus_ = -1;
    int err_ = -1;
    std::mutex sperre_;
    std::optional<std::int32_t> status_;
};

class Lauf;

// A child that keeps running while its owner talks to it in turns (quendira-stimmen). Its
// standard error is read all along, so that a chatty child can never block on it; the last part
// is kept for the error text of a child that ends early.
class DauerProzess {
public:
    ~DauerProzess();  // closes like `schliessen` when the owner has not
    DauerProzess(const DauerProzess&) = delete;
    DauerProzess& operator=(const DauerProzess&) = delete;

    Kind& p() const { return *kind_; }

    // Writes all bytes to the child's standard input; a child that has gone gives
    // std::system_error with EPIPE.
    void schreiben(std::span<const std::uint8_t> bytes);
    // Exactly n bytes of standard output; when it ends first: LaufFehler::programm with the
    // child's name, exit code and the last 300 characters of its standard error.
    Bytes lesen(std::size_t n);
    // Closes standard input, waits for the child and takes it off its runner. Never throws.
    void schliessen();

private:
    friend class Lauf;
    struct Zustand;
    DauerProzess(std::shared_ptr<Kind> kind, std::function<void()> ende);
    std::string fehlerText();

    std::shared_ptr<Kind> kind_;
    std::function<void()> ende_;
    std::shared_ptr<Zustand> zustand_;
    std::thread errLeser_;
    bool geschlossen_ = false;
};

// The runner that a component owns for one job or for its life. `abbrechen` from any thread
// sends SIGTERM to every child it runs and refuses every later start; a cancelled runner stays
// cancelled.
class Lauf {
public:
    using Zeile = std::function<void(const std::string&)>;

    Lauf();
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
