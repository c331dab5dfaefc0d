/*
 * Shows the accounts with the sign-in below them, and asks before an account is signed out. Both
 * views take what they show from the model: a click calls the model, the model reports a change
 * through `geaendert`, and the view reads it again and redraws. In the sign-in view either the
 * explanation or the code block is visible, depending on whether the model holds a device code. In
 * the sign-out dialog the model's pending question decides in the same way between the question
 * and a note that there is nothing to sign out.
 */
#include "app/fenster/Anmeldung.h"

#include "app/aussehen/Avatar.h"
#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/aussehen/Schirmflaeche.h"
#include "app/aussehen/Symbole.h"
#include "app/modell/AppModell.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quendira {

namespace {

using Gestaltung::nebenText;
using Gestaltung::ueberschrift;

void einpassen(QLabel* label, const QString& inhalt) {
    // One line, shortened in the middle when it does not fit.
    label->setText(label->fontMetrics().elidedText(inhalt, Qt::ElideMiddle, 300));
    // The service's texts (a name, an address) shown as written.
    label->setToolTip(Gestaltung::hilfeText(inhalt));
}

// Only a web address goes to the browser; anything else from the service is not opened.
void oeffnen(AppModell& modell, const std::string& adresse) {
    modell.imBrowser(adresse);
}

}  // namespace

// Whether the button may take `text`: it must differ from the address in use, parse strictly, have
// a host and use https. Plain http passes only for this computer, so `localhost` and loopback
// addresses work while http to another machine in the local network is refused. The comparison is
// by characters, so a slash added at the end counts as a change.
bool serverUebernehmbar(const QString& text, const std::string& jetzt) {
    if (text.toStdString() == jetzt) return false;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == "https") return true;
    if (url.scheme() != "http") return false;
    // Parses only a literal IP address and asks no name server; a host name gives a null address,
    // so among names only `localhost` passes.
    const QHostAddress adresse(url.host());
    return url.host() == "localhost" || (!adresse.isNull() && adresse.isLoopback());
}

QString bestaetigungsSatz(const QString& adresse) {
    // A word joiner after every character: the line may break at the blank before the address,
    // never at a "/" or "." inside it.
    QString fest;
    for (qsizetype i = 0; i < adresse.size(); ++i) {
        fest += adresse[i];
        // A character outside the basic plane is two units, and a joiner between them would tear
        // it apart; after the last character none is needed. "a.b" becomes a, joiner, dot, joiner,
        // b.
        if (!adresse[i].isHighSurrogate() && i + 1 < adresse.size()) fest += QChar(0x2060);
    }
    return text("Bestätigen Sie diesen Code im Browser unter %1:").arg(fest);
}

// Builds everything, then connects to the model, then fills. The handlers use the list, both
// blocks and the server button, so these must exist before the first signal or call.
AnmeldungView::AnmeldungView(AppModell& modell, QWidget* parent) : QWidget(parent), modell_(modell) {
    setObjectName("anmelden");
    setWindowTitle(text("Konten"));
    auto* saeule = Gestaltung::dialogSaeule(this);

    saeule->addWidget(ueberschrift(text("Konten"), this));
    liste_ = new QWidget(this);
    listenSaeule_ = new QVBoxLayout(liste_);
    listenSaeule_->setContentsMargins(0, 0, 0, 0);
    listenSaeule_->setSpacing(16);
    // Every account adds a row: from a handful on, the list scrolls rather than pushing the
    // sign-in and its buttons off a small screen.
    auto* rolle = new Rollbereich(liste_, this);
    rolle->setObjectName(QStringLiteral("kontenRolle"));
    saeule->addWidget(rolle);
    new Einpassung(*this, *rolle);

    saeule->addWidget(Gestaltung::linie(this));
    saeule->addWidget(ueberschrift(text("Konto hinzufügen"), this, 1.0));

    saeule->addLayout(serverBlockBauen());

    erklaerBlockBauen();
    saeule->addWidget(erklaerBlock_);

    codeBlockBauen();
    saeule->addWidget(codeBlock_);

    connect(&modell_, &AppModell::geaendert, this, [this](AppModell::Feld feld) {
        using F = AppModell::Feld;
        if (feld == F::konten || feld == F::aktivId) kontenZeigen();
        // Accounts matter here as well, because the Close button is shown only when there is one.
        if (feld == F::geraetecode || feld == F::meldeAn || feld == F::anmeldeMeldung || feld == F::konten)
            anmeldungZeigen();
        if (feld == F::server)
            uebernehmen_->setEnabled(serverUebernehmbar(server_->text(), modell_.server()));
    });
    server_->setText(QString::fromStdString(modell_.server()));
    kontenZeigen();
    anmeldungZeigen();
}

