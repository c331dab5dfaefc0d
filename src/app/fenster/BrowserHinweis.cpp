/*
 * Builds a small dialog that shows one address in a read-only field and copies it to the clipboard
 * on request. The address comes from the model: auffrischen reads it, both at the end of
 * construction and when called again for a later one. Closing the dialog clears it in the model.
 */
#include "app/fenster/BrowserHinweis.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/modell/AppModell.h"

namespace quendira {

BrowserHinweis::BrowserHinweis(AppModell& modell, QWidget* eltern) : QDialog(eltern), modell_(modell) {
    setObjectName(QStringLiteral("browserHinweis"));
    setWindowTitle(text("Browser nicht geöffnet"));
    setFixedWidth(420);
    auto* saeule = new QVBoxLayout(this);
    saeule->setContentsMargins(20, 20, 20, 16);
    saeule->setSpacing(10);
    auto* erklaerung = new QLabel(text("Auf diesem Computer ist kein Browser für Webadressen eingerichtet. "
                                       "Kopieren Sie die Adresse und öffnen Sie sie in einem Browser:"),
                                  this);
    erklaerung->setWordWrap(true);
    saeule->addWidget(erklaerung);
    adresse_ = new QLineEdit(this);
    adresse_->setReadOnly(true);
    saeule->addWidget(adresse_);
    auto* knoepfe = new QHBoxLayout;
    knoepfe->addStretch(1);
    kopieren_ = new QPushButton(text("Adresse kopieren"), this);
    // Buttons in a QDialog are auto-default, so with focus this one would take Return. Switched
    // off, Return still means OK.
    kopieren_->setAutoDefault(false);
    auto* ok = new QPushButton(text("OK"), this);
    ok->setDefault(true);
    ok->setStyleSheet(Gestaltung::starkerKnopf());
    knoepfe->addWidget(kopieren_);
    knoepfe->addWidget(ok);
    saeule->addLayout(knoepfe);
    connect(kopieren_, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(adresse_->text());
        kopieren_->setText(text("Kopiert"));
    });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auffrischen();
}

void BrowserHinweis::auffrischen() {
    const auto& fehlt = modell_.browserFehlt();
    // Without an address the previous text and selection stay as they are.
    if (!fehlt) return;
    adresse_->setText(QString::fromStdString(*fehlt));
    adresse_->setCursorPosition(0);
    adresse_->selectAll();
    adresse_->setFocus();
    // A new address has not been copied yet, so an earlier "Kopiert" must go.
    kopieren_->setText(text("Adresse kopieren"));
}

void BrowserHinweis::done(int ergebnis) {
    // accept, reject and the window's close button end up here, so the model is cleared whichever
    // way the dialog closes.
    modell_.setzeBrowserFehlt(std::nullopt);
    QDialog::done(ergebnis);
}

}  // namespace quendira
