#pragma once

#include <memory>
#include <string>

#include <QIcon>
#include <QObject>

class QSystemTrayIcon;
class QMenu;

namespace quendira {

class AppModell;
class Fenster;

// The program's icon in the desktop's tray. A tray shows no text beside the icon, so the
// label's text (the next event) and the accessibility text go to the icon's tooltip.
// Where no tray exists the program runs without one.
class Menueleiste : public QObject {
    Q_OBJECT

public:
    Menueleiste(AppModell& modell, Fenster& fenster, QObject* eltern = nullptr);
    ~Menueleiste() override;

    bool hatSymbol() const { return symbol_ != nullptr; }
    // "Quendira" while idle, "Quendira nimmt auf" while recording.
    std::string zugangsText() const;
    // The accessibility text, then the event text when there is one.
    std::string hinweisText() const;
    static QIcon bild(const std::string& name);

private:
    void abgleichen();

    AppModell& modell_;
    Fenster& fenster_;
    std::unique_ptr<QSystemTrayIcon> symbol_;
    std::unique_ptr<QMenu> menue_;
};

}  // namespace quendira
