#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QObject>

#include "app/modell/Auftrag.h"
#include "app/modell/Uhr.h"

namespace quendira {

class AppModell;
class Fenster;
class Kurzbefehl;
class Kontextmenue;
struct Befehlszeile;

// Seconds as the window aids and the test run read them: the whole text is one number in the
// C locale. Infinite values and values that are not a number count as absent.
std::optional<double> sekundenLesen(const std::optional<std::string>& text);
// The same for a delay: a negative value counts as absent too.
std::optional<double> verzoegerungLesen(const std::optional<std::string>& text);

// What decides the windows at launch.
struct StartLage {
    bool datenGesetzt = false;  // QUENDIRA_DATEN is in the environment, also when empty
    std::size_t argumente = 1;  // with the program path
    bool anmeldeStart = false;  // started as login item (QUENDIRA_ANMELDESTART=1)
    bool rechteGezeigt = false;
    bool angemeldet = false;  // the model has a token

    static StartLage ausUmgebung(const Befehlszeile& befehle, bool rechteGezeigt, bool angemeldet);
};

struct StartFenster {
    std::optional<std::string> sofort;  // "portal" or "anmelden"
    bool rechteNachAnderthalb = false;
    bool operator==(const StartFenster&) const = default;
};

StartFenster startFenster(const StartLage& lage);

// The program around the model: launches it, decides and opens the launch windows, serves the
// window aids of the command line and reopens a window when the program is started again.
// Closing the last window never ends the program.
class AppStart : public QObject {
    Q_OBJECT

public:
    struct Teile {
        std::function<std::unique_ptr<Kurzbefehl>(AppModell&)> kurzbefehl;
        std::function<std::unique_ptr<Kontextmenue>(AppModell&)> kontextmenue;
        // Writes the window pictures for a prefix.
        std::function<void(const std::string&)> fensterbild;
    };

    AppStart(AppModell& modell, Fenster& fenster, Teile teile, QObject* eltern = nullptr);
    ~AppStart() override;

    // The launch sequence, once the application runs.
    void gestartet(const StartLage& lage);
    // The program was started again: a window when none is visible.
    void wiederoeffnen();

private:
    QCoro::Task<> fensterNach(double sekunden, std::string name);
    QCoro::Task<> bildNach(double sekunden, std::string praefix);
    QCoro::Task<> portalNach(std::string pfad);
    QCoro::Task<> rechteNach();

    AppModell& modell_;
    Fenster& fenster_;
    Teile teile_;
    std::unique_ptr<Kurzbefehl> kurzbefehl_;
    std::unique_ptr<Kontextmenue> kontextmenue_;
    Wache wache_;
};

}  // namespace quendira
