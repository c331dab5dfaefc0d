/*
 * Runs the consent step before a recording: it shows the sentence to announce, has the user
 * confirm that everyone agreed, and passes the choices to a starter function that by default calls
 * the model. The constructor builds the widgets once; from then on auffrischen derives what they
 * show from the model and a few members, and it runs after each input that matters and on the
 * model's geaendert signal. Pressing start goes through starten into the coroutine startAbwarten,
 * which awaits the result and reports back to fertig. There an error message keeps the dialog
 * open, while its absence resets and closes it.
 */
#include "app/fenster/Einwilligung.h"

#include "app/aussehen/Abgekuerzt.h"
#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/aussehen/Symbole.h"
#include "app/aussehen/Verweise.h"
#include "app/modell/AppModell.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quendira {

namespace {

// Fallback of einwilligungsSatz whenever the route is not device-only, which includes having no
// active account or an account without routes.
const char* const serverSatz =
    "Kurzer Hinweis: Ich nehme dieses Gespräch mit Quendira auf, um daraus eine Notiz zu machen. Ton und "
    "Text "
    "bleiben auf Servern in der EU. Wenn Sie nicht einverstanden sind, sagen Sie es bitte jetzt.";
// Fallback for device-only accounts, the one case in which the sentence may say that the sound
// stays on the computer.
const char* const geraetSatz =
    "Kurzer Hinweis: Ich nehme dieses Gespräch mit Quendira auf, um daraus eine Notiz zu machen. Der Ton "
    "bleibt "
    "auf meinem Rechner, nur der Text geht auf Server in der EU. Wenn Sie nicht einverstanden sind, sagen "
    "Sie es "
    "bitte jetzt.";

using Gestaltung::nebenText;

// A label beside a checkbox that wraps over as many lines as it needs; a click on it toggles
// the box like a click on the box's own text.
class SchalterText : public QLabel {
public:
    SchalterText(const QString& inhalt, QCheckBox* schalter, QWidget* eltern)
        : QLabel(inhalt, eltern), schalter_(schalter) {
        setWordWrap(true);
        setBuddy(schalter);
    }

protected:
    // Acts on release inside the label, so pressing and then dragging off cancels as it does on a
    // button. It uses click() and not setChecked() because the device choice listens to clicked,
    // which a programmatic setChecked() does not emit.
    void mouseReleaseEvent(QMouseEvent* ereignis) override {
        QLabel::mouseReleaseEvent(ereignis);
        if (ereignis->button() == Qt::LeftButton && rect().contains(ereignis->position().toPoint()) &&
            schalter_->isEnabled())
            schalter_->click();
    }

private:
    QCheckBox* schalter_;
};

// A checkbox whose text wraps within the dialog's fixed width instead of widening it; its row
// (the box's parent) is what shows and hides.
QCheckBox* umbrechenderSchalter(const QString& inhalt, QVBoxLayout* saeule, QWidget* eltern) {
    // Box and text share a row widget of their own, so hiding the box alone would leave its text
    // behind. Callers get just the box and reach the row through parentWidget(), as auffrischen
    // does for the device choice.
    auto* zeile = new QWidget(eltern);
    auto* reihe = new QHBoxLayout(zeile);
    reihe->setContentsMargins(0, 0, 0, 0);
    reihe->setSpacing(6);
    auto* schalter = new QCheckBox(zeile);
    // The box carries no text itself; without this name a screen reader would have nothing to read
    // out for it.
    schalter->setAccessibleName(inhalt);
    schalter->setToolTip({});
    reihe->addWidget(schalter, 0, Qt::AlignTop);
    reihe->addWidget(new SchalterText(inhalt, schalter, zeile), 1);
    saeule->addWidget(zeile);
    return schalter;
}

// A symbol of the program's own set before a title: fonts without emoji show it too.
QLabel* symbolBild(const char* name, QWidget* eltern) {
    auto* bild = new QLabel(eltern);
    bild->setObjectName(QStringLiteral("symbol"));
    bild->setProperty("symbol", QString::fromLatin1(name));
    // Colour and pixel ratio are read once, when the picture is built; a later palette change does
    // not redraw it.
    bild->setPixmap(
        Symbole::bild(name, eltern->palette().color(QPalette::WindowText), 16, eltern->devicePixelRatioF()));
    bild->setFixedSize(16, 16);
    bild->setAccessibleName({});
    return bild;
}

// A free coroutine with all parameters by value: its frame holds its own copies across the
// co_await, whatever happens meanwhile to the dialog or to the caller's locals.
QCoro::Task<> startAbwarten(
    QPointer<EinwilligungView> dialog, EinwilligungView::Starter starter, std::string titel,
    bool einwilligung, std::optional<Termin> termin, std::optional<bool> aufDemGeraet,
    std::optional<ServerAufnahme> fortsetzen,
    std::function<void(std::optional<std::string>, std::optional<std::string>)> dann) {
    // Copied out before termin is moved into the starter on the next statement; read afterwards,
    // the link could be gone.
    const std::optional<std::string> beitreten = termin ? termin->joinUrl : std::nullopt;
    const std::optional<std::string> meldung = co_await starter(
        std::move(titel), einwilligung, std::move(termin), aufDemGeraet, std::move(fortsetzen));
    // `dann` holds a bare pointer to the dialog. The QPointer turns null when the dialog is
    // destroyed during the wait, and then the result is dropped instead of calling into freed
    // memory.
    if (dialog) dann(meldung, beitreten);
}

}  // namespace

