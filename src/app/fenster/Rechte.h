#pragma once

#include <QColor>
#include <QDialog>
#include <QObject>
#include <QString>
#include <QWidget>

#include "app/aussehen/Marke.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QTimer;

namespace quendira {

// The rights recording needs, each with its texts and the desktop settings page to reach it.
enum class Recht { mikrofon, systemton, mitteilungen };
inline constexpr Recht alleRechte[] = {Recht::mikrofon, Recht::systemton, Recht::mitteilungen};

std::string rohwert(Recht recht);
std::optional<Recht> rechtAus(const std::string& rohwert);
QString titel(Recht recht);
QString erklaerung(Recht recht);

enum class RechtStand { erteilt, verweigert, offen, eingeschraenkt, unbekannt };
QString text(RechtStand stand);
std::string name(RechtStand stand);

// What the row's button does in a state.
struct RechtKnopf {
    QString text;
    bool alsVerweis;  // drawn like a small link rather than a button
    bool anfragen;    // asks for the right; else opens the desktop's settings
    bool operator==(const RechtKnopf&) const = default;
};
RechtKnopf knopfFuer(Recht recht, RechtStand stand);

// Opens the desktop's settings page for the right where the desktop has one.
void einstellungOeffnen(Recht recht);

// The states of the three rights, checked again and again while the window is shown. The
// queries of the desktop run off the main thread; the result is compared and stored on it.
class RechteStand : public QObject {
    Q_OBJECT

public:
    using Karte = std::map<Recht, RechtStand>;
    struct Abfragen {
        std::function<bool()> mikrofonDa;
        std::function<bool()> mitteilungenDa;
        std::function<void(Recht)> oeffnen;
    };

    explicit RechteStand(QObject* parent = nullptr);
    RechteStand(Abfragen abfragen, QObject* parent = nullptr);

    const Karte& stand() const { return stand_; }
    RechtStand von(Recht recht) const;

    // Reads the three states; stores and logs them only when they differ from the stored ones.
    void pruefen();
    void anfragen(Recht recht);

signals:
    void geaendert();
    void geprueft();

private:
    void uebernehmen(bool mikrofon, bool mitteilungen);

    Abfragen abfragen_;
    Karte stand_;
};

// The symbol of a right (one of its own for each) on its colour, and the symbol of a state;
// all from the program's own set, none from a font.
struct RechtBild {
    const char* symbol;
    Marke::Verlauf kachel;
};
RechtBild rechtBild(Recht recht);
const char* standSymbol(RechtStand stand);
QColor standFarbe(RechtStand stand, const QPalette& p);

class RechtZeile : public QWidget {
    Q_OBJECT

public:
    RechtZeile(Recht recht, QWidget* parent = nullptr);
    void zeigen(RechtStand stand);
    QPushButton* knopf() const { return knopf_; }
    QLabel* standAnzeige() const { return standAnzeige_; }
    QLabel* standSymbol() const { return standSymbol_; }

signals:
    void anfragen();
    void einstellungen();

private:
    Recht recht_;
    RechtStand stand_ = RechtStand::unbekannt;
    QLabel* standSymbol_;
    QLabel* standAnzeige_;
    QPushButton* knopf_;
};

// The permissions window "Rechte für Quendira".
class RechteView : public QDialog {
    Q_OBJECT

public:
    // `gezeigt` runs each time the window is shown (the program notes "rechteGezeigt" there).
    RechteView(RechteStand* rechte, std::function<void()> gezeigt, QWidget* parent = nullptr);

    RechtZeile* zeile(Recht recht) const { return zeilen_.at(recht); }

protected:
    void showEvent(QShowEvent* ereignis) override;
    void hideEvent(QHideEvent* ereignis) override;

private:
    void auffrischen();

    RechteStand* rechte_;
    std::function<void()> gezeigt_;
    std::map<Recht, RechtZeile*> zeilen_;
    QPushButton* fertig_;
    QTimer* takt_;
};

}  // namespace quendira
