#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "kit/geraet/Kind.h"

namespace quendira {

class Lauf;

// A child that keeps running while its owner talks to it in turns (quendira-stimmen). Its
// standard error is read all along, so that a chatty child can never block on it; the last part
// is kept for the error text of a child that ends early. Made by `Lauf::dauerhaft`:
//
//     auto p = lauf.dauerhaft(programm, argumente);
//     p->schreiben(anfrage);        // then, in turns:
//     Bytes antwort = p->lesen(n);
//     p->schliessen();              // or let it go: the destructor closes as well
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

}  // namespace quendira
