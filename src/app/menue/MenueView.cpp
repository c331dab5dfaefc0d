#include "app/menue/MenueView.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include "app/Gestaltung.h"
#include "app/Marke.h"
#include "app/menue/Abgekuerzt.h"
#include "app/menue/Avatar.h"
#include "app/menue/MenueTexte.h"
#include "app/menue/NotizFeld.h"
#include "app/menue/PegelBalken.h"
#include "app/menue/Symbole.h"
#include "app/menue/ZeichenForm.h"

namespace quendira {

namespace {

using F = AppModell::Feld;

using Gestaltung::beschriftung;
using Gestaltung::klein;
using Gestaltung::schrift;
using Gestaltung::trenner;
using Gestaltung::unterTitel;

QString q(const std::string& t) { return QString::fromStdString(t); }

QLabel* textZeile(const QString& inhalt, QWidget* eltern, double faktor, bool neben, bool umbrechen,
                  const char* name = nullptr) {
    auto* label = new QLabel(inhalt, eltern);
    schrift(label, faktor);
    if (neben) Gestaltung::nebenFarbe(label);
    label->setWordWrap(umbrechen);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

Abgekuerzt* kurzZeile(const QString& inhalt, QWidget* eltern, double faktor, bool neben, const char* name) {
    auto* label = new Abgekuerzt(Qt::ElideRight, eltern);
    schrift(label, faktor);
    if (neben) Gestaltung::nebenFarbe(label);
    label->setObjectName(QString::fromLatin1(name));
    label->setzeText(inhalt);
    return label;
}

QLabel* symbolBild(const char* name, const QColor& farbe, int groesse, QWidget* eltern) {
    auto* label = new QLabel(eltern);
    label->setObjectName(QStringLiteral("symbol"));
    label->setProperty("symbol", QString::fromLatin1(name));
    label->setPixmap(Symbole::bild(name, farbe, groesse, eltern ? eltern->devicePixelRatioF() : 1.0));
    label->setFixedSize(groesse, groesse);
    return label;
}

QPushButton* knopf(const QString& inhalt, QWidget* eltern, const char* name, const char* symbolName = nullptr,
                   bool klein = false) {
    auto* k = new QPushButton(inhalt, eltern);
    k->setObjectName(QString::fromLatin1(name));
    k->setAutoDefault(false);
    if (symbolName) k->setIcon(Symbole::symbol(symbolName, k->palette().color(QPalette::ButtonText)));
    if (klein) schrift(k, beschriftung);
    return k;
}

QPushButton* verweis(const QString& inhalt, QWidget* eltern, const char* name) {
    auto* k = new QPushButton(inhalt, eltern);
    k->setObjectName(QString::fromLatin1(name));
    k->setFlat(true);
    k->setAutoDefault(false);
    k->setCursor(Qt::PointingHandCursor);
    k->setStyleSheet(Gestaltung::verweisStil());
    return k;
}

// A button over a whole row, drawn plain; its content is laid out by its own layout.
class Zeile : public QAbstractButton {
public:
    explicit Zeile(QWidget* eltern) : QAbstractButton(eltern) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override { return layout() ? layout()->totalSizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->totalMinimumSize() : QSize(); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!isEnabled() || !(underMouse() || isDown())) return;
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        maler.setPen(Qt::NoPen);
        QColor farbe = Marke::graublau();
        farbe.setAlphaF(isDown() ? 0.3 : 0.15);
        maler.setBrush(farbe);
        maler.drawRoundedRect(QRectF(rect()), 5, 5);
    }
    void enterEvent(QEnterEvent* e) override {
        QAbstractButton::enterEvent(e);
        update();
    }
    void leaveEvent(QEvent* e) override {
        QAbstractButton::leaveEvent(e);
        update();
    }
};

// Children of a row let clicks through to the row.
void durchlassen(QWidget* zeile) {
    for (QWidget* kind : zeile->findChildren<QWidget*>()) kind->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Empties a section. The widgets go later, since one of them may be the button whose click
// changed the model and brought us here.
void ausraeumen(QLayout* saeule) {
    while (auto* eintrag = saeule->takeAt(0)) {
        if (QWidget* w = eintrag->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout* innen = eintrag->layout()) {
            ausraeumen(innen);
        }
        delete eintrag;
    }
}

void leeren(QWidget* bereich) { ausraeumen(bereich->layout()); }

// The recent recordings' scroll area: as high as its rows, at most `hoechstens`. The height is
// asked for whenever the layout needs it, so rows that grow once they are shown and styled
// still fit, instead of a height fixed while they were built.
class Rolle : public QScrollArea {
public:
    Rolle(int hoechstens, QWidget* eltern) : QScrollArea(eltern), hoechstens_(hoechstens) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const int inhalt = widget() ? widget()->sizeHint().height() : 0;
        return {MenueView::breite, std::min(inhalt, hoechstens_)};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool eventFilter(QObject* ziel, QEvent* ereignis) override {
        if (ziel == widget() && ereignis->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(ziel, ereignis);
    }

private:
    int hoechstens_;
};

QVBoxLayout* saeule(QWidget* w, int abstand) {
    auto* s = new QVBoxLayout(w);
    s->setContentsMargins(0, 0, 0, 0);
    s->setSpacing(abstand);
    return s;
}

QWidget* bereich(QWidget* eltern, const char* name, int abstand) {
    auto* w = new QWidget(eltern);
    w->setObjectName(QString::fromLatin1(name));
    saeule(w, abstand);
    return w;
}

QCoro::Task<> beendenUndSchluss(QPointer<AppModell> modell, std::function<void()> ende) {
    if (modell) co_await modell->beenden();
    if (ende) ende();
    else QCoreApplication::quit();
}

}  // namespace

MenueView::MenueView(AppModell& modell, Zugang zugang, QWidget* eltern)
    : QWidget(eltern), modell_(modell), zugang_(std::move(zugang)), kontenMenue_(std::make_unique<QMenu>()) {
    setObjectName(QStringLiteral("menue"));
    setFixedWidth(breite);
    auto* rahmen = new QVBoxLayout(this);
    rahmen->setContentsMargins(16, 16, 16, 16);
    rahmen->setSpacing(12);

    // 1. Header: mark, title and account line, the account menu or "Anmelden".
    auto* kopf = new QHBoxLayout;
    kopf->setSpacing(10);
    kopf->addWidget(new ZeichenBild(30, this), 0, Qt::AlignVCenter);
    auto* namen = new QVBoxLayout;
    namen->setSpacing(2);
    auto* produkt = new QLabel(QStringLiteral("Quendira"), this);
    schrift(produkt, 1.0, QFont::DemiBold);
    namen->addWidget(produkt);
    kontoZeile_ = new Abgekuerzt(Qt::ElideMiddle, this);
    kontoZeile_->setObjectName(QStringLiteral("kontoZeile"));
    schrift(kontoZeile_, beschriftung);
    Gestaltung::nebenFarbe(kontoZeile_);
    namen->addWidget(kontoZeile_);
    kopf->addLayout(namen, 1);
    kopf->addSpacing(8);
    kontenKnopf_ = new QToolButton(this);
    kontenKnopf_->setObjectName(QStringLiteral("kontenKnopf"));
    kontenKnopf_->setToolTip(text("Konto wechseln"));
    kontenKnopf_->setAutoRaise(true);
    kontenKnopf_->setPopupMode(QToolButton::InstantPopup);
    kontenKnopf_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"
                                               " QToolButton::menu-indicator { image: none; width: 0; }"));
    kontenKnopf_->setMenu(kontenMenue_.get());
    auto* kontenReihe = new QHBoxLayout(kontenKnopf_);
    kontenReihe->setContentsMargins(0, 0, 0, 0);
    kontenReihe->setSpacing(4);
    avatarPlatz_ = new QWidget(kontenKnopf_);
    saeule(avatarPlatz_, 0);
    kontenReihe->addWidget(avatarPlatz_);
    auto* pfeil = new QLabel(kontenKnopf_);
    pfeil->setPixmap(Symbole::bild("chevron.down", Marke::grauschrift(), 10, devicePixelRatioF()));
    kontenReihe->addWidget(pfeil, 0, Qt::AlignVCenter);
    kontenKnopf_->setFixedSize(26 + 4 + 10, 26);
    kopf->addWidget(kontenKnopf_, 0, Qt::AlignVCenter);
    anmeldenKnopf_ = knopf(text("Anmelden"), this, "anmeldenKnopf");
    kopf->addWidget(anmeldenKnopf_, 0, Qt::AlignVCenter);
    rahmen->addLayout(kopf);
    connect(kontenMenue_.get(), &QMenu::aboutToShow, this, [this] { kontenMenueBauen(); });
    connect(anmeldenKnopf_, &QPushButton::clicked, this, [this] { fenster("anmelden"); });

