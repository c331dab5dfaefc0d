#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/modell/FensterId.h"

namespace quendira {

class BrowserHinweis;

class AppModell;

// The program's windows by id, opened only on request. Every request goes through the model's
// slot `fensterWunsch`: this registry serves it (also a request pending when it starts),
// opens or brings forward that window, activates it and clears the slot. The windows'
// contents come from the interface's views; an id without one gets a plain placeholder.
class Fenster : public QObject {
    Q_OBJECT

public:
    using Bauplan = std::function<std::unique_ptr<QWidget>(AppModell&)>;

    struct Art {
        FensterId id;
        const char* titel;  // German, the translation key
        int breite = 0;     // default size; 0: follows the content
        int hoehe = 0;
        bool schwebend = false;  // stays above other windows ("live")
        // Asks for an answer: lies above every other window of the program, the live window too.
        bool fragt = false;
    };
    static const std::vector<Art>& arten();

    // A window that another process shows (the portal): opening it asks that process, which
    // then shows it or brings it forward.
    struct Aussen {
        std::function<void()> oeffnen;
        std::function<bool()> sichtbar;
    };

    // The keys every window of the program has: starting a recording and checking the
    // permissions, which act through the model wherever the window lives.
    struct Befehle {
        std::function<void()> aufnehmen;
        std::function<void()> rechte;
    };

    explicit Fenster(AppModell& modell, QObject* eltern = nullptr);
    ~Fenster() override;

    // Lets the interface supply the content of a window.
    void eintragen(FensterId id, Bauplan bauplan);
    void eintragen(FensterId id, Aussen aussen);

    // Gives a newly made window of that id its title, its first size and its keys.
    static void herrichten(QWidget& fenster, FensterId id, const Befehle& befehle);

    // Creates the window on first use, shows it, raises and activates it.
    void oeffnen(FensterId id);
    QWidget* offen(FensterId id) const;
    // Brings every open window forward, the minimised ones back on screen; false when none is open.
    bool nachVorn();
    // The note that the desktop opened no browser, while it is shown.
    QWidget* browserHinweis() const;

signals:
    void geoeffnet(const QString& name);  // the window's name (fensterName)

private:
    void wunschBedienen();
    std::unique_ptr<QWidget> bauen(FensterId id);
    void browserHinweisAbgleichen();

    AppModell& modell_;
    std::map<FensterId, Bauplan> bauplaene_;
    std::map<FensterId, Aussen> aussen_;
    std::map<FensterId, QPointer<QWidget>> fenster_;
    QPointer<BrowserHinweis> browserHinweis_;
};

}  // namespace quendira
