#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

namespace quendira {

class AppModell;

// Shown when the desktop opened no browser for an address: says so in a few words and offers
// the address to copy. Closing it clears the model's `browserFehlt`.
class BrowserHinweis : public QDialog {
public:
    explicit BrowserHinweis(AppModell& modell, QWidget* eltern = nullptr);

    // Shows the model's current address; nothing when there is none.
    void auffrischen();

    QLineEdit* adresse() const { return adresse_; }
    QPushButton* kopierKnopf() const { return kopieren_; }

protected:
    void done(int ergebnis) override;

private:
    AppModell& modell_;
    QLineEdit* adresse_;
    QPushButton* kopieren_;
};

}  // namespace quendira