// The server's address and the button that takes it.
QVBoxLayout* AnmeldungView::serverBlockBauen() {
    auto* serverBlock = new QVBoxLayout;
    serverBlock->setSpacing(4);
    serverBlock->addWidget(nebenText(text("Server"), this, false));
    auto* serverReihe = new QHBoxLayout;
    server_ = new QLineEdit(this);
    server_->setPlaceholderText(QStringLiteral("https://"));
    uebernehmen_ = new QPushButton(text("Übernehmen"), this);
    // In a dialog, push buttons are auto-default unless told otherwise and would answer Return
    // themselves; `keyPressEvent` decides that here.
    uebernehmen_->setAutoDefault(false);
    serverReihe->addWidget(server_, 1);
    serverReihe->addWidget(uebernehmen_);
    serverBlock->addLayout(serverReihe);
    connect(server_, &QLineEdit::textChanged, this,
            [this] { uebernehmen_->setEnabled(serverUebernehmbar(server_->text(), modell_.server())); });
    connect(uebernehmen_, &QPushButton::clicked, this, [this] {
        if (serverUebernehmbar(server_->text(), modell_.server()))
            modell_.setzeServer(server_->text().toStdString());
        // Off after the click; the next edit or a change of the server judges it again.
        uebernehmen_->setEnabled(false);
    });
    return serverBlock;
}

// How the sign-in works, its message, and the buttons that close or ask for a code.
void AnmeldungView::erklaerBlockBauen() {
    erklaerBlock_ = new QWidget(this);
    auto* erklaerSaeule = new QVBoxLayout(erklaerBlock_);
    erklaerSaeule->setContentsMargins(0, 0, 0, 0);
    auto* erklaerung = new QLabel(text("Die App bekommt einen Code. Den bestätigen Sie im Browser mit Ihrem "
                                       "Quendira-Konto. Das Kennwort geben Sie nie in der App ein."),
                                  erklaerBlock_);
    erklaerung->setWordWrap(true);
    erklaerSaeule->addWidget(erklaerung);
    // Why the last sign-in ended, in the body text where the code stood: it is what the user reads
    // next, beside the button that tries again.
    meldung_ = new QLabel(erklaerBlock_);
    meldung_->setObjectName(QStringLiteral("meldung"));
    meldung_->setTextFormat(Qt::PlainText);
    meldung_->setWordWrap(true);
    meldung_->setContentsMargins(0, 6, 0, 0);
    erklaerSaeule->addWidget(meldung_);
    auto* knoepfe = new QHBoxLayout;
    knoepfe->addStretch(1);
    schliessen_ = new QPushButton(text("Schließen"), erklaerBlock_);
    schliessen_->setAutoDefault(false);
    anfordern_ = new QPushButton(text("Code anfordern"), erklaerBlock_);
    // Being the default only has an effect inside a dialog; in a plain window `keyPressEvent`
    // clicks the button.
    anfordern_->setDefault(true);
    anfordern_->setStyleSheet(Gestaltung::starkerKnopf());
    knoepfe->addWidget(schliessen_);
    knoepfe->addWidget(anfordern_);
    erklaerSaeule->addLayout(knoepfe);
    connect(schliessen_, &QPushButton::clicked, this, [this] { window()->close(); });
    connect(anfordern_, &QPushButton::clicked, this, [this] { modell_.anmelden(true); });
}

