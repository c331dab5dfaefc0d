/*
 * Builds the window's widgets once and from then on only refreshes them from the model. The
 * constructor makes the head, the switch and the two pages, then connects the model's change
 * signal and runs every refresh once, so all widgets must exist before the first refresh. Input
 * goes the other way: a click or a sent field ends in `speichern` or `senden`, which call the
 * model, and what changes there comes back as a changed field that picks the refreshes to run.
 * Which page shows is not stored but worked out anew by `gewaehlt`; what persists between
 * refreshes is the user's choice, the last scroll key and the last note's id.
 */
#include "app/live/LiveFensterView.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QScrollBar>

#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/aussehen/Symbole.h"
#include "app/aussehen/ZeichenForm.h"

namespace quendira {

namespace {

// Hands the label back so that making and styling it fit in one expression.
QLabel* schrift(QLabel* l, int punkte, bool sekundaer = false, QFont::Weight gewicht = QFont::Normal) {
    Gestaltung::pixelSchrift(l, punkte, gewicht);
    if (sekundaer) Gestaltung::nebenFarbe(l);
    return l;
}

// Blanks and line breaks alone count as empty. Only a copy is trimmed, so a text that passes goes
// to the model with its outer blanks.
bool leer(const QString& s) {
    return s.trimmed().isEmpty();
}

QLabel* waehlbar(QLabel* l) {
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    return l;
}

// A page for an empty list: symbol, large line and small line, held in the middle by equal
// stretches above and below. It becomes index 0 of its stack, with the real content at index 1.
QWidget* leerZustand(QWidget* eltern, const char* symbol, int groesse, const char* gross, const char* klein) {
    auto* seite = new QWidget(eltern);
    auto* spalte = new QVBoxLayout(seite);
    spalte->addStretch(1);
    auto* bild = new QLabel(seite);
    bild->setObjectName(QStringLiteral("symbol"));
    bild->setPixmap(Symbole::bild(symbol, Gestaltung::nebenschrift(seite->palette()), groesse,
                                  seite->devicePixelRatioF()));
    bild->setAlignment(Qt::AlignCenter);
    bild->setAccessibleName({});
    spalte->addWidget(bild);
    for (auto [t, punkte, sek] : {std::tuple{gross, 14, false}, {klein, 11, true}}) {
        auto* l = schrift(new QLabel(text(t), seite), punkte, sek);
        l->setAlignment(Qt::AlignCenter);
        l->setWordWrap(true);
        spalte->addWidget(l);
    }
    spalte->addStretch(1);
    return seite;
}

// Gives back the scroll area and, through `inhalt`, the widget inside it that takes the rows. The
// area owns that widget.
QScrollArea* rolle(QWidget* eltern, QWidget*& inhalt) {
    auto* r = new QScrollArea(eltern);
    r->setWidgetResizable(true);
    r->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the wrap width the same when the content first outgrows the
    // view.
    r->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    inhalt = new QWidget(r);
    r->setWidget(inhalt);
    return r;
}

// The layout has to go first: a widget takes no second layout while it has one, and deleting a
// layout leaves the widgets it placed alive, so these are deleted one by one. Only direct children
// are listed, since each takes its own children along; a deeper search would return pointers
// already deleted.
void leeren(QWidget* inhalt) {
    delete inhalt->layout();
    for (QWidget* kind : inhalt->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete kind;
}

QPushButton* sendeKnopf(QWidget* eltern, const char* hilfe, const char* name) {
    auto* k = new QPushButton(eltern);
    k->setFlat(true);
    k->setIconSize(QSize(20, 20));
    k->setFixedSize(28, 28);
    k->setToolTip(text(hilfe));
    k->setAccessibleName(text(name));
    return k;
}

// Colours the icon only; whether the button can be pressed is set separately in
// `knoepfeAuffrischen`.
void knopfFarbe(QPushButton* k, bool an) {
    k->setIcon(Symbole::symbol("arrow.up.circle.fill",
                               an ? Gestaltung::tinte(k->palette(), Gestaltung::mindestSymbol)
                                  : Gestaltung::nebenschrift(k->palette())));
}

}  // namespace

LiveFensterView::LiveFensterView(AppModell& modell, Zugang zugang, QWidget* eltern)
    : QWidget(eltern), modell_(modell), zugang_(std::move(zugang)) {
    setMinimumSize(340, 360);
    resize(420, 560);
    auto* spalte = new QVBoxLayout(this);
    spalte->setSpacing(0);
    spalte->addLayout(kopfBauen());
    umschalterBauen();
    spalte->addWidget(umschalter_);
    spalte->addWidget(Gestaltung::linie(this, QFrame::Sunken));
    seiten_ = new QStackedWidget(this);
    // The order fixes the indices `kopfAuffrischen` selects: 0 for the notes, 1 for the live page.
    seiten_->addWidget(notizSeiteBauen());
    seiten_->addWidget(liveSeiteBauen());
    spalte->addWidget(seiten_, 1);
    modellVerbinden();
    kopfAuffrischen();
    listeAuffrischen();
    notizenAuffrischen();
    knoepfeAuffrischen();
    if (modell_.laeuftAufnahme()) notiz_->setFocus();
}

// Symbol, title and status, run time.
QHBoxLayout* LiveFensterView::kopfBauen() {
    auto* kopf = new QHBoxLayout();
    kopf->setSpacing(8);
    kopf->addWidget(new ZeichenBild(18, this), 0, Qt::AlignVCenter);
    auto* texte = new QVBoxLayout();
    // Each one line: a long title or status ends in "…" at the window's width.
    titel_ = new Abgekuerzt(Qt::ElideRight, this);
    status_ = new Abgekuerzt(Qt::ElideRight, this);
    schrift(titel_, 15, false, QFont::DemiBold);
    schrift(status_, 11, true);
    texte->addWidget(titel_);
    texte->addWidget(status_);
    kopf->addLayout(texte, 1);
    laufzeit_ = schrift(new QLabel(this), 13);
    laufzeit_->setFont(Gestaltung::ziffernPixel(15));
    kopf->addWidget(laufzeit_);
    return kopf;
}

// Notes or live transcript.
void LiveFensterView::umschalterBauen() {
    umschalter_ = new QWidget(this);
    auto* knoepfe = new QHBoxLayout(umschalter_);
    zuNotizen_ = new QPushButton(text("Notizen"), umschalter_);
    zuLive_ = new QPushButton(text("Live-Transkript"), umschalter_);
    // The group is exclusive by default: checking one button unchecks the other.
    auto* gruppe = new QButtonGroup(umschalter_);
    for (QPushButton* k : {zuNotizen_, zuLive_}) {
        k->setCheckable(true);
        gruppe->addButton(k);
        knoepfe->addWidget(k);
    }
    umschalter_->setAccessibleName(text("Ansicht"));
    // `clicked` and not `toggled`: `kopfAuffrischen` sets the checked state itself, and that must
    // not count as a choice by the user.
    connect(zuNotizen_, &QPushButton::clicked, this, [this] { waehlen(LiveRegeln::Ansicht::notizen); });
    connect(zuLive_, &QPushButton::clicked, this, [this] { waehlen(LiveRegeln::Ansicht::live); });
}

// The notes, empty or as a list, and the field for a new one.
QWidget* LiveFensterView::notizSeiteBauen() {
    auto* notizen = new QWidget(seiten_);
    auto* notizSpalte = new QVBoxLayout(notizen);
    notizSpalte->setSpacing(0);
    notizSeite_ = new QStackedWidget(notizen);
    notizSeite_->addWidget(leerZustand(
        notizSeite_, "note.text", 26, "Noch keine Notizen",
        "Tippen Sie unten einen Stichpunkt und drücken Sie Return. Er bekommt die Zeit in der Aufnahme."));
    notizRolle_ = rolle(notizSeite_, notizInhalt_);
    notizSeite_->addWidget(notizRolle_);
    notizSpalte->addWidget(notizSeite_, 1);
    notizSpalte->addWidget(Gestaltung::linie(notizen, QFrame::Sunken));
    auto* eingabe = new QHBoxLayout();
    eingabe->setSpacing(6);
    notiz_ = new WachsendesFeld(notizen);
    notiz_->setPlaceholderText(text("Notiz zu diesem Moment"));
    speichern_ = sendeKnopf(notizen, "Notiz mit der aktuellen Zeit speichern", "Notiz speichern");
    eingabe->addWidget(notiz_, 1, Qt::AlignBottom);
    eingabe->addWidget(speichern_, 0, Qt::AlignBottom);
    notizSpalte->addLayout(eingabe);
    connect(notiz_, &WachsendesFeld::abgeschickt, this, [this] { speichern(); });
    connect(notiz_, &WachsendesFeld::textChanged, this, [this] { knoepfeAuffrischen(); });
    // A new note's row is laid out later: the list follows once its height is known.
    connect(notizRolle_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int hoechstens) {
        // Without a new note a range change, such as from resizing the window, leaves the scroll
        // position to the user.
        if (!notizUnten_) return;
        notizUnten_ = false;
        notizRolle_->verticalScrollBar()->setValue(hoechstens);
    });
    connect(speichern_, &QPushButton::clicked, this, [this] { speichern(); });
    return notizen;
}

// The live transcript, or why it is off, and the field for a question.
QWidget* LiveFensterView::liveSeiteBauen() {
    auto* live = new QWidget(seiten_);
    auto* liveSpalte = new QVBoxLayout(live);
    liveSpalte->setSpacing(0);
    liveSeite_ = new QStackedWidget(live);
    liveSeite_->addWidget(leerZustand(
        liveSeite_, "text.bubble", 28, "Das Live-Transkript ist aus.",
        "Unter Einstellungen, Allgemein lässt es sich einschalten. Es gilt ab der nächsten Aufnahme."));
    liste_ = new LiveListe(liveSeite_);
    // The list calls this only for links that passed `LiveRegeln::linkErlaubt`; without an
    // `oeffnen` a click does nothing.
    liste_->linkGeklickt = [this](const QString& adresse) {
        if (zugang_.oeffnen) zugang_.oeffnen(adresse);
    };
    liveSeite_->addWidget(liste_);
    liveSpalte->addWidget(liveSeite_, 1);
    fuss_ = new QWidget(live);
    auto* fussSpalte = new QVBoxLayout(fuss_);
    fussSpalte->setSpacing(6);
    fussSpalte->addWidget(Gestaltung::linie(fuss_, QFrame::Sunken));
    auto* frageZeile = new QHBoxLayout();
    frage_ = new WachsendesFeld(fuss_);
    frage_->setPlaceholderText(text("Frage zum bisher Gesagten"));
    senden_ = sendeKnopf(fuss_, "Frage senden", "Frage senden");
    frageZeile->addWidget(frage_, 1, Qt::AlignBottom);
    frageZeile->addWidget(senden_, 0, Qt::AlignBottom);
    fussSpalte->addLayout(frageZeile);
    fussText_ = schrift(new QLabel(fuss_), 10, true);
    fussText_->setTextFormat(Qt::PlainText);  // may carry the service's error text
    fussText_->setWordWrap(true);
    fussSpalte->addWidget(fussText_);
    liveSpalte->addWidget(fuss_);
    connect(frage_, &WachsendesFeld::abgeschickt, this, [this] { senden(); });
    connect(frage_, &WachsendesFeld::textChanged, this, [this] { knoepfeAuffrischen(); });
    connect(senden_, &QPushButton::clicked, this, [this] { senden(); });
    return live;
}

// Maps each changed field to the refreshes that depend on it. With `this` as the context object
// the connection ends when the window is destroyed.
void LiveFensterView::modellVerbinden() {
    connect(&modell_, &AppModell::geaendert, this, [this](AppModell::Feld feld) {
        using F = AppModell::Feld;
        switch (feld) {
            case F::laufzeit:  // ten times a second: only the run time, once a second
                if (const QString neu = QString::fromStdString(laufzeit(modell_.laufzeit()));
                    neu != laufzeit_->text())
                    laufzeit_->setText(neu);
                break;
            // The title appears in the head only, so list and buttons stay untouched.
            case F::titel:
                kopfAuffrischen();
                break;
            // These fields can change the chosen page, the entries or what may be sent, so all
            // three refreshes run. The notes depend on none of them and are rebuilt only for
            // `stichpunkte`.
            case F::zustand:
            case F::konten:
            case F::aktivId:
            case F::liveStand:
            case F::liveFragen:
                kopfAuffrischen();
                listeAuffrischen();
                knoepfeAuffrischen();
                break;
            case F::stichpunkte:
                notizenAuffrischen();
                break;
            default:
                break;
        }
    });
}

// `wahl_` is empty until the user clicks the switch; the rule then gets no choice to go by, only
// the account and whether a live state exists.
LiveRegeln::Ansicht LiveFensterView::gewaehlt() const {
    return LiveRegeln::gewaehlt(modell_.aktiv(), wahl_, stand().has_value());
}

// The buttons need no refresh here, as none of their conditions depends on the page shown.
void LiveFensterView::waehlen(LiveRegeln::Ansicht ansicht) {
    wahl_ = ansicht;
    kopfAuffrischen();
    listeAuffrischen();
    if (ansicht == LiveRegeln::Ansicht::notizen && modell_.laeuftAufnahme()) notiz_->setFocus();
}

// Needs a recording and a running transcript; a missing `laeuft` counts as not running.
bool LiveFensterView::kannFragen() const {
    return modell_.laeuftAufnahme() && zugang_.laeuft && zugang_.laeuft();
}
bool LiveFensterView::kannSenden() const {
    return kannFragen() && !leer(frage_->text());
}
bool LiveFensterView::kannSpeichern() const {
    return modell_.laeuftAufnahme() && !leer(notiz_->text());
}

// Checks again because the field's own signal also leads here, without passing through the button
// and its enabled state.
void LiveFensterView::senden() {
    if (!kannSenden()) return;
    modell_.liveFrageStellen(frage_->text().toStdString());
    frage_->clear();
}

void LiveFensterView::speichern() {
    if (!kannSpeichern()) return;
    modell_.notieren(notiz_->text().toStdString());
    notiz_->clear();
}

void LiveFensterView::kopfAuffrischen() {
    const bool laeuft = modell_.laeuftAufnahme();
    const QString titel = laeuft ? QString::fromStdString(modell_.titel()) : text("Im Meeting");
    titel_->setzeText(titel);
    setWindowTitle(titel);
    const auto ansicht = gewaehlt();
    status_->setzeText(ansicht == LiveRegeln::Ansicht::live
                           ? LiveRegeln::statusText(stand(), modell_.zustand())
                           : LiveRegeln::notizStatus(modell_.zustand()));
    laufzeit_->setVisible(laeuft);
    laufzeit_->setText(QString::fromStdString(laufzeit(modell_.laufzeit())));
    // Both colours come from the window's palette, not the label's: the label's may still hold the
    // dimmed colour of a pause, and resuming would then never restore the normal one.
    QPalette p = laufzeit_->palette();
    p.setColor(QPalette::WindowText, modell_.zustand() == AufnahmeZustand::pausiert
                                         ? Gestaltung::nebenschrift(palette())
                                         : palette().color(QPalette::WindowText));
    laufzeit_->setPalette(p);
    umschalter_->setVisible(Konto::liveTranskriptErlaubt(modell_.aktiv()));
    // An exclusive group ignores unchecking its checked button. Going from notes to live, this
    // line therefore does nothing and the next one moves the check; going back, this line alone
    // moves it.
    zuNotizen_->setChecked(ansicht == LiveRegeln::Ansicht::notizen);
    zuLive_->setChecked(ansicht == LiveRegeln::Ansicht::live);
    seiten_->setCurrentIndex(ansicht == LiveRegeln::Ansicht::live ? 1 : 0);
}

// Shows the live state merged with the questions, or the empty page without one. The question row
// is settled first, since it depends on the account alone and must be right in both cases.
void LiveFensterView::listeAuffrischen() {
    const auto aktiv = modell_.aktiv();
    fuss_->setVisible(Konto::liveTranskriptErlaubt(aktiv) && Konto::liveFragenErlaubt(aktiv));
    const auto s = stand();
    if (!s) {
        liveSeite_->setCurrentIndex(0);
        return;
    }
    liveSeite_->setCurrentIndex(1);
    auto eintraege = LiveRegeln::verlauf(*s, modell_.liveFragen(), modell_.liveAbMs());
    // Taken before `setzen`, which moves the entries away.
    const std::string schluessel = LiveRegeln::scrollSchluessel(eintraege, modell_.liveFragen());
    // Set before the entries: `setzen` places the hint when the list is empty and measures its
    // height from this text.
    liste_->setzeHinweis(
        s->zustand.ist<LiveZustand::Laeuft>()
            ? text("Noch nichts erkannt. Der Text erscheint einige Sekunden nach dem Gesagten.")
            : QString());
    liste_->setzen(std::move(eintraege));
    // The heights are known now, so the end is where the newest entry ends.
    if (schluessel_.empty())
        liste_->nachUnten(false);
    else if (schluessel != schluessel_)
        liste_->nachUnten(true);
    // The first filling jumps to the end and a changed key glides there. With an equal key no
    // scroll is requested, so a user who has scrolled up stays where they are.
    schluessel_ = schluessel;
}

// Rebuilds all rows on every change instead of comparing them.
void LiveFensterView::notizenAuffrischen() {
    const auto& punkte = modell_.stichpunkte();
    notizSeite_->setCurrentIndex(punkte.empty() ? 0 : 1);
    leeren(notizInhalt_);
    auto* spalte = new QVBoxLayout(notizInhalt_);
    spalte->setSpacing(8);
    for (const auto& p : punkte) {
        auto* zeile = new QHBoxLayout();
        zeile->setSpacing(8);
        // The offset is in milliseconds, the formatter takes seconds: 83500 becomes 83.5.
        zeile->addWidget(
            schrift(new QLabel(QString::fromStdString(laufzeit(static_cast<double>(p.beiMs) / 1000.0)),
                               notizInhalt_),
                    11, true),
            0, Qt::AlignTop);
        auto* t = waehlbar(new QLabel(notizInhalt_));
        // A note such as "<b>" must appear as typed; by default the label would guess the format
        // and could render it as markup.
        t->setTextFormat(Qt::PlainText);
        t->setText(QString::fromStdString(p.text));
        zeile->addWidget(t, 1);
        spalte->addLayout(zeile);
    }
    // Takes the spare height, so a few notes stay at the top instead of spreading out.
    spalte->addStretch(1);
    const std::string letzte = punkte.empty() ? std::string() : punkte.back().id;
    // A different last id asks for a scroll to the end: with "b" remembered and "c" now last, the
    // flag goes up. The scroll waits for `rangeChanged`, because the new rows have no height yet.
    if (letzte != letzteNotiz_ && !letzte.empty()) {
        notizUnten_ = true;
    }
    // With no notes this becomes empty again, so the next note counts as new whatever its id.
    letzteNotiz_ = letzte;
}

// Runs on every edit of either field as well as on model changes, so the buttons follow the text
// while it is typed.
void LiveFensterView::knoepfeAuffrischen() {
    const bool aufnahme = modell_.laeuftAufnahme();
    frage_->setEnabled(kannFragen());
    senden_->setEnabled(kannSenden());
    knopfFarbe(senden_, kannSenden());
    knopfFarbe(speichern_, kannSpeichern());
    fussText_->setText(kannFragen() ? text("Die Antwort kommt über den KI-Weg Ihrer Firma, nur aus dem Text "
                                           "oben. Gespeichert wird nichts.")
                                    : text("Fragen gehen während einer Aufnahme mit Live-Transkript."));
    notiz_->setEnabled(aufnahme);
    speichern_->setEnabled(kannSpeichern());
}

void LiveFensterView::closeEvent(QCloseEvent* ereignis) {
    // Without a running transcript, what it showed goes with the window.
    if (!(zugang_.laeuft && zugang_.laeuft()) && zugang_.aufraeumen) zugang_.aufraeumen();
    QWidget::closeEvent(ereignis);
}

}  // namespace quendira
