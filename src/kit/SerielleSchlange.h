#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace quendira {

// One worker thread that runs tasks one after another, in the order they were posted.
// The recorder, the live transcript and the log each own one, so that their state is only
// ever touched from a single thread and needs no lock of its own.
class SerielleSchlange {
public:
    using Aufgabe = std::function<void()>;

    // Cancels a delayed task that has not started yet; does nothing afterwards.
    class Vormerkung {
    public:
        void abbrechen();

    private:
        friend class SerielleSchlange;
        std::shared_ptr<struct VormerkungZustand> zustand_;
    };

    explicit SerielleSchlange(std::string name);  // the thread's name, e.g. "quendira.rekorder"
    ~SerielleSchlange();                          // runs what is queued, drops what is still delayed, joins

    SerielleSchlange(const SerielleSchlange&) = delete;
    SerielleSchlange& operator=(const SerielleSchlange&) = delete;

    void async(Aufgabe aufgabe);
    Vormerkung nach(std::chrono::milliseconds verzoegerung, Aufgabe aufgabe);
    void sync(const Aufgabe& aufgabe);  // waits; never call it from the queue itself

    // True on the queue's own thread.
    bool aufDerSchlange() const;

    // Waits until every task posted so far has run, at most `hoechstens`; true when it got there.
    bool leeren(std::chrono::milliseconds hoechstens);

    const std::string& name() const;

private:
    struct Inneres;
    std::unique_ptr<Inneres> innen_;
};

}  // namespace quendira