// While signing in: the code to confirm, the wait, copy, browser and cancel.
void AnmeldungView::codeBlockBauen() {
    codeBlock_ = new QWidget(this);
    auto* codeSaeule = new QVBoxLayout(codeBlock_);
    codeSaeule->setContentsMargins(0, 0, 0, 0);
    codeText_ = new QLabel(codeBlock_);
    codeText_->setObjectName("codeText");
    codeText_->setWordWrap(true);
    codeText_->setTextFormat(Qt::PlainText);  // names the service's sign-in address
    code_ = new QLabel(codeBlock_);
    code_->setTextFormat(Qt::PlainText);  // the code comes from the service
    code_->setFont(Gestaltung::ziffernPixel(32, QFont::DemiBold));
    code_->setAlignment(Qt::AlignCenter);
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    codeSaeule->addWidget(codeText_);
    codeSaeule->addWidget(code_);
    auto* warteReihe = new QHBoxLayout;
    auto* warten = new QProgressBar(codeBlock_);
    // An empty range makes the bar a busy indicator, as there is no progress to measure.
    warten->setRange(0, 0);
    warten->setTextVisible(false);
    warten->setFixedSize(32, 6);
    warteReihe->addWidget(warten);
    warteReihe->addWidget(nebenText(text("Warte auf Bestätigung"), codeBlock_, false));
    warteReihe->addStretch(1);
    kopieren_ = new QPushButton(text("Code kopieren"), codeBlock_);
    imBrowser_ = new QPushButton(text("Im Browser öffnen"), codeBlock_);
    warteReihe->addWidget(kopieren_);
    warteReihe->addWidget(imBrowser_);
    codeSaeule->addLayout(warteReihe);
    auto* abbrechenReihe = new QHBoxLayout;
    abbrechenReihe->addStretch(1);
    abbrechen_ = new QPushButton(text("Abbrechen"), codeBlock_);
    abbrechenReihe->addWidget(abbrechen_);
    codeSaeule->addLayout(abbrechenReihe);
    for (QPushButton* knopf : {kopieren_, imBrowser_, abbrechen_}) knopf->setAutoDefault(false);
    connect(kopieren_, &QPushButton::clicked, this, [this] {
        // The code can be gone by the time of the click; without the check an empty optional would
        // be dereferenced.
        if (!modell_.geraetecode()) return;
        QClipboard* ablage = QGuiApplication::clipboard();
        ablage->clear();
        ablage->setText(QString::fromStdString(modell_.geraetecode()->userCode));
    });
    connect(imBrowser_, &QPushButton::clicked, this, [this] {
        // Opens a different address from the one in the sentence: `bestaetigungMitCode` here,
        // `bestaetigungsadresse` there.
        if (modell_.geraetecode()) oeffnen(modell_, modell_.geraetecode()->bestaetigungMitCode);
    });
    connect(abbrechen_, &QPushButton::clicked, this, [this] { modell_.anmeldenAbbrechen(); });
}

void AnmeldungView::showEvent(QShowEvent* ereignis) {
    QWidget::showEvent(ereignis);
    // Each showing starts from the model's address, so one typed but not taken is dropped.
    server_->setText(QString::fromStdString(modell_.server()));
}