    rahmen->addWidget(trenner(this));

    // 3. to 8.: events, recording, work on this computer and the note lines.
    termine_ = bereich(this, "termine", 4);
    rahmen->addWidget(termine_);
    aufnahme_ = bereich(this, "aufnahme", 8);
    rahmen->addWidget(aufnahme_);
    geraet_ = bereich(this, "geraet", 10);
    rahmen->addWidget(geraet_);
    auto* bot = new QWidget(this);
    bot->setObjectName(QStringLiteral("botZeile"));
    auto* botReihe = new QHBoxLayout(bot);
    botReihe->setContentsMargins(0, 0, 0, 0);
    botReihe->setSpacing(6);
    botReihe->addWidget(symbolBild("person.2.slash", Marke::grauschrift(), 14, bot), 0, Qt::AlignTop);
    botReihe->addWidget(textZeile(text("Kein Bot im Meeting: Quendira nimmt auf diesem Computer auf, niemand "
                                       "tritt dem Gespräch bei."),
                                  bot, beschriftung, true, true, "text"),
                        1);
    rahmen->addWidget(bot);
    auto* hinweisZeile = new QWidget(this);
    hinweisZeile->setObjectName(QStringLiteral("hinweisZeile"));
    auto* hinweisReihe = new QHBoxLayout(hinweisZeile);
    hinweisReihe->setContentsMargins(0, 0, 0, 0);
    hinweisReihe->setSpacing(6);
    hinweisReihe->addWidget(symbolBild("info.circle", Marke::grauschrift(), 14, hinweisZeile), 0, Qt::AlignTop);
    hinweis_ = textZeile({}, hinweisZeile, beschriftung, true, true, "text");
    hinweisReihe->addWidget(hinweis_, 1);
    rahmen->addWidget(hinweisZeile);
    fehler_ = textZeile({}, this, beschriftung, true, true, "fehlerZeile");
    rahmen->addWidget(fehler_);