// The route picks the table first, the language second, and the two tables never stand in for each
// other. Example: a device-only account whose hinweisGeraet has just "de", asked for "en", gets
// the built-in geraetSatz, not an entry from hinweis.
QString einwilligungsSatz(const std::optional<Konto>& aktiv, const std::string& sprache) {
    const bool nurGeraet = aktiv && aktiv->wege && aktiv->wege->nurGeraet;
    if (aktiv && aktiv->wege) {
        const auto& tabelle = nurGeraet ? aktiv->wege->hinweisGeraet : aktiv->wege->hinweis;
        if (tabelle) {
            const auto eintrag = tabelle->find(sprache);
            if (eintrag != tabelle->end()) return QString::fromStdString(eintrag->second);
        }
    }
    return text(nurGeraet ? geraetSatz : serverSatz);
}

// The lambda keeps a reference to the model, as does modell_, so the model must outlive the
// dialog.
EinwilligungView::EinwilligungView(AppModell& modell, QWidget* parent)
    : EinwilligungView(
          modell,
          [&modell](std::string titel, bool einwilligung, std::optional<Termin> termin,
                    std::optional<bool> aufDemGeraet, std::optional<ServerAufnahme> fortsetzen) {
              return modell.starten(std::move(titel), einwilligung, std::move(termin), aufDemGeraet,
                                    std::move(fortsetzen));
          },
          parent) {}

EinwilligungView::EinwilligungView(AppModell& modell, Starter starter, QWidget* parent)
    : QDialog(parent), modell_(modell), starter_(std::move(starter)) {
    setObjectName("einwilligung");
    setWindowTitle(text("Aufnahme starten"));
    auto* saeule = Gestaltung::dialogSaeule(this);

    saeule->addWidget(Gestaltung::ueberschrift(text("Sagen Sie es den anderen"), this));
    auto* warnung =
        new QLabel(text("Ein Gespräch ohne Wissen der anderen mitzuschneiden ist verboten (§ 201 StGB, "
                        "DSGVO). Sagen Sie zu Beginn, dass Sie aufnehmen, oder schreiben Sie diesen Satz "
                        "in den Meeting-Chat:"),
                   this);
    warnung->setWordWrap(true);
    saeule->addWidget(warnung);

    saeule->addWidget(satzKastenBauen());
    fortsetzenBlockBauen();
    saeule->addWidget(fortsetzenBlock_);
    terminBlockBauen();
    saeule->addWidget(terminBlock_);

    titel_ = new QLineEdit(this);
    titel_->setPlaceholderText(text("Titel (optional)"));
    saeule->addWidget(titel_);

    bestaetigt_ = umbrechenderSchalter(
        text("Alle Anwesenden wissen Bescheid und sind mit der Aufnahme einverstanden."), saeule, this);
    // toggled also fires for changes made by code, so the start button follows the box when fertig
    // unticks it.
    connect(bestaetigt_, &QCheckBox::toggled, this, [this] { auffrischen(); });

    geraetWahl_ =
        umbrechenderSchalter(text("Auf diesem Computer transkribieren (langsamer, der Computer rechnet nach "
                                  "dem Ende einige Minuten)"),
                             saeule, this);
    // clicked, not toggled: auffrischen sets this box itself, and with toggled the preset would be
    // stored as if the user had chosen it.
    connect(geraetWahl_, &QCheckBox::clicked, this, [this](bool an) {
        aufDemGeraet_ = an;
        auffrischen();
    });
    geraetHinweis_ = nebenText(text("Transkribiert wird nach dem Ende auf diesem Computer."), this);
    saeule->addWidget(geraetHinweis_);
    saeule->addWidget(nebenText(
        text("Kein Bot im Meeting: aufgenommen wird auf diesem Computer, Systemton und Mikrofon getrennt."),
        this));

    meldung_ = nebenText({}, this);
    saeule->addWidget(meldung_);

    saeule->addLayout(knoepfeBauen());

    // Some platform themes (GNOME's among them) make Return press the focused button: on the
    // ticked consent box it would untick it, on "Abbrechen" close the dialog, and nothing would
    // start. Return means the start here, whatever the theme; Space still toggles and presses.
    for (QAbstractButton* knopf : findChildren<QAbstractButton*>()) {
        // This loop must come after all the buttons are built, since findChildren sees just those
        // that exist by now. It covers check boxes and tool buttons too; the start button is left
        // out because it handles Return itself.
        if (knopf != start_) knopf->installEventFilter(this);
    }

    connect(&modell_, &AppModell::geaendert, this, [this] { auffrischen(); });
    // Needs every widget pointer set, hence the last step; it also gives the start button its
    // first caption and leaves it disabled, as the box is unticked.
    auffrischen();
}