// A key arrives here when the focused child leaves it alone, so Return works from nearly anywhere
// in the view. Return with a modifier such as Ctrl goes on to the base class.
void AnmeldungView::keyPressEvent(QKeyEvent* ereignis) {
    const bool eingabe = ereignis->key() == Qt::Key_Return || ereignis->key() == Qt::Key_Enter;
    // Enter on the number pad carries the keypad modifier; without removing it that key would not
    // count as unmodified.
    const Qt::KeyboardModifiers tasten = ereignis->modifiers() & ~Qt::KeypadModifier;
    if (eingabe && tasten == Qt::NoModifier) {
        // In the server field a changed address is taken; otherwise, there as anywhere, Return
        // asks for a code.
        if (focusWidget() == server_ && uebernehmen_->isEnabled())
            uebernehmen_->click();
        else if (!erklaerBlock_->isHidden() && anfordern_->isEnabled())
            anfordern_->click();
        // Taken even when neither button could be clicked, so that a surrounding dialog does not
        // press its default button for it.
        ereignis->accept();
        return;
    }
    if (ereignis->key() == Qt::Key_Escape && tasten == Qt::NoModifier) {
        if (!codeBlock_->isHidden())
            abbrechen_->click();
        else if (isWindow())
            close();
        else
            ereignis->ignore();  // in the settings, the settings window decides
        return;
    }
    QWidget::keyPressEvent(ereignis);
}

void AnmeldungView::kontenZeigen() {
    // Old rows leave at once but are deleted later: a row's own button may be what changed the list.
    while (QLayoutItem* alt = listenSaeule_->takeAt(0)) {
        if (QWidget* zeile = alt->widget()) {
            zeile->hide();
            zeile->setParent(nullptr);
            zeile->deleteLater();
        }
        // `takeAt` hands over the layout item, which does not own the widget; the two have to be
        // released separately.
        delete alt;
    }
    if (modell_.konten().empty()) {
        auto* leer = new QLabel(text("Nicht angemeldet"), liste_);
        leer->setStyleSheet(Gestaltung::nebenStil());
        listenSaeule_->addWidget(leer);
        return;
    }
    for (const Konto& konto : modell_.konten()) {
        auto* zeile = new QWidget(liste_);
        zeile->setObjectName(QString::fromStdString(konto.id()));
        auto* reihe = new QHBoxLayout(zeile);
        reihe->setContentsMargins(0, 0, 0, 0);
        reihe->setSpacing(10);
        reihe->addWidget(new Avatar(konto, 32, zeile), 0, Qt::AlignTop);
        auto* spalte = new QVBoxLayout;
        spalte->setSpacing(2);
        auto* kopf = ueberschrift(
            QString::fromStdString(konto.name.value_or(konto.email.value_or(konto.userId))), zeile, 1.0);
        kopf->setObjectName("kopf");
        spalte->addWidget(kopf);
        std::vector<QString> zeilen;
        // The e-mail address gets its own line only when the heading does not already show it:
        // with no name it is the heading, and a name equal to it would repeat it.
        if (konto.name && konto.email && *konto.name != *konto.email)
            zeilen.push_back(QString::fromStdString(*konto.email));
        if (konto.firma) zeilen.push_back(QString::fromStdString(*konto.firma));
        zeilen.push_back(QString::fromStdString(konto.server));
        for (const QString& inhalt : zeilen) {
            auto* label = nebenText({}, zeile, false);
            einpassen(label, inhalt);
            spalte->addWidget(label);
        }
        auto* nutzer = nebenText({}, zeile, false);
        einpassen(nutzer, text("Nutzer-ID ") + QString::fromStdString(konto.userId));
        nutzer->setTextInteractionFlags(Qt::TextSelectableByMouse);
        spalte->addWidget(nutzer);
        reihe->addLayout(spalte, 1);
        reihe->addSpacing(8);
        if (modell_.aktivId() == konto.id()) {
            // The check mark from the program's own symbols, never a character a font may lack.
            auto* aktiv = new QHBoxLayout;
            aktiv->setSpacing(4);
            auto* haken = new QLabel(zeile);
            haken->setObjectName(QStringLiteral("aktivSymbol"));
            // Rendered for the screen's scale: 12 at a ratio of 2 gives 24 pixels, shown at 12.
            haken->setPixmap(Symbole::bild(
                "checkmark", Gestaltung::nebenschrift(zeile->palette(), Gestaltung::mindestFeinesSymbol), 12,
                zeile->devicePixelRatioF()));
            aktiv->addWidget(haken);
            aktiv->addWidget(nebenText(text("Aktiv"), zeile, false));
            reihe->addLayout(aktiv);
            // Works only after `addLayout`: the alignment is set on an entry the row already has.
            reihe->setAlignment(aktiv, Qt::AlignTop);
        } else {
            auto* verwenden = new QPushButton(text("Verwenden"), zeile);
            verwenden->setAutoDefault(false);
            // The id is copied into the handler, because the loop's reference to the account must
            // not be used once this rebuild is over.
            connect(verwenden, &QPushButton::clicked, this,
                    [this, id = konto.id()] { modell_.wechseln(id); });
            reihe->addWidget(verwenden, 0, Qt::AlignTop);
        }
        auto* abmelden = new QPushButton(text("Abmelden"), zeile);
        abmelden->setAutoDefault(false);
        connect(abmelden, &QPushButton::clicked, this, [this, konto] { modell_.abmeldenAnfragen(konto); });
        reihe->addWidget(abmelden, 0, Qt::AlignTop);
        listenSaeule_->addWidget(zeile);
    }
}

