#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace quendira {

class AppModell;

// The field for a note to the current moment of the recording, and the last three notes with
// their times. What is typed is the only state; every save empties it, also when the model
// ignored a blank text.
class NotizFeld : public QWidget {
public:
    explicit NotizFeld(AppModell& modell, QWidget* eltern = nullptr);

    void speichern();

    QLineEdit* eingabe() const { return eingabe_; }
    QToolButton* knopf() const { return knopf_; }
    QWidget* liste() const { return liste_; }

private:
    void listeZeigen();

    AppModell& modell_;
    QLineEdit* eingabe_;
    QToolButton* knopf_;
    QWidget* liste_;
    QVBoxLayout* zeilen_;
};

}  // namespace quendira