    rahmen->addWidget(trenner(this));
    warteschlange_ = bereich(this, "warteschlange", 2);
    rahmen->addWidget(warteschlange_);
    letzte_ = bereich(this, "letzte", 4);
    rahmen->addWidget(letzte_);
    rahmen->addWidget(trenner(this));

    // 13. Footer.
    auto* fuss = new QHBoxLayout;
    fuss->setSpacing(12);
    oeffnenKnopf_ = verweis(text("Quendira öffnen"), this, "quendiraOeffnen");
    auto* rechte = verweis(text("Rechte"), this, "rechteKnopf");
    rechte->setToolTip(text("Mikrofon, Systemton und Mitteilungen prüfen"));
    auto* einstellungen = verweis(text("Einstellungen"), this, "einstellungenKnopf");
    auto* ende = verweis(text("Beenden"), this, "beendenKnopf");
    ende->setToolTip(text("Quendira beenden"));
    for (QPushButton* k : {oeffnenKnopf_, rechte, einstellungen, ende}) schrift(k, beschriftung);
    fuss->addWidget(oeffnenKnopf_);
    fuss->addStretch(1);
    fuss->addWidget(rechte);
    fuss->addWidget(einstellungen);
    fuss->addWidget(ende);
    rahmen->addLayout(fuss);
    connect(oeffnenKnopf_, &QPushButton::clicked, this, [this] {
        if (modell_.token()) {
            modell_.setzePortalZiel(PortalZiel::neu("/"));
            modell_.setzeFensterWunsch(std::string("portal"));
        } else {
            modell_.setzeFensterWunsch(std::string("anmelden"));
        }
        emit fensterVerlangt();
    });
    connect(rechte, &QPushButton::clicked, this, [this] { fenster("rechte"); });
    connect(einstellungen, &QPushButton::clicked, this, [this] { fenster("einstellungen"); });
    connect(ende, &QPushButton::clicked, this, [this] {
        nebenher(beendenUndSchluss(&modell_, zugang_.programmEnde));
    });

    autostoppTakt_ = new QTimer(this);
    autostoppTakt_->setObjectName(QStringLiteral("autostoppTakt"));
    autostoppTakt_->setInterval(1000);
    connect(autostoppTakt_, &QTimer::timeout, this, [this] { autostoppZeigen(); });

