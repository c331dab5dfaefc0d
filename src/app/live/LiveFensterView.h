#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "app/aussehen/Abgekuerzt.h"
#include "app/live/LiveListe.h"
#include "app/live/LiveRegeln.h"
#include "app/live/WachsendesFeld.h"
#include "app/modell/AppModell.h"

namespace quendira {

// The live window "Im Meeting": timed notes, and the live transcript merged with questions
// and their answers. It keeps nothing itself and changes the model only by taking notes,
// asking questions and, when closed after the transcript ended, dropping its state.
class LiveFensterView : public QWidget {
public:
    // What the window reads and asks of the live transcript beside the model's fields.
    struct Zugang {
        std::function<std::optional<LiveStand>()> stand;  // the live state, if any
        std::function<bool()> laeuft;                     // a live transcript runs now
        std::function<void()> aufraeumen;                 // drop the live state and the questions
        std::function<void(const QString&)> oeffnen;      // an http(s) link of an answer
    };

    LiveFensterView(AppModell& modell, Zugang zugang, QWidget* eltern = nullptr);

    LiveRegeln::Ansicht gewaehlt() const;
    bool kannFragen() const;
    bool kannSenden() const;
    bool kannSpeichern() const;
    void senden();
    void speichern();
    void waehlen(LiveRegeln::Ansicht ansicht);

    QLabel* titelText() const { return titel_; }
    QLabel* statusZeile() const { return status_; }
    QLabel* laufzeitText() const { return laufzeit_; }
    QWidget* umschalter() const { return umschalter_; }
    QWidget* fragenZeile() const { return fuss_; }
    WachsendesFeld* frageFeld() const { return frage_; }
    WachsendesFeld* notizFeld() const { return notiz_; }
    QLabel* fragenHinweis() const { return fussText_; }
    LiveListe* liste() const { return liste_; }
    const std::string& scrollSchluessel() const { return schluessel_; }

protected:
    void closeEvent(QCloseEvent* ereignis) override;

private:
    // The steps of the constructor, in the order the widgets are made.
    QHBoxLayout* kopfBauen();
    void umschalterBauen();
    QWidget* notizSeiteBauen();
    QWidget* liveSeiteBauen();
    void modellVerbinden();

    void kopfAuffrischen();
    void listeAuffrischen();
    void notizenAuffrischen();
    void knoepfeAuffrischen();
    std::optional<LiveStand> stand() const { return zugang_.stand ? zugang_.stand() : std::nullopt; }

    AppModell& modell_;
    Zugang zugang_;
    std::optional<LiveRegeln::Ansicht> wahl_;
    std::string schluessel_;
    Abgekuerzt* titel_ = nullptr;
    Abgekuerzt* status_ = nullptr;
    QLabel* laufzeit_ = nullptr;
    QWidget* umschalter_ = nullptr;
    QPushButton* zuNotizen_ = nullptr;
    QPushButton* zuLive_ = nullptr;
    QStackedWidget* seiten_ = nullptr;
    QStackedWidget* liveSeite_ = nullptr;
    LiveListe* liste_ = nullptr;
    QWidget* fuss_ = nullptr;
    WachsendesFeld* frage_ = nullptr;
    QPushButton* senden_ = nullptr;
    QLabel* fussText_ = nullptr;
    QStackedWidget* notizSeite_ = nullptr;
    QScrollArea* notizRolle_ = nullptr;
    QWidget* notizInhalt_ = nullptr;
    WachsendesFeld* notiz_ = nullptr;
    QPushButton* speichern_ = nullptr;
    std::string letzteNotiz_;  // id of the last note shown, to follow a new one
    bool notizUnten_ = false;  // the notes list goes to its end once its new height is known
};

}  // namespace quendira