// Brings the lower half in line with the model: with a code the code block replaces the
// explanation, and without one the explanation returns, with the message of the last attempt if
// there is one.
void AnmeldungView::anmeldungZeigen() {
    const auto& code = modell_.geraetecode();
    // Read before the blocks are switched, since afterwards it is lost. `isHidden` is the block's
    // own flag, so the answer holds even while the whole view is not shown.
    const bool warteteAufCode = !codeBlock_->isHidden();
    erklaerBlock_->setVisible(!code);
    codeBlock_->setVisible(code.has_value());
    if (code) {
        codeText_->setText(
            bestaetigungsSatz(QUrl(QString::fromStdString(code->bestaetigungsadresse)).toString()));
        code_->setText(QString::fromStdString(code->userCode));
    }
    const auto& meldung = modell_.anmeldeMeldung();
    meldung_->setVisible(meldung.has_value());
    meldung_->setText(meldung ? QString::fromStdString(*meldung) : QString());
    // In the warning red, made readable on the desktop's palette, light or dark.
    Gestaltung::textFarbe(meldung_, Gestaltung::lesbar(Marke::warnrot(), palette()));
    // With no account there is no Close button; Escape still closes a view that is its own window.
    schliessen_->setVisible(!modell_.konten().empty());
    anfordern_->setText(meldung ? text("Erneut versuchen") : text("Code anfordern"));
    // Locked while a sign-in runs, so a second request cannot start from here. This has to come
    // before the focus below, because a disabled button does not take the focus.
    anfordern_->setEnabled(!modell_.meldeAn());
    // The button the keyboard was on has gone with the code.
    if (warteteAufCode && !code && meldung) anfordern_->setFocus(Qt::OtherFocusReason);
}

QString AbmeldenView::offenSatz(std::int64_t anzahl) {
    if (anzahl == 1) return text("Eine Aufnahme dieses Kontos ist noch nicht beim Server.");
    return text("%1 Aufnahmen dieses Kontos sind noch nicht beim Server.").arg(anzahl);
}