    connect(&modell_, &AppModell::geaendert, this, [this](AppModell::Feld feld) { geaendert(feld); });
    kopfZeigen();
    termineZeigen();
    aufnahmeBauen();
    geraetZeigen();
    hinweiseZeigen();
    warteschlangeZeigen();
    letzteZeigen();
    fussZeigen();
}

MenueView::~MenueView() = default;

void MenueView::showEvent(QShowEvent* ereignis) {
    QWidget::showEvent(ereignis);
    modell_.termineAuffrischen();
    // "Now" moved since the last drawing: the events and the retry time are read anew.
    termineZeigen();
    warteschlangeZeigen();
    autostoppZeigen();
}

void MenueView::fenster(const char* id) {
    modell_.setzeFensterWunsch(std::string(id));
    emit fensterVerlangt();
}

void MenueView::geaendert(AppModell::Feld feld) {
    switch (feld) {
        case F::konten:
        case F::aktivId:
            kopfZeigen();
            geraetZeigen();
            warteschlangeZeigen();
            letzteZeigen();
            break;
        case F::token:
            termineZeigen();
            geraetZeigen();
            letzteZeigen();
            fussZeigen();
            break;
        case F::zustand:
            termineZeigen();
            aufnahmeBauen();
            letzteZeigen();
            break;
        case F::termine:
        case F::kalenderStatus:
            termineZeigen();
            break;
        case F::titel:
        case F::laufzeit:
        case F::pegel:
        case F::liveStand:
            aufnahmeZeigen();
            break;
        case F::autostoppBis:
        case F::autostoppMinuten:
            autostoppZeigen();
            break;
        case F::geraetAnzeige:
        case F::modelleFehlen:
            geraetZeigen();
            break;
        case F::aufnahmen:
            geraetZeigen();
            warteschlangeZeigen();
            letzteZeigen();
            break;
        case F::serverAufnahmen:
        case F::ich:
            letzteZeigen();
            break;
        case F::stand:
            warteschlangeZeigen();
            break;
        case F::hinweis:
        case F::fehlermeldung:
            hinweiseZeigen();
            break;
        default:
            break;
    }
}

// ---- header and account menu ----------------------------------------------------------------

void MenueView::kopfZeigen() {
    const auto aktiv = modell_.aktiv();
    kontoZeile_->setzeText(MenueTexte::kontoZeile(aktiv));
    const bool konten = !modell_.konten().empty();
    kontenKnopf_->setVisible(konten);
    anmeldenKnopf_->setVisible(!konten);
    leeren(avatarPlatz_);
    auto* avatar = new Avatar(aktiv, 26, avatarPlatz_);
    avatar->setObjectName(QStringLiteral("avatar"));
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    avatarPlatz_->layout()->addWidget(avatar);
}

void MenueView::kontenMenueBauen() {
    QMenu& menue = *kontenMenue_;
    menue.clear();
    for (QMenu* alt : menue.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) alt->deleteLater();
    const auto konten = modell_.konten();
    const bool mehrere = MenueTexte::mehrereServer(konten);
    for (const auto& konto : konten) {
        QAction* eintrag = menue.addAction(MenueTexte::kontoText(konto, mehrere));
        if (modell_.aktivId() == konto.id()) {
            eintrag->setIcon(Symbole::symbol("checkmark", menue.palette().color(QPalette::Text)));
        }
        connect(eintrag, &QAction::triggered, this, [this, id = konto.id()] { modell_.wechseln(id); });
    }
    menue.addSeparator();
    const QColor farbe = menue.palette().color(QPalette::Text);
    QAction* hinzu = menue.addAction(Symbole::symbol("person.badge.plus", farbe), text("Konto hinzufügen"));
    hinzu->setEnabled(!modell_.meldeAn());
    connect(hinzu, &QAction::triggered, this, [this] {
        fenster("anmelden");
        modell_.anmelden(true);
    });
    QAction* verwalten = menue.addAction(Symbole::symbol("person.2", farbe), text("Konten verwalten"));
    connect(verwalten, &QAction::triggered, this, [this] { fenster("anmelden"); });
    menue.addSeparator();
    const QIcon ab = Symbole::symbol("rectangle.portrait.and.arrow.right", farbe);
    if (konten.size() == 1) {
        QAction* abmelden = menue.addAction(ab, text("Abmelden"));
        connect(abmelden, &QAction::triggered, this, [this, k = konten.front()] { modell_.abmeldenAnfragen(k); });
    } else if (!konten.empty()) {
        QMenu* unter = menue.addMenu(ab, text("Abmelden"));
        for (const auto& konto : konten) {
            QAction* eintrag = unter->addAction(MenueTexte::kontoText(konto, mehrere));
            connect(eintrag, &QAction::triggered, this, [this, konto] { modell_.abmeldenAnfragen(konto); });
        }
    }
}

// ---- events -----------------------------------------------------------------------------------

void MenueView::termineZeigen() {
    leeren(termine_);
    const auto liste = modell_.naechsteTermine();
    const auto& status = modell_.kalenderStatus();
    const bool zeigen = modell_.token() && modell_.zustand() == AufnahmeZustand::ruhe &&
                        !(liste.empty() && (!status || *status == "fehler"));
    termine_->setVisible(zeigen);
    if (!zeigen) return;
    auto* s = termine_->layout();
    s->addWidget(textZeile(text("Nächste Termine"), termine_, beschriftung, true, false, "ueberschrift"));
    if (liste.empty()) {
        s->addWidget(textZeile(MenueTexte::kalenderZeile(status), termine_, Gestaltung::hinweis, true, true, "status"));
    }
    const auto jetzt = modell_.uhr().jetzt();
    for (const auto& termin : liste) {
        auto* zeile = new Zeile(termine_);
        zeile->setObjectName(QStringLiteral("termin"));
        zeile->setProperty("terminId", q(termin.id));
        zeile->setToolTip(MenueTexte::terminHilfe(termin));
        auto* reihe = new QHBoxLayout(zeile);
        reihe->setContentsMargins(2, 2, 2, 2);
        reihe->setSpacing(8);
        auto* spalte = new QVBoxLayout;
        spalte->setSpacing(1);
        spalte->addWidget(kurzZeile(MenueTexte::terminTitel(termin), zeile, 1.0, false, "titel"));
        spalte->addWidget(kurzZeile(MenueTexte::terminZeit(termin, jetzt), zeile, beschriftung, true, "zeit"));
        reihe->addLayout(spalte, 1);
        reihe->addSpacing(4);
        reihe->addWidget(symbolBild(MenueTexte::terminSymbol(termin), Marke::grauschrift(), 16, zeile), 0,
                         Qt::AlignVCenter);
        durchlassen(zeile);
        connect(zeile, &QAbstractButton::clicked, this, [this, termin] {
            modell_.setzeVorgemerkt(termin);
            modell_.setzeFortsetzenVon(std::nullopt);
            fenster("einwilligung");
        });
        s->addWidget(zeile);
    }
    s->addWidget(trenner(termine_));
}

// ---- recording --------------------------------------------------------------------------------

void MenueView::aufnahmeBauen() {
    const bool laeuft = modell_.laeuftAufnahme();
    if (startKnopf_ || titel_) {
        if (laeuft == aufnahmeLaeuft_) {
            aufnahmeZeigen();
            return;
        }
    }
    aufnahmeLaeuft_ = laeuft;
    leeren(aufnahme_);
    startKnopf_ = nullptr;
    titel_ = nullptr;
    laufzeit_ = nullptr;
    pegelSystem_ = pegelMic_ = nullptr;
    autostopp_ = nullptr;
    autostoppText_ = nullptr;
    notizFeld_ = nullptr;
    liveKnopf_ = pauseKnopf_ = nullptr;
    autostoppTakt_->stop();
    auto* s = aufnahme_->layout();
    if (!laeuft) {
        startKnopf_ = knopf(text("Aufnahme starten"), aufnahme_, "aufnahmeStarten");
        startKnopf_->setIcon(Symbole::symbol("record.circle", Qt::white));
        startKnopf_->setStyleSheet(Gestaltung::starkerKnopf(Gestaltung::Mass::menue) +
                                   QStringLiteral(" QPushButton { padding: 9px 12px; font-weight: 600; }"));
        startKnopf_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(startKnopf_, &QPushButton::clicked, this, [this] {
            modell_.aufnahmeAnfragen();
            emit fensterVerlangt();
        });
        s->addWidget(startKnopf_);
        return;
    }

    auto* kopf = new QWidget(aufnahme_);
    auto* reihe = new QHBoxLayout(kopf);
    reihe->setContentsMargins(0, 0, 0, 0);
    reihe->setSpacing(8);
    titel_ = kurzZeile({}, kopf, unterTitel, false, "titel");
    reihe->addWidget(titel_, 1);
    laufzeit_ = new QLabel(kopf);
    laufzeit_->setObjectName(QStringLiteral("laufzeit"));
    QFont ziffern = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    ziffern.setPointSizeF(QFont().pointSizeF() * 1.25);
    laufzeit_->setFont(ziffern);
    reihe->addWidget(laufzeit_, 0);
    s->addWidget(kopf);

    pegelSystem_ = new PegelBalken(text("Systemton"), aufnahme_);
    pegelSystem_->setObjectName(QStringLiteral("pegelSystem"));
    s->addWidget(pegelSystem_);
    pegelMic_ = new PegelBalken(text("Mikrofon"), aufnahme_);
    pegelMic_->setObjectName(QStringLiteral("pegelMikrofon"));
    s->addWidget(pegelMic_);

    autostopp_ = new QFrame(aufnahme_);
    autostopp_->setObjectName(QStringLiteral("autostopp"));
    autostopp_->setStyleSheet(QStringLiteral("QFrame#autostopp { background: %1; border-radius: 6px; }")
                                  .arg(Gestaltung::flaeche(45)));
    auto* box = new QVBoxLayout(autostopp_);
    box->setContentsMargins(8, 8, 8, 8);
    box->setSpacing(6);
    autostoppText_ = textZeile({}, autostopp_, Gestaltung::hinweis, false, true, "autostoppText");
    box->addWidget(autostoppText_);
    auto* antworten = new QHBoxLayout;
    auto* weiter = knopf(text("Weiter aufnehmen"), autostopp_, "weiterAufnehmen", nullptr, true);
    auto* jetzt = knopf(text("Jetzt beenden"), autostopp_, "jetztBeenden", nullptr, true);
    antworten->addWidget(weiter);
    antworten->addWidget(jetzt);
    antworten->addStretch(1);
    box->addLayout(antworten);
    connect(weiter, &QPushButton::clicked, this, [this] { modell_.autostoppWeiter("Weiter aufnehmen"); });
    connect(jetzt, &QPushButton::clicked, this, [this] { modell_.autostoppBeenden(); });
    s->addWidget(autostopp_);

    notizFeld_ = new NotizFeld(modell_, aufnahme_);
    notizFeld_->setObjectName(QStringLiteral("notizFeld"));
    s->addWidget(notizFeld_);

    liveKnopf_ = knopf({}, aufnahme_, "liveKnopf", "sidebar.right", true);
    connect(liveKnopf_, &QPushButton::clicked, this, [this] { fenster("live"); });
    auto* liveReihe = new QHBoxLayout;
    liveReihe->addWidget(liveKnopf_);
    liveReihe->addStretch(1);
    static_cast<QVBoxLayout*>(s)->addLayout(liveReihe);

    auto* steuer = new QWidget(aufnahme_);
    auto* knoepfe = new QHBoxLayout(steuer);
    knoepfe->setContentsMargins(0, 0, 0, 0);
    pauseKnopf_ = knopf({}, steuer, "pauseKnopf");
    connect(pauseKnopf_, &QPushButton::clicked, this, [this] {
        if (modell_.zustand() == AufnahmeZustand::laeuft) modell_.pause();
        else modell_.fortsetzen();
    });
    auto* stopp = knopf(text("Beenden"), steuer, "stoppKnopf");
    stopp->setIcon(Symbole::symbol("stop", Qt::white));
    stopp->setStyleSheet(Gestaltung::starkerKnopf(Gestaltung::Mass::menue));
    connect(stopp, &QPushButton::clicked, this, [this] { nebenher(modell_.beenden()); });
    knoepfe->addWidget(pauseKnopf_);
    knoepfe->addStretch(1);
    knoepfe->addWidget(stopp);
    s->addWidget(steuer);
    aufnahmeZeigen();
    autostoppZeigen();
}

void MenueView::aufnahmeZeigen() {
    if (!titel_) return;
    titel_->setzeText(q(modell_.titel()));
    const bool pausiert = modell_.zustand() == AufnahmeZustand::pausiert;
    laufzeit_->setText(q(laufzeit(modell_.laufzeit())));
    QPalette p = laufzeit_->palette();
    p.setColor(QPalette::WindowText, pausiert ? Marke::grauschrift() : palette().color(QPalette::WindowText));
    laufzeit_->setPalette(p);
    laufzeit_->setProperty("zweitfarbe", pausiert);
    pegelSystem_->setzeWert(modell_.pegel().system);
    pegelMic_->setzeWert(modell_.pegel().mic);
    const bool live = zugang_.liveLaeuft && zugang_.liveLaeuft();
    liveKnopf_->setText(live ? text("Notizen und Live-Transkript") : text("Alle Notizen"));
    const QColor farbe = pauseKnopf_->palette().color(QPalette::ButtonText);
    if (pausiert) {
        pauseKnopf_->setText(text("Fortsetzen"));
        pauseKnopf_->setIcon(Symbole::symbol("play", farbe));
        pauseKnopf_->setProperty("symbol", QStringLiteral("play"));
    } else {
        pauseKnopf_->setText(text("Pause"));
        pauseKnopf_->setIcon(Symbole::symbol("pause", farbe));
        pauseKnopf_->setProperty("symbol", QStringLiteral("pause"));
    }
}

void MenueView::autostoppZeigen() {
    if (!autostopp_) return;
    const auto& bis = modell_.autostoppBis();
    autostopp_->setVisible(bis.has_value());
    if (!bis) {
        autostoppTakt_->stop();
        return;
    }
    autostoppText_->setText(MenueTexte::autostoppText(modell_.autostoppMinuten(),
                                                      MenueTexte::restSekunden(*bis, modell_.uhr().jetzt())));
    if (!autostoppTakt_->isActive()) autostoppTakt_->start();
}

// ---- work on this computer --------------------------------------------------------------------

void MenueView::geraetZeigen() {
    leeren(geraet_);
    auto* s = geraet_->layout();
    const auto& anzeige = modell_.geraetAnzeige();
    if (anzeige) {
        auto* block = bereich(geraet_, "geraetAnzeige", 6);
        auto* b = block->layout();
        b->addWidget(textZeile(text("Transkription auf diesem Computer"), block, beschriftung, true, false, "ueberschrift"));
        b->addWidget(kurzZeile(anzeige->titel.empty() ? text("Modelle für die Transkription") : q(anzeige->titel),
                               block, unterTitel, false, "titel"));
        auto* balken = new QProgressBar(block);
        balken->setObjectName(QStringLiteral("fortschritt"));
        balken->setTextVisible(false);
        balken->setFixedHeight(6);
        balken->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: %1; border-radius: 3px; }"
                                             " QProgressBar::chunk { background: %2; border-radius: 3px; }")
                                  .arg(Gestaltung::flaeche(63), Marke::graublau().name()));
        if (auto teil = MenueTexte::fortschritt(anzeige->anteil)) {
            balken->setRange(0, 1000);
            balken->setValue(*teil);
        } else {
            balken->setRange(0, 0);  // moving
        }
        b->addWidget(balken);
        auto* reihe = new QHBoxLayout;
        reihe->setSpacing(8);
        reihe->addWidget(kurzZeile(MenueTexte::stufeText(*anzeige), block, beschriftung, false, "stufe"), 1);
        auto* abbrechen = knopf(text("Abbrechen"), block, "abbrechen", nullptr, true);
        connect(abbrechen, &QPushButton::clicked, this, [this] { modell_.geraetAbbrechen(); });
        reihe->addWidget(abbrechen);
        static_cast<QVBoxLayout*>(b)->addLayout(reihe);
        b->addWidget(textZeile(text("Der Computer bleibt wach, bis die Verarbeitung fertig ist. Der Ton verlässt "
                                    "dafür diesen Computer nicht."),
                               block, klein, true, true, "wach"));
        s->addWidget(block);
    }

    const auto aktiv = modell_.aktiv();
    const bool serverWeg = aktiv && aktiv->wege && aktiv->wege->serverWeg();
    for (const auto& a : modell_.unterbrochen()) {
        auto* block = bereich(geraet_, "unterbrochen", 4);
        block->setProperty("aufnahmeId", q(a.id));
        auto* b = block->layout();
        b->addWidget(textZeile(text("Verarbeitung unterbrochen"), block, beschriftung, true, false, "ueberschrift"));
        b->addWidget(kurzZeile(q(a.titel), block, unterTitel, false, "titel"));
        if (a.geraet && a.geraet->fehler) {
            const std::string& f = *a.geraet->fehler;
            auto* zeile = textZeile(f == "Verarbeitung zweimal unterbrochen" ? text("Verarbeitung zweimal unterbrochen")
                                                                            : q(f),
                                    block, klein, true, true, "fehler");
            zeile->setMaximumHeight(zeile->fontMetrics().lineSpacing() * 2 + 2);
            b->addWidget(zeile);
        }
        b->addWidget(textZeile(text("Der Ton liegt verschlüsselt auf diesem Computer."), block, klein, true, true, "ton"));
        auto* reihe = new QHBoxLayout;
        auto* weiter = knopf(text("Fortsetzen"), block, "fortsetzen", nullptr, true);
        connect(weiter, &QPushButton::clicked, this, [this, a] { modell_.geraetFortsetzen(a); });
        reihe->addWidget(weiter);
        if (a.tonAnServer != false && serverWeg) {
            auto* abgeben = knopf(text("An den Server geben"), block, "anServer", nullptr, true);
            abgeben->setToolTip(text("Der Ton ist schon beim Server. Dort wird die Aufnahme transkribiert, dieser "
                                     "Computer rechnet nicht weiter."));
            connect(abgeben, &QPushButton::clicked, this, [this, a] { modell_.geraetAnServer(a); });
            reihe->addWidget(abgeben);
        }
        reihe->addStretch(1);
        static_cast<QVBoxLayout*>(b)->addLayout(reihe);
        s->addWidget(block);
    }

    if (!anzeige && modell_.modelleFehlen() >= 1 && modell_.token() && aktiv && aktiv->wege &&
        aktiv->wege->geraetErlaubt()) {
        auto* block = bereich(geraet_, "modelleAngebot", 4);
        block->layout()->addWidget(
            textZeile(MenueTexte::modelleText(modell_.modelleFehlen()), block, beschriftung, true, true, "text"));
        auto* laden = knopf(text("Jetzt laden"), block, "jetztLaden", nullptr, true);
        connect(laden, &QPushButton::clicked, this, [this] { modell_.modelleLaden(); });
        auto* reihe = new QHBoxLayout;
        reihe->addWidget(laden);
        reihe->addStretch(1);
        static_cast<QVBoxLayout*>(block->layout())->addLayout(reihe);
        s->addWidget(block);
    }
    geraet_->setVisible(s->count() > 0);
}

