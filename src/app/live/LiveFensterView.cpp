#include "app/live/LiveFensterView.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTimer>

#include "app/Gestaltung.h"
#include "app/Marke.h"
#include "app/menue/ZeichenForm.h"

namespace quendira {

namespace {

QLabel* schrift(QLabel* l, int punkte, bool sekundaer = false, QFont::Weight gewicht = QFont::Normal) {
    QFont f = l->font();
    f.setPixelSize(punkte);
    f.setWeight(gewicht);
    l->setFont(f);
    if (sekundaer) Gestaltung::nebenFarbe(l);
    return l;
}

bool leer(const QString& s) { return s.trimmed().isEmpty(); }

QLabel* waehlbar(QLabel* l) {
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    return l;
}

QWidget* leerZustand(QWidget* eltern, const char* gross, const char* klein) {
    auto* seite = new QWidget(eltern);
    auto* spalte = new QVBoxLayout(seite);
    spalte->addStretch(1);
    for (auto [t, punkte, sek] : {std::tuple{gross, 14, false}, {klein, 11, true}}) {
        auto* l = schrift(new QLabel(text(t), seite), punkte, sek);
        l->setAlignment(Qt::AlignCenter);
        l->setWordWrap(true);
        spalte->addWidget(l);
    }
    spalte->addStretch(1);
    return seite;
}

QScrollArea* rolle(QWidget* eltern, QWidget*& inhalt) {
    auto* r = new QScrollArea(eltern);
    r->setWidgetResizable(true);
    r->setFrameShape(QFrame::NoFrame);
    r->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    inhalt = new QWidget(r);
    r->setWidget(inhalt);
    return r;
}

void leeren(QWidget* inhalt) {
    delete inhalt->layout();
    for (QWidget* kind : inhalt->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete kind;
}

void nachUnten(QScrollArea* r) {
    QTimer::singleShot(0, r, [r] { r->verticalScrollBar()->setValue(r->verticalScrollBar()->maximum()); });
}

}  // namespace

LiveFensterView::LiveFensterView(AppModell& modell, Zugang zugang, QWidget* eltern)
    : QWidget(eltern), modell_(modell), zugang_(std::move(zugang)) {
    setMinimumSize(340, 360);
    resize(420, 560);
    auto* spalte = new QVBoxLayout(this);
    spalte->setSpacing(0);

    auto* kopf = new QHBoxLayout();
    kopf->setSpacing(8);
    kopf->addWidget(new ZeichenBild(18, this), 0, Qt::AlignVCenter);
    auto* texte = new QVBoxLayout();
    titel_ = schrift(new QLabel(this), 15, false, QFont::DemiBold);
    status_ = schrift(new QLabel(this), 11, true);
    titel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texte->addWidget(titel_);
    texte->addWidget(status_);
    kopf->addLayout(texte, 1);
    laufzeit_ = schrift(new QLabel(this), 13);
    laufzeit_->setFont(QFont(QStringLiteral("monospace"), 11));
    kopf->addWidget(laufzeit_);
    spalte->addLayout(kopf);

    umschalter_ = new QWidget(this);
    auto* knoepfe = new QHBoxLayout(umschalter_);
    zuNotizen_ = new QPushButton(text("Notizen"), umschalter_);
    zuLive_ = new QPushButton(text("Live-Transkript"), umschalter_);
    auto* gruppe = new QButtonGroup(umschalter_);
    for (QPushButton* k : {zuNotizen_, zuLive_}) {
        k->setCheckable(true);
        gruppe->addButton(k);
        knoepfe->addWidget(k);
    }
    umschalter_->setAccessibleName(text("Ansicht"));
    connect(zuNotizen_, &QPushButton::clicked, this, [this] { waehlen(LiveRegeln::Ansicht::notizen); });
    connect(zuLive_, &QPushButton::clicked, this, [this] { waehlen(LiveRegeln::Ansicht::live); });
    spalte->addWidget(umschalter_);
    spalte->addWidget(Gestaltung::linie(this, QFrame::Sunken));

    seiten_ = new QStackedWidget(this);
    // Notes.
    auto* notizen = new QWidget(seiten_);
    auto* notizSpalte = new QVBoxLayout(notizen);
    notizSpalte->setSpacing(0);
    notizSeite_ = new QStackedWidget(notizen);
    notizSeite_->addWidget(leerZustand(notizSeite_, "Noch keine Notizen",
                                       "Tippen Sie unten einen Stichpunkt und drücken Sie Return. Er bekommt die Zeit in der Aufnahme."));
    notizRolle_ = rolle(notizSeite_, notizInhalt_);
    notizSeite_->addWidget(notizRolle_);
    notizSpalte->addWidget(notizSeite_, 1);
    notizSpalte->addWidget(Gestaltung::linie(notizen, QFrame::Sunken));
    auto* eingabe = new QHBoxLayout();
    eingabe->setSpacing(6);
    notiz_ = new QLineEdit(notizen);
    notiz_->setPlaceholderText(text("Notiz zu diesem Moment"));
    speichern_ = new QPushButton(QStringLiteral("↑"), notizen);
    speichern_->setToolTip(text("Notiz mit der aktuellen Zeit speichern"));
    speichern_->setAccessibleName(text("Notiz speichern"));
    speichern_->setFixedWidth(32);
    eingabe->addWidget(notiz_, 1);
    eingabe->addWidget(speichern_);
    notizSpalte->addLayout(eingabe);
    connect(notiz_, &QLineEdit::returnPressed, this, [this] { speichern(); });
    connect(notiz_, &QLineEdit::textChanged, this, [this] { knoepfeAuffrischen(); });
    connect(speichern_, &QPushButton::clicked, this, [this] { speichern(); });
    seiten_->addWidget(notizen);

    // Live transcript and questions.
    auto* live = new QWidget(seiten_);
    auto* liveSpalte = new QVBoxLayout(live);
    liveSpalte->setSpacing(0);
    liveSeite_ = new QStackedWidget(live);
    liveSeite_->addWidget(leerZustand(liveSeite_, "Das Live-Transkript ist aus.",
                                      "Unter Einstellungen, Allgemein lässt es sich einschalten. Es gilt ab der nächsten Aufnahme."));
    listeRolle_ = rolle(liveSeite_, listeInhalt_);
    liveSeite_->addWidget(listeRolle_);
    liveSpalte->addWidget(liveSeite_, 1);
    fuss_ = new QWidget(live);
    auto* fussSpalte = new QVBoxLayout(fuss_);
    fussSpalte->setSpacing(6);
    fussSpalte->addWidget(Gestaltung::linie(fuss_, QFrame::Sunken));
    auto* frageZeile = new QHBoxLayout();
    frage_ = new QLineEdit(fuss_);
    frage_->setPlaceholderText(text("Frage zum bisher Gesagten"));
    senden_ = new QPushButton(QStringLiteral("↑"), fuss_);
    senden_->setToolTip(text("Frage senden"));
    senden_->setAccessibleName(text("Frage senden"));
    senden_->setFixedWidth(32);
    frageZeile->addWidget(frage_, 1);
    frageZeile->addWidget(senden_);
    fussSpalte->addLayout(frageZeile);
    fussText_ = schrift(new QLabel(fuss_), 10, true);
    fussText_->setWordWrap(true);
    fussSpalte->addWidget(fussText_);
    liveSpalte->addWidget(fuss_);
    connect(frage_, &QLineEdit::returnPressed, this, [this] { senden(); });
    connect(frage_, &QLineEdit::textChanged, this, [this] { knoepfeAuffrischen(); });
    connect(senden_, &QPushButton::clicked, this, [this] { senden(); });
    seiten_->addWidget(live);
    spalte->addWidget(seiten_, 1);

    connect(&modell_, &AppModell::geaendert, this, [this](AppModell::Feld feld) {
        using F = AppModell::Feld;
        switch (feld) {
        case F::laufzeit: case F::titel:
            kopfAuffrischen();
            break;
        case F::zustand: case F::konten: case F::aktivId: case F::liveStand: case F::liveFragen:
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
    kopfAuffrischen();
    listeAuffrischen();
    notizenAuffrischen();
    knoepfeAuffrischen();
    if (modell_.laeuftAufnahme()) notiz_->setFocus();
}

LiveRegeln::Ansicht LiveFensterView::gewaehlt() const {
    return LiveRegeln::gewaehlt(modell_.aktiv(), wahl_, stand().has_value());
}

void LiveFensterView::waehlen(LiveRegeln::Ansicht ansicht) {
    wahl_ = ansicht;
    kopfAuffrischen();
    listeAuffrischen();
    if (ansicht == LiveRegeln::Ansicht::notizen && modell_.laeuftAufnahme()) notiz_->setFocus();
}

bool LiveFensterView::kannFragen() const { return modell_.laeuftAufnahme() && zugang_.laeuft && zugang_.laeuft(); }
bool LiveFensterView::kannSenden() const { return kannFragen() && !leer(frage_->text()); }
bool LiveFensterView::kannSpeichern() const { return modell_.laeuftAufnahme() && !leer(notiz_->text()); }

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
    titel_->setText(titel);
    setWindowTitle(titel);
    const auto ansicht = gewaehlt();
    status_->setText(ansicht == LiveRegeln::Ansicht::live ? LiveRegeln::statusText(stand(), modell_.zustand())
                                                          : LiveRegeln::notizStatus(modell_.zustand()));
    laufzeit_->setVisible(laeuft);
    laufzeit_->setText(QString::fromStdString(laufzeit(modell_.laufzeit())));
    QPalette p = laufzeit_->palette();
    p.setColor(QPalette::WindowText,
               modell_.zustand() == AufnahmeZustand::pausiert ? Marke::grauschrift() : palette().color(QPalette::WindowText));
    laufzeit_->setPalette(p);
    umschalter_->setVisible(LiveRegeln::transkriptErlaubt(modell_.aktiv()));
    zuNotizen_->setChecked(ansicht == LiveRegeln::Ansicht::notizen);
    zuLive_->setChecked(ansicht == LiveRegeln::Ansicht::live);
    seiten_->setCurrentIndex(ansicht == LiveRegeln::Ansicht::live ? 1 : 0);
}

void LiveFensterView::listeAuffrischen() {
    const auto aktiv = modell_.aktiv();
    fuss_->setVisible(LiveRegeln::transkriptErlaubt(aktiv) && LiveRegeln::fragenErlaubt(aktiv));
    const auto s = stand();
    if (!s) {
        liveSeite_->setCurrentIndex(0);
        return;
    }
    liveSeite_->setCurrentIndex(1);
    const auto eintraege = LiveRegeln::verlauf(*s, modell_.liveFragen(), modell_.liveAbMs());
    leeren(listeInhalt_);
    auto* spalte = new QVBoxLayout(listeInhalt_);
    spalte->setSpacing(10);
    if (eintraege.empty()) {
        const bool laeuft = s->zustand.ist<LiveZustand::Laeuft>();
        spalte->addWidget(schrift(waehlbar(new QLabel(
            laeuft ? text("Noch nichts erkannt. Der Text erscheint einige Sekunden nach dem Gesagten.") : QString(),
            listeInhalt_)), 13, true));
    }
    for (const auto& e : eintraege) {
        if (const auto* z = std::get_if<LiveZeile>(&e.inhalt)) {
            const bool ich = z->spur == Spur::mic;
            auto* kopf = schrift(new QLabel(QStringLiteral("%1  %2").arg(ich ? text("Ich") : text("Andere"),
                                                                         QString::fromStdString(laufzeit(e.zeitMs / 1000.0))),
                                            listeInhalt_), 11, !ich, QFont::DemiBold);
            spalte->addWidget(kopf);
            spalte->addWidget(schrift(waehlbar(new QLabel(QString::fromStdString(z->text).toHtmlEscaped(), listeInhalt_)),
                                      13, z->vorlaeufig));
        } else {
            const auto& f = std::get<LiveFrage>(e.inhalt);
            auto* blase = new QFrame(listeInhalt_);
            blase->setObjectName(QStringLiteral("blase"));
            blase->setStyleSheet(QStringLiteral("#blase { background: %1; border-radius: 8px; }").arg(Gestaltung::flaeche(36)));
            auto* b = new QVBoxLayout(blase);
            b->setContentsMargins(10, 10, 10, 10);
            b->setSpacing(6);
            auto* fl = waehlbar(new QLabel(blase));
            fl->setTextFormat(Qt::PlainText);
            fl->setText(QStringLiteral("? ") + QString::fromStdString(f.frage));
            b->addWidget(schrift(fl, 13, false, QFont::Medium));
            auto* al = waehlbar(new QLabel(blase));
            if (f.antwort) {
                al->setTextFormat(Qt::RichText);
                al->setText(LiveRegeln::antwortHtml(*f.antwort));
                al->setOpenExternalLinks(false);
                connect(al, &QLabel::linkActivated, this, [this](const QString& adresse) {
                    if (LiveRegeln::linkErlaubt(adresse) && zugang_.oeffnen) zugang_.oeffnen(adresse);
                });
                schrift(al, 13);
            } else {
                al->setTextFormat(Qt::PlainText);
                al->setText(f.fehler ? QString::fromStdString(*f.fehler) : text("Antwort kommt …"));
                schrift(al, 13, true);
            }
            b->addWidget(al);
            spalte->addWidget(blase);
        }
    }
    spalte->addStretch(1);
    const std::string schluessel = LiveRegeln::scrollSchluessel(eintraege, modell_.liveFragen());
    const bool erstes = schluessel_.empty();
    if (erstes || schluessel != schluessel_) nachUnten(listeRolle_);
    schluessel_ = schluessel;
}

void LiveFensterView::notizenAuffrischen() {
    const auto& punkte = modell_.stichpunkte();
    notizSeite_->setCurrentIndex(punkte.empty() ? 0 : 1);
    leeren(notizInhalt_);
    auto* spalte = new QVBoxLayout(notizInhalt_);
    spalte->setSpacing(8);
    for (const auto& p : punkte) {
        auto* zeile = new QHBoxLayout();
        zeile->setSpacing(8);
        zeile->addWidget(schrift(new QLabel(QString::fromStdString(laufzeit(p.beiMs / 1000.0)), notizInhalt_), 11, true),
                         0, Qt::AlignTop);
        auto* t = waehlbar(new QLabel(notizInhalt_));
        t->setTextFormat(Qt::PlainText);
        t->setText(QString::fromStdString(p.text));
        zeile->addWidget(t, 1);
        spalte->addLayout(zeile);
    }
    spalte->addStretch(1);
    nachUnten(notizRolle_);
}

void LiveFensterView::knoepfeAuffrischen() {
    const bool aufnahme = modell_.laeuftAufnahme();
    frage_->setEnabled(kannFragen());
    senden_->setEnabled(kannSenden());
    fussText_->setText(kannFragen() ? text("Die Antwort kommt über den KI-Weg Ihrer Firma, nur aus dem Text oben. Gespeichert wird nichts.")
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