AbmeldenView::AbmeldenView(AppModell& modell, QWidget* parent) : QDialog(parent), modell_(modell) {
    setObjectName("abmelden");
    setWindowTitle(text("Abmelden"));
    auto* saeule = new QVBoxLayout(this);
    saeule->setContentsMargins(24, 24, 24, 24);
    // The dialog keeps to the size its content asks for, so it shrinks and grows when the two
    // contents are exchanged, and the user cannot resize it.
    saeule->setSizeConstraint(QLayout::SetFixedSize);
    auto* breite = new QWidget(this);
    // An invisible strip that sets the width: 420 less the two margins of 24 leaves 372. Being
    // part of neither content, it holds the dialog at least this wide for both.
    breite->setFixedSize(420 - 48, 0);
    saeule->addWidget(breite);

    leer_ = new QWidget(this);
    auto* leerSaeule = new QVBoxLayout(leer_);
    leerSaeule->setContentsMargins(0, 0, 0, 0);
    leerSaeule->setSpacing(16);
    auto* nichts = new QLabel(text("Nichts abzumelden."), leer_);
    nichts->setStyleSheet(Gestaltung::nebenStil());
    leerSaeule->addWidget(nichts);
    auto* leerReihe = new QHBoxLayout;
    leerReihe->addStretch(1);
    schliessen_ = new QPushButton(text("Schließen"), leer_);
    schliessen_->setStyleSheet(Gestaltung::starkerKnopf());
    leerReihe->addWidget(schliessen_);
    leerSaeule->addLayout(leerReihe);
    saeule->addWidget(leer_);
    connect(schliessen_, &QPushButton::clicked, this, &QDialog::accept);

    frage_ = new QWidget(this);
    auto* frageSaeule = new QVBoxLayout(frage_);
    frageSaeule->setContentsMargins(0, 0, 0, 0);
    frageSaeule->setSpacing(16);
    frageSaeule->addWidget(ueberschrift(text("Konto abmelden?"), frage_));
    kopf_ = ueberschrift({}, frage_, 1.0);
    frageSaeule->addWidget(kopf_);
    anzahl_ = new QLabel(frage_);
    anzahl_->setWordWrap(true);
    frageSaeule->addWidget(anzahl_);
    frageSaeule->addWidget(
        nebenText(text("Sie bleiben verschlüsselt auf diesem Computer und werden übertragen, sobald "
                       "Sie sich mit diesem Konto wieder anmelden."),
                  frage_, true));
    auto* reihe = new QHBoxLayout;
    reihe->addStretch(1);
    abbrechen_ = new QPushButton(text("Abbrechen"), frage_);
    abbrechen_->setAutoDefault(false);
    abmelden_ = new QPushButton(text("Abmelden"), frage_);
    abmelden_->setStyleSheet(Gestaltung::starkerKnopf());
    reihe->addWidget(abbrechen_);
    reihe->addWidget(abmelden_);
    frageSaeule->addLayout(reihe);
    saeule->addWidget(frage_);
    connect(abbrechen_, &QPushButton::clicked, this, &AbmeldenView::reject);
    connect(abmelden_, &QPushButton::clicked, this, [this] {
        // `konto` is a copy of the question, so it stays valid if the model drops the question
        // while signing out.
        if (const auto konto = modell_.abmeldenFrage()) modell_.abmelden(*konto);
        QDialog::accept();
    });
    // Refreshes on every change, whatever the field, as the number of waiting recordings can
    // change too.
    connect(&modell_, &AppModell::geaendert, this, [this] { auffrischen(); });
    auffrischen();
}

// Cancel and Escape both end here and withdraw the question in the model before the dialog closes.
// When no question is left, the model is not touched.
void AbmeldenView::reject() {
    if (modell_.abmeldenFrage()) modell_.setzeAbmeldenFrage(std::nullopt);
    QDialog::reject();
}

// Only hides the dialog. QDialog's own handler would call `reject` and so withdraw the question;
// closing by the window frame leaves it in the model.
void AbmeldenView::closeEvent(QCloseEvent* ereignis) {
    ereignis->accept();
    hide();
}

void AbmeldenView::auffrischen() {
    const auto& konto = modell_.abmeldenFrage();
    leer_->setVisible(!konto);
    frage_->setVisible(konto.has_value());
    // The default moves along with the visible content, so that Return presses a button the user
    // can see.
    schliessen_->setDefault(!konto);
    abmelden_->setDefault(konto.has_value());
    if (!konto) return;
    QStringList teile{QString::fromStdString(konto->name.value_or(konto->email.value_or(konto->userId)))};
    if (konto->firma) teile << QString::fromStdString(*konto->firma);
    kopf_->setText(teile.join(", "));
    // Asked anew at each refresh, so the sentence follows the model while the dialog is open.
    anzahl_->setText(offenSatz(modell_.offeneAufnahmen(*konto)));
}

}  // namespace quendira