// ---- note lines, queue and recent recordings ------------------------------------------------

void MenueView::hinweiseZeigen() {
    hinweis_->setText(q(modell_.hinweis().value_or("")));
    hinweis_->parentWidget()->setVisible(modell_.hinweis().has_value());
    fehler_->setText(q(modell_.fehlermeldung().value_or("")));
    fehler_->setVisible(modell_.fehlermeldung().has_value());
}

void MenueView::warteschlangeZeigen() {
    leeren(warteschlange_);
    auto* s = warteschlange_->layout();
    const auto& stand = modell_.stand();
    s->addWidget(textZeile(text("Warteschlange"), warteschlange_, beschriftung, true, false, "ueberschrift"));
    s->addWidget(textZeile(MenueTexte::stueckeText(stand.ausstehend), warteschlange_, Gestaltung::hinweis, false, false,
                           "stuecke"));
    if (auto warten = MenueTexte::wartenText(modell_.wartenAufAnmeldung()); !warten.isEmpty()) {
        s->addWidget(textZeile(warten, warteschlange_, beschriftung, true, true, "warten"));
    }
    QString zustand;
    if (!stand.angemeldet) {
        zustand = text("Übertragung wartet auf Anmeldung");
    } else if (stand.letzterFehler) {
        zustand = MenueTexte::naechster(stand, modell_.uhr().jetzt()) + MenueTexte::fehlerText(*stand.letzterFehler);
    }
    if (!zustand.isEmpty()) {
        auto* zeile = textZeile(zustand, warteschlange_, beschriftung, true, true, "uebertragung");
        zeile->setMaximumHeight(zeile->fontMetrics().lineSpacing() * 2 + 2);
        s->addWidget(zeile);
    }
}

