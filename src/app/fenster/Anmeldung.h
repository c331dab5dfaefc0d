#pragma once

#include <QDialog>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quendira {

class AppModell;
struct Konto;

// Whether the server field may be taken over: a changed text that is an https address, or an
// http address on the loopback interface (the same rule the model applies to sign-ins).
bool serverUebernehmbar(const QString& text, const std::string& jetzt);

// "Bestätigen Sie diesen Code im Browser unter <address>:", laid out so that the line may break
// before the address but never inside it.
QString bestaetigungsSatz(const QString& adresse);

// The accounts: every signed-in account with switch and sign-out, the service address for new
// sign-ins, and the device-code sign-in. Window "anmelden" and the settings tab "Konten".
class AnmeldungView : public QWidget {
    Q_OBJECT

public:
    explicit AnmeldungView(AppModell& modell, QWidget* parent = nullptr);

    QLineEdit* serverFeld() const { return server_; }
    QPushButton* uebernehmenKnopf() const { return uebernehmen_; }
    QPushButton* codeAnfordernKnopf() const { return anfordern_; }
    QPushButton* schliessenKnopf() const { return schliessen_; }
    QLabel* codeAnzeige() const { return code_; }
    QLabel* meldung() const { return meldung_; }
    QWidget* kontenListe() const { return liste_; }
    QWidget* codeBlock() const { return codeBlock_; }
    QWidget* erklaerBlock() const { return erklaerBlock_; }
    QPushButton* codeKopierenKnopf() const { return kopieren_; }
    QPushButton* imBrowserKnopf() const { return imBrowser_; }
    QPushButton* abbrechenKnopf() const { return abbrechen_; }

protected:
    void showEvent(QShowEvent* ereignis) override;
    // A plain widget has no default button: Return asks for a code (in the server field it
    // takes a changed address first), Escape cancels a running sign-in or closes the window.
    void keyPressEvent(QKeyEvent* ereignis) override;

private:
    // The sign-in's parts below the account list, from top to bottom.
    QVBoxLayout* serverBlockBauen();
    void erklaerBlockBauen();
    void codeBlockBauen();

    void kontenZeigen();
    void anmeldungZeigen();

    AppModell& modell_;
    QWidget* liste_;
    QVBoxLayout* listenSaeule_;
    QLineEdit* server_;
    QPushButton* uebernehmen_;
    QWidget* erklaerBlock_;
    QLabel* meldung_;
    QPushButton* schliessen_;
    QPushButton* anfordern_;
    QWidget* codeBlock_;
    QLabel* codeText_;
    QLabel* code_;
    QPushButton* kopieren_;
    QPushButton* imBrowser_;
    QPushButton* abbrechen_;
};

// Asks before an account with recordings not yet at the service is signed out. Window "abmelden".
class AbmeldenView : public QDialog {
    Q_OBJECT

public:
    explicit AbmeldenView(AppModell& modell, QWidget* parent = nullptr);

    static QString offenSatz(std::int64_t anzahl);

    QLabel* kopf() const { return kopf_; }
    QLabel* anzahl() const { return anzahl_; }
    QPushButton* abmeldenKnopf() const { return abmelden_; }
    QPushButton* abbrechenKnopf() const { return abbrechen_; }
    QPushButton* schliessenKnopf() const { return schliessen_; }

    // Escape answers like "Abbrechen"; the window's close button only closes.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* ereignis) override;

private:
    void auffrischen();

    AppModell& modell_;
    QWidget* leer_;
    QWidget* frage_;
    QLabel* kopf_;
    QLabel* anzahl_;
    QPushButton* schliessen_;
    QPushButton* abbrechen_;
    QPushButton* abmelden_;
};

}  // namespace quendira
