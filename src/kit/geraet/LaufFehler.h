#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quendira {

// The error of running a helper program (missing, failed, cancelled), thrown by the runner
// `Lauf`, its children and pipes; `what()` is the German text shown and logged.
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
    // The program ended by SIGILL: this processor cannot run it.
    bool prozessor() const;

private:
    LaufFehler(Fall fall, std::string name, std::int32_t code, std::string text, const std::string& was);
    Fall fall_;
    std::string name_;
    std::int32_t code_;
    std::string text_;
};

}  // namespace quendira
