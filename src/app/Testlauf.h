#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "kit/dienst/Termin.h"

namespace quendira {

class AppModell;

// The scripted test run: command-line flags make the program sign in, record, pause, ask,
// switch accounts, cancel on-device work and wait for the upload; it ends with one result
// line "ERGEBNIS {...}" on standard output and an exit code (0 all reported, 1 not all,
// 2 a step failed, 3 time limit). Log lines begin "Testlauf: ". It drives the model only
// through the operations the interface uses. Its timed tasks outlive `laufen`, so the program
// keeps the object for its whole run.
class Testlauf {
public:
    // `beenden` ends the process; tests put in one that records the code.
    using Beenden = std::function<void(int code)>;

    explicit Testlauf(AppModell& modell, Beenden beenden = sofortBeenden);

    QCoro::Task<> laufen();
    // The result line, written and flushed. Nothing is written when it does not encode.
    QCoro::Task<> ausgeben();

    // The line's JSON for the model's state as it stands.
    static std::optional<std::string> ergebnisJson(const AppModell& modell,
                                                   const std::map<std::string, int>& fertigCodes);

    // Drains the log for at most a second, then ends the process at once, without running
    // static destructors (threads of the kit may still run).
    static void sofortBeenden(int code);

    // Whether the model refused an account switch during the recording; one per process.
    static std::optional<bool> wechselGesperrt;

private:
    QCoro::Task<> schlafen(double sekunden);
    QCoro::Task<> zeitlimit(double sekunden);
    QCoro::Task<> pauseNach(double sekunden);
    QCoro::Task<> liveFrageNach(double sekunden, std::string frage);
    QCoro::Task<> geraetewechselNach(double sekunden);
    // The steps of `laufen`; those that give a bool return false when the run ended there.
    QCoro::Task<bool> anmeldenWennVerlangt();
    QCoro::Task<bool> probeaufnahme(double dauer);
    // The recording to continue, asked of the service for about ten seconds.
    QCoro::Task<std::optional<ServerAufnahme>> fortsetzbarSuchen(std::string id);
    // Waits (about 90 s at most) while a live question has neither answer nor error.
    QCoro::Task<> liveAntwortenAbwarten();
    // Cancels the on-device work once it has begun, then continues it or hands it over.
    QCoro::Task<> geraetAbbrechenNach(double abbrechen);
    // Waits until nothing is open, then ends with 0 if every recording was reported, else 1.
    QCoro::Task<> bisUebertragen();
    void ende(int code);
    QCoro::Task<> endeMitErgebnis(int code);

    AppModell& modell_;
    Beenden beenden_;
    bool endeBegonnen_ = false;  // the time limit and the upload wait never both print
};

}  // namespace quendira