QUrl MenueView::alleAdresse() const {
    QUrl basis;
    if (auto aktiv = modell_.aktiv()) basis = QUrl(q(aktiv->server), QUrl::StrictMode);
    if (!basis.isValid() || basis.scheme().isEmpty() || basis.host().isEmpty()) basis = QUrl(q(modell_.anmeldeURL()));
    QString pfad = basis.path();
    if (!pfad.endsWith('/')) pfad += '/';
    basis.setPath(pfad + QStringLiteral("aufnahmen"));
    return basis;
}

void MenueView::letzteZeigen() {
    leeren(letzte_);
    auto* s = letzte_->layout();
    auto* kopf = new QWidget(letzte_);
    auto* kopfReihe = new QHBoxLayout(kopf);
    kopfReihe->setContentsMargins(0, 0, 0, 0);
    kopfReihe->addWidget(textZeile(text("Letzte Aufnahmen"), kopf, beschriftung, true, false, "ueberschrift"));
    kopfReihe->addStretch(1);
    if (modell_.token()) {
        auto* alle = verweis(text("Alle"), kopf, "alleKnopf");
        schrift(alle, beschriftung);
        connect(alle, &QPushButton::clicked, this, [this] {
            const QUrl adresse = alleAdresse();
            if (zugang_.oeffnen) zugang_.oeffnen(adresse);
            else if (modell_.teile().browserOeffnen) modell_.teile().browserOeffnen(adresse.toString().toStdString());
            else QDesktopServices::openUrl(adresse);
        });
        kopfReihe->addWidget(alle);
    }
    s->addWidget(kopf);

    const auto eintraege = modell_.eintraege();
    if (eintraege.empty()) {
        s->addWidget(textZeile(text("Noch keine"), letzte_, Gestaltung::hinweis, true, false, "nochKeine"));
    }
    // More than four rows scroll within 220 px; up to four show whole.
    const bool rollt = eintraege.size() > 4;
    auto* rolle = new Rolle(rollt ? 220 : QWIDGETSIZE_MAX, letzte_);
    rolle->setObjectName(QStringLiteral("rolle"));
    rolle->setFrameShape(QFrame::NoFrame);
    rolle->setWidgetResizable(true);
    rolle->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inhalt = bereich(rolle, "zeilen", 6);
    inhalt->setAutoFillBackground(false);
    const bool laeuft = modell_.laeuftAufnahme();
    const std::size_t anzahl = std::min<std::size_t>(eintraege.size(), 20);
    for (std::size_t i = 0; i < anzahl; ++i) {
        const auto& e = eintraege[i];
        auto* zeile = new QWidget(inhalt);
        zeile->setObjectName(QStringLiteral("eintrag"));
        zeile->setProperty("eintragId", q(e.id));
        auto* reihe = new QHBoxLayout(zeile);
        reihe->setContentsMargins(0, 0, 0, 0);
        reihe->setSpacing(8);
        auto* oeffnen = new Zeile(zeile);
        oeffnen->setObjectName(QStringLiteral("oeffnen"));
        oeffnen->setEnabled(e.serverId.has_value());
        oeffnen->setToolTip(e.serverId ? text("Notiz im Browser öffnen") : text("Noch nicht beim Server"));
        auto* innen = new QHBoxLayout(oeffnen);
        innen->setContentsMargins(2, 1, 2, 1);
        innen->setSpacing(8);
        auto* spalte = new QVBoxLayout;
        spalte->setSpacing(1);
        spalte->addWidget(kurzZeile(q(e.titel), oeffnen, 1.0, false, "titel"));
        spalte->addWidget(kurzZeile(q(e.status), oeffnen, beschriftung, true, "status"));
        innen->addLayout(spalte, 1);
        innen->addSpacing(4);
        if (e.serverId) {
            innen->addWidget(symbolBild("arrow.up.right.square", Marke::grauschrift(), 14, oeffnen), 0,
                             Qt::AlignVCenter);
        }
        durchlassen(oeffnen);
        connect(oeffnen, &QAbstractButton::clicked, this, [this, e] {
            modell_.notizOeffnen(e);
            emit fensterVerlangt();
        });
        reihe->addWidget(oeffnen, 1);
        if (auto server = modell_.fortsetzbar(e)) {
            auto* weiter = new QToolButton(zeile);
            weiter->setObjectName(QStringLiteral("weiterAufnehmen"));
            weiter->setAutoRaise(true);
            weiter->setIcon(Symbole::symbol("record.circle", Marke::grauschrift()));
            weiter->setToolTip(text("Weiter aufnehmen"));
            weiter->setAccessibleName(text("Weiter aufnehmen"));
            weiter->setEnabled(!laeuft);
            connect(weiter, &QToolButton::clicked, this, [this, s = *server] {
                modell_.setzeVorgemerkt(std::nullopt);
                modell_.setzeFortsetzenVon(s);
                fenster("einwilligung");
            });
            reihe->addWidget(weiter, 0, Qt::AlignVCenter);
        }
        inhalt->layout()->addWidget(zeile);
    }
    rolle->setWidget(inhalt);
    rolle->setVerticalScrollBarPolicy(rollt ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    s->addWidget(rolle);
}

void MenueView::fussZeigen() {
    oeffnenKnopf_->setEnabled(modell_.token().has_value());
}

}  // namespace quendira
