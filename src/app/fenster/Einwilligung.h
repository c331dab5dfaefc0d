#pragma once

#include <QDialog>
#include <QString>

#include <QCoro/QCoroTask>

#include "app/aussehen/Abgekuerzt.h"

#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace quendira {

class AppModell;
struct Konto;
struct ServerAufnahme;
struct Termin;

// The consent sentence for the meeting chat: the company's own for the language where it has
// one, else the built-in sentence of the route. `sprache` is "en" or "de".
QString einwilligungsSatz(const std::optional<Konto>& aktiv, const std::string& sprache);

// The consent dialog "Aufnahme starten": every recording a user starts passes through it.
// It shows what will be recorded (a free title, an event chosen before, or a recording to
// continue), asks for the confirmation that everybody knows, offers on-device transcription
// where the company lets the user choose, and hands it all to the model's start.
class EinwilligungView : public QDialog {
    Q_OBJECT

public:
    // The start as the model offers it; tests put in one that notes its arguments.
    using Starter = std::function<QCoro::Task<std::optional<std::string>>(
        std::string titel, bool einwilligung, std::optional<Termin> termin, std::optional<bool> aufDemGeraet,
        std::optional<ServerAufnahme> fortsetzen)>;

    explicit EinwilligungView(AppModell& modell, QWidget* parent = nullptr);
    EinwilligungView(AppModell& modell, Starter starter, QWidget* parent = nullptr);

    QString satz() const;

    QLineEdit* titelFeld() const { return titel_; }
    QCheckBox* bestaetigung() const { return bestaetigt_; }
    QCheckBox* geraetWahl() const { return geraetWahl_; }
    QLabel* geraetHinweis() const { return geraetHinweis_; }
    QToolButton* kopierKnopf() const { return kopieren_; }
    QPushButton* startKnopf() const { return start_; }
    QPushButton* abbrechenKnopf() const { return abbrechen_; }
    QLabel* meldung() const { return meldung_; }
    QLabel* terminZeile() const { return terminTitel_; }
    QToolButton* ohneTerminKnopf() const { return ohneTermin_; }
    QLabel* fortsetzenZeile() const { return fortsetzenTitel_; }
    bool startet() const { return startet_; }

    void reject() override;

protected:
    void showEvent(QShowEvent* ereignis) override;
    // Return on a focused check box or button is the dialog's default action.
    bool eventFilter(QObject* ziel, QEvent* ereignis) override;

private:
    // The parts the constructor lays out, from top to bottom.
    QWidget* satzKastenBauen();
    void fortsetzenBlockBauen();
    void terminBlockBauen();
    QHBoxLayout* knoepfeBauen();

    void auffrischen();
    void starten();
    void fertig(std::optional<std::string> meldung, std::optional<std::string> beitreten);

    AppModell& modell_;
    Starter starter_;
    bool kopiert_ = false;
    bool startet_ = false;
    std::optional<bool> aufDemGeraet_;
    std::optional<std::string> meldungText_;

    QLabel* satzText_;
    QToolButton* kopieren_;
    QWidget* fortsetzenBlock_;
    Abgekuerzt* fortsetzenTitel_;
    QWidget* terminBlock_;
    Abgekuerzt* terminTitel_;
    QToolButton* ohneTermin_;
    QLineEdit* titel_;
    QCheckBox* bestaetigt_;
    QCheckBox* geraetWahl_;
    QLabel* geraetHinweis_;
    QLabel* meldung_;
    QPushButton* abbrechen_;
    QPushButton* start_;
};

}  // namespace quendira
