#pragma once

#include <QString>
#include <QTabWidget>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace quendira {

class Anmeldeobjekt;
class AnmeldungView;
class AppModell;
template <typename T>
struct Einstellung;

// The calendar connection as the calendar tab shows it.
struct KalenderStand {
    QString text;
    QString symbol;
    bool ok;
    bool operator==(const KalenderStand&) const = default;
};
KalenderStand kalenderStand(const std::optional<std::string>& token,
                            const std::optional<std::string>& status);

// The minute choices of the silence picker.
inline constexpr double minutenAuswahl[] = {2, 3, 5, 10, 15, 30};

// The general tab: login item, permissions, prompts, the bar, the hot key and the settings
// that apply while recording. Every switch is written to the settings when it changes.
class AllgemeinView : public QWidget {
    Q_OBJECT

public:
    AllgemeinView(AppModell& modell, Anmeldeobjekt& anmeldeobjekt, QWidget* parent = nullptr);

    QCheckBox* schalter(
        const std::string& schluessel) const;  // by settings key; "anmeldeStart" for the login item
    QComboBox* minuten() const { return minuten_; }
    QLabel* anmeldeMeldung() const { return anmeldeMeldung_; }
    QLabel* liveAus() const { return liveAus_; }
    QLabel* fragenAus() const { return fragenAus_; }

    void anmeldeStartSetzen(bool an);

protected:
    void showEvent(QShowEvent* ereignis) override;

private:
    // The sections from top to bottom, each with its switches wired.
    QGroupBox* startAbschnitt();
    QGroupBox* rechteAbschnitt();
    QGroupBox* fragenAbschnitt();
    QGroupBox* waehrendAbschnitt();
    // A switch for a setting in `gruppe`, with its explanation below when there is one.
    QCheckBox* schalterMit(QGroupBox* gruppe, const Einstellung<bool>& einstellung,
                           const QString& beschriftung, const QString& erklaert);
    std::function<void(bool)> schreiben(const Einstellung<bool>& einstellung);
    void liveZeigen();

    AppModell& modell_;
    Anmeldeobjekt& anmeldeobjekt_;
    std::map<std::string, QCheckBox*> schalter_;
    QComboBox* minuten_;
    QLabel* anmeldeMeldung_;
    QWidget* liveBlock_;
    QLabel* liveAus_;
    QLabel* fragenAus_;
    QPushButton* rechte_;
};

class KalenderView : public QWidget {
    Q_OBJECT

public:
    explicit KalenderView(AppModell& modell, QWidget* parent = nullptr);
    QLabel* standAnzeige() const { return stand_; }
    QPushButton* verbindenKnopf() const { return verbinden_; }
    QPushButton* neuLadenKnopf() const { return neuLaden_; }

protected:
    void showEvent(QShowEvent* ereignis) override;

private:
    void auffrischen();

    AppModell& modell_;
    QLabel* stand_;
    QPushButton* verbinden_;
    QPushButton* neuLaden_;
};

// The settings window with the tabs "Allgemein", "Kalender", "Konten" and "Über". Its width is
// fixed; it opens as tall as its tallest tab needs, and a tab taller than the screen allows
// scrolls.
class EinstellungenView : public QTabWidget {
    Q_OBJECT

public:
    static constexpr int breite = 520;  // at Qt's own font; grown with the desktop's

    EinstellungenView(AppModell& modell, Anmeldeobjekt& anmeldeobjekt, QWidget* parent = nullptr);

    AllgemeinView* allgemein() const { return allgemein_; }
    KalenderView* kalender() const { return kalender_; }
    AnmeldungView* konten() const { return konten_; }

    QSize sizeHint() const override;
    // The first showing opens at the height of the tallest tab; Qt itself would hold a new
    // window to two thirds of the screen.
    void setVisible(bool sichtbar) override;

private:
    bool bemessen_ = false;
    AllgemeinView* allgemein_;
    KalenderView* kalender_;
    AnmeldungView* konten_;
};

}  // namespace quendira