// Plain Return or Enter is swallowed on press and release alike, even when the start is disabled,
// so the focused button never sees half a key stroke. The keypad flag is masked out, so the
// numeric Enter counts as plain, while Ctrl+Return passes through. Auto-repeat is swallowed
// without a click, so a held key starts once at most.
bool EinwilligungView::eventFilter(QObject* ziel, QEvent* ereignis) {
    const auto art = ereignis->type();
    if (art != QEvent::KeyPress && art != QEvent::KeyRelease) return QDialog::eventFilter(ziel, ereignis);
    const auto* taste = static_cast<QKeyEvent*>(ereignis);
    const bool eingabe = taste->key() == Qt::Key_Return || taste->key() == Qt::Key_Enter;
    if (!eingabe || (taste->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QDialog::eventFilter(ziel, ereignis);
    if (art == QEvent::KeyPress && !taste->isAutoRepeat() && start_->isEnabled()) start_->click();
    return true;
}

// The sentence to say or paste, with its copy button.
QWidget* EinwilligungView::satzKastenBauen() {
    auto* kasten = new QWidget(this);
    kasten->setObjectName("satzKasten");
    kasten->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps background and rounding on the box itself; a bare declaration would
    // apply to the label and button inside as well.
    kasten->setStyleSheet(
        QStringLiteral("#satzKasten { background: %1; border-radius: 8px; }").arg(Gestaltung::flaeche(38)));
    auto* kastenSaeule = new QVBoxLayout(kasten);
    kastenSaeule->setContentsMargins(12, 12, 12, 12);
    kastenSaeule->setSpacing(8);
    satzText_ = new QLabel(kasten);
    // The sentence may come from the company's table; as plain text, characters that look like
    // markup appear exactly as they are copied.
    satzText_->setTextFormat(Qt::PlainText);
    satzText_->setWordWrap(true);
    satzText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    kopieren_ = new QToolButton(kasten);
    kopieren_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    kopieren_->setIconSize(QSize(14, 14));
    kastenSaeule->addWidget(satzText_);
    kastenSaeule->addWidget(kopieren_, 0, Qt::AlignLeft);
    // satz() is evaluated again here, so the clipboard gets the sentence for the account active at
    // the click. The "Kopiert" caption then stays until a successful start resets it.
    connect(kopieren_, &QToolButton::clicked, this, [this] {
        QClipboard* ablage = QGuiApplication::clipboard();
        ablage->clear();
        ablage->setText(satz());
        kopiert_ = true;
        auffrischen();
    });
    return kasten;
}

// The recording this one continues.
void EinwilligungView::fortsetzenBlockBauen() {
    fortsetzenBlock_ = new QWidget(this);
    auto* fortsetzenSaeule = new QVBoxLayout(fortsetzenBlock_);
    fortsetzenSaeule->setContentsMargins(0, 0, 0, 0);
    // One line at the dialog's width: a long title ends in "…", it never widens the dialog.
    fortsetzenTitel_ = new Abgekuerzt(Qt::ElideRight, fortsetzenBlock_);
    auto* fortsetzenReihe = new QHBoxLayout;
    fortsetzenReihe->setSpacing(6);
    fortsetzenReihe->addWidget(symbolBild("record.circle", fortsetzenBlock_));
    fortsetzenReihe->addWidget(fortsetzenTitel_, 1);
    fortsetzenSaeule->addLayout(fortsetzenReihe);
    fortsetzenSaeule->addWidget(nebenText(text("Die neue Aufnahme wird hinten angehängt. Danach wird die "
                                               "Notiz aus der ganzen Aufnahme neu erstellt."),
                                          fortsetzenBlock_));
}

// The event the recording takes its title and people from, and the button to record without it.
void EinwilligungView::terminBlockBauen() {
    terminBlock_ = new QWidget(this);
    auto* terminSaeule = new QVBoxLayout(terminBlock_);
    terminSaeule->setContentsMargins(0, 0, 0, 0);
    auto* terminReihe = new QHBoxLayout;
    terminReihe->setSpacing(8);
    terminTitel_ = new Abgekuerzt(Qt::ElideRight, terminBlock_);
    ohneTermin_ = new QToolButton(terminBlock_);
    ohneTermin_->setIcon(Symbole::symbol("xmark.circle", Gestaltung::nebenschrift(palette())));
    ohneTermin_->setIconSize(QSize(16, 16));
    ohneTermin_->setAutoRaise(true);
    ohneTermin_->setToolTip(text("Ohne Termin aufnehmen"));
    ohneTermin_->setAccessibleName(text("Ohne Termin aufnehmen"));
    terminReihe->addWidget(symbolBild("calendar", terminBlock_));
    terminReihe->addWidget(terminTitel_, 1);
    terminReihe->addSpacing(8);
    terminReihe->addWidget(ohneTermin_);
    terminSaeule->addLayout(terminReihe);
    terminSaeule->addWidget(
        nebenText(text("Titel, Teilnehmer und Firmen kommen aus dem Termin in die Notiz."), terminBlock_));
    // The free title is emptied before the event is dropped, so the field is already blank when it
    // takes the event's place. The change of view itself comes through the model's geaendert
    // signal.
    connect(ohneTermin_, &QToolButton::clicked, this, [this] {
        titel_->clear();
        modell_.setzeVorgemerkt(std::nullopt);
    });
}

QHBoxLayout* EinwilligungView::knoepfeBauen() {
    auto* knoepfe = new QHBoxLayout;
    knoepfe->addStretch(1);
    abbrechen_ = new QPushButton(text("Abbrechen"), this);
    // Push buttons in a dialog are auto-default unless told otherwise, and focus would make this
    // one the default in place of the start button.
    abbrechen_->setAutoDefault(false);
    start_ = new QPushButton(this);
    start_->setDefault(true);
    start_->setStyleSheet(Gestaltung::starkerKnopf());
    knoepfe->addWidget(abbrechen_);
    knoepfe->addWidget(start_);
    connect(abbrechen_, &QPushButton::clicked, this, &EinwilligungView::reject);
    connect(start_, &QPushButton::clicked, this, &EinwilligungView::starten);
    return knoepfe;
}

// Computed anew on each call, so a change of account or language shows at the next refresh.
QString EinwilligungView::satz() const {
    return einwilligungsSatz(modell_.aktiv(), Verweise::englisch() ? "en" : "de");
}

// Safe to call at any time, as it sets everything from current state. Exactly one of three inputs
// shows: a recording to continue wins over an event, and an event over the free title. With both a
// recording and an event set, just the recording's block is visible.
void EinwilligungView::auffrischen() {
    satzText_->setText(satz());
    kopieren_->setText(kopiert_ ? text("Kopiert") : text("Satz kopieren"));
    kopieren_->setIcon(
        Symbole::symbol(kopiert_ ? "checkmark" : "doc.on.doc", palette().color(QPalette::ButtonText)));

    const auto& fortsetzen = modell_.fortsetzenVon();
    const auto& termin = modell_.vorgemerkt();
    fortsetzenBlock_->setVisible(fortsetzen.has_value());
    terminBlock_->setVisible(!fortsetzen && termin);
    titel_->setVisible(!fortsetzen && !termin);
    if (fortsetzen)
        fortsetzenTitel_->setzeText(fortsetzen->titel.empty() ? text("Aufnahme ohne Titel")
                                                              : QString::fromStdString(fortsetzen->titel));
    if (termin)
        terminTitel_->setzeText(termin->title.empty() ? text("Termin ohne Titel")
                                                      : QString::fromStdString(termin->title));

    // The user's own choice outranks the preset. With aufDemGeraet_ empty and geraetStandard()
    // true the box is ticked; once the user unticks it, the stored false keeps it unticked through
    // later refreshes. The hint replaces the box where there is no choice but the device is
    // preset.
    const bool waehlbar = !fortsetzen && modell_.geraetWaehlbar();
    geraetWahl_->parentWidget()->setVisible(waehlbar);
    geraetWahl_->setChecked(aufDemGeraet_.value_or(modell_.geraetStandard()));
    geraetHinweis_->setVisible(!fortsetzen && !waehlbar && modell_.geraetStandard());

    meldung_->setVisible(meldungText_.has_value());
    meldung_->setText(meldungText_ ? QString::fromStdString(*meldungText_) : QString());

    if (fortsetzen)
        start_->setText(text("Weiter aufnehmen"));
    else if (termin && termin->joinUrl)
        start_->setText(text("Beitreten und aufnehmen"));
    else
        start_->setText(text("Aufnahme starten"));
    // Disabled while a start is pending, so a second click or Return cannot begin another one.
    start_->setEnabled(bestaetigt_->isChecked() && !startet_);
}

void EinwilligungView::showEvent(QShowEvent* ereignis) {
    QDialog::showEvent(ereignis);
    // Typing goes to the title at once; where there is none, to the consent box.
    if (!titel_->isHidden())
        titel_->setFocus(Qt::ActiveWindowFocusReason);
    else
        bestaetigt_->setFocus(Qt::ActiveWindowFocusReason);
}

// QDialog brings Escape and closing the window here too, not just "Abbrechen". Both marks are
// cleared in the model, so a cancelled event or continuation does not reappear at the next
// opening.
void EinwilligungView::reject() {
    modell_.setzeVorgemerkt(std::nullopt);
    modell_.setzeFortsetzenVon(std::nullopt);
    QDialog::reject();
}

// The flag is set before anything is awaited, and the guard repeats the button's conditions for
// calls that arrive another way. Event and recording are copied from the model, whose state may
// change while the start runs. QCoro tasks begin at the call and carry on after the returned task
// is discarded, so nothing waits here; the result arrives in fertig.
void EinwilligungView::starten() {
    if (startet_ || !bestaetigt_->isChecked()) return;
    startet_ = true;
    auffrischen();
    const std::optional<Termin> termin = modell_.vorgemerkt();
    const std::optional<ServerAufnahme> fortsetzen = modell_.fortsetzenVon();
    const bool einwilligung = bestaetigt_->isChecked();
    auto dann = [this](std::optional<std::string> meldung, std::optional<std::string> beitreten) {
        fertig(std::move(meldung), std::move(beitreten));
    };
    // Continuing takes the title from the recording and passes neither event nor device choice,
    // even if the user had set one earlier in this dialog.
    if (fortsetzen) {
        startAbwarten(this, starter_, fortsetzen->titel, einwilligung, std::nullopt, std::nullopt, fortsetzen,
                      dann);
    } else {
        // An event's title is used as it is, even when empty; text typed into the hidden title
        // field is not consulted.
        const std::string titel = termin ? termin->title : titel_->text().toStdString();
        startAbwarten(this, starter_, titel, einwilligung, termin, aufDemGeraet_, std::nullopt, dann);
    }
}

// Any message, even an empty one, means failure: title, tick and device choice stay, and with
// startet_ false again the user can retry at once. Without a message the start succeeded, and the
// inputs are cleared so that a next showing of the same dialog needs fresh consent.
void EinwilligungView::fertig(std::optional<std::string> meldung, std::optional<std::string> beitreten) {
    meldungText_ = std::move(meldung);
    startet_ = false;
    if (meldungText_) {
        auffrischen();
        return;
    }
    // Only an encrypted web address is opened; a meeting program's own scheme or plain http is not.
    if (beitreten) modell_.imBrowser(*beitreten, AppModell::BrowserRegel::nurHttps);
    titel_->clear();
    bestaetigt_->setChecked(false);
    kopiert_ = false;
    aufDemGeraet_.reset();
    // Unticking the box above already refreshed once, before the copy mark and device choice were
    // reset; this call shows the complete reset.
    auffrischen();
    QDialog::accept();
}

}  // namespace quendira
