#include "kit/geraet/LaufFehler.h"

#include <utility>

namespace quendira {

LaufFehler::LaufFehler(Fall fall, std::string name, std::int32_t code, std::string text,
                       const std::string& was)
    : std::runtime_error(was), fall_(fall), name_(std::move(name)), code_(code), text_(std::move(text)) {}

LaufFehler LaufFehler::fehlt(const std::filesystem::path& pfad) {
    return LaufFehler(Fall::fehlt, pfad.string(), 0, {}, "Programm fehlt: " + pfad.string());
}

LaufFehler LaufFehler::programm(std::string name, std::int32_t code, std::string text) {
    const std::string was = name + " endete mit " + std::to_string(code) + ": " + text;
    return LaufFehler(Fall::programm, std::move(name), code, std::move(text), was);
}

LaufFehler LaufFehler::abgebrochen() {
    return LaufFehler(Fall::abgebrochen, {}, 0, {}, "abgebrochen");
}

}  // namespace quendira
