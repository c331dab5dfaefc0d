#include "kit/geraet/LaufFehler.h"

#include <csignal>
#include <utility>

#include "kit/geraet/Prozessor.h"

namespace quendira {

LaufFehler::LaufFehler(Fall fall, std::string name, std::int32_t code, std::string text,
                       const std::string& was)
    : std::runtime_error(was), fall_(fall), name_(std::move(name)), code_(code), text_(std::move(text)) {}

LaufFehler LaufFehler::fehlt(const std::filesystem::path& pfad) {
    return LaufFehler(Fall::fehlt, pfad.string(), 0, {}, "Programm fehlt: " + pfad.string());
}

LaufFehler LaufFehler::programm(std::string name, std::int32_t code, std::string text) {
    // Ended by SIGILL: the program uses an instruction this processor lacks, and every further
    // run ends the same way. Its own words (if any) say nothing of that.
    std::string was = name + " endete mit " + std::to_string(code);
    was = code == 128 + SIGILL ? Prozessor::befehlFehlt(name) + " (" + was + ")" : was + ": " + text;
    return LaufFehler(Fall::programm, std::move(name), code, std::move(text), was);
}

bool LaufFehler::prozessor() const {
    return fall_ == Fall::programm && code_ == 128 + SIGILL;
}

LaufFehler LaufFehler::abgebrochen() {
    return LaufFehler(Fall::abgebrochen, {}, 0, {}, "abgebrochen");
}

}  // namespace quendira
