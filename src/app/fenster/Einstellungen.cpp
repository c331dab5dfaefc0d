/*
 * Builds the tabbed settings window: general switches, calendar connection, accounts and a short
 * about page. Ordinary switches load their value from the model while the page is built and write
 * it back when toggled; the start-at-login switch instead mirrors the Anmeldeobjekt and is read
 * again after a change and when its page is shown. Changes reported by the model's geaendert
 * signal refresh the calendar state and decide whether the live transcript is offered. Pages sit
 * in scroll areas, and a top-level window takes its height from the tallest page once, just before
 * it first appears.
 */
#include "app/fenster/Einstellungen.h"

#include "app/Kindstart.h"
#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/aussehen/Verweise.h"
#include "app/fenster/Anmeldung.h"
#include "app/fenster/UeberFenster.h"
#include "app/modell/AppModell.h"
#include "app/modell/Vorgaben.h"
#include "kit/Ablageort.h"
#include "kit/Protokoll.h"
#include "platform/Anmeldeobjekt.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QUrl>
#include <QVBoxLayout>

namespace quendira {

namespace {

using Gestaltung::nebenText;

// The layout must stay a QVBoxLayout: callers cast gruppe->layout() back to that type to add rows,
// because a plain QLayout has no addLayout.
QGroupBox* abschnitt(const QString& kopf, QWidget* eltern) {
    auto* gruppe = new QGroupBox(kopf, eltern);
    auto* saeule = new QVBoxLayout(gruppe);
    saeule->setSpacing(4);
    return gruppe;
}

void imBrowser(AppModell& modell, const std::string& adresse) {
    modell.imBrowser(adresse);
}

// The click handler starts this and returns without waiting, and the browser opens once the
// address has arrived. The coroutine holds a bare pointer across the co_await, so the model must
// outlive it.
QCoro::Task<> kalenderImBrowser(AppModell* modell) {
    const std::string adresse = co_await modell->portalAdresse("/einstellungen#kalender");
    imBrowser(*modell, adresse);
}

QCoro::Task<> termineLaden(AppModell* modell) {
    co_await modell->termineLaden();
}

}  // namespace

// Turns sign-in and service status into label, symbol name and an ok flag. The order of the tests
// matters: a missing token wins over a status left in the model, so no token with status "ok"
// still reads as not signed in. Only "ok" with a token sets the flag, which KalenderView uses for
// the label's style and the wording of its button.
KalenderStand kalenderStand(const std::optional<std::string>& token,
                            const std::optional<std::string>& status) {
    if (!token)
        return {text("Nicht angemeldet, zuerst unter Konten anmelden"),
                "person.crop.circle.badge.questionmark", false};
    // No status at all means that no answer is known yet, which differs from an answer that
    // reports a problem.
    if (!status) return {text("Wird geprüft …"), "clock", false};
    if (*status == "ok") return {text("Verbunden"), "checkmark.circle", true};
    if (*status == "nicht_verbunden") return {text("Nicht verbunden"), "calendar.badge.plus", false};
    if (*status == "neu_anmelden" || *status == "keine_berechtigung")
        return {text("Getrennt, bitte neu verbinden"), "exclamationmark.triangle", false};
    // Catches every other status text, including ones this code does not know, so a new status
    // shows as unreachable until it gets its own case above.
    return {text("Kalender gerade nicht erreichbar"), "wifi.exclamationmark", false};
}

AllgemeinView::AllgemeinView(AppModell& modell, Anmeldeobjekt& anmeldeobjekt, QWidget* parent)
    : QWidget(parent), modell_(modell), anmeldeobjekt_(anmeldeobjekt) {
    auto* saeule = new QVBoxLayout(this);
    saeule->setSpacing(12);
    saeule->addWidget(startAbschnitt());
    saeule->addWidget(rechteAbschnitt());
    saeule->addWidget(fragenAbschnitt());
    saeule->addWidget(waehrendAbschnitt());
    saeule->addStretch(1);
    // The company's permissions hang on the active account, so a changed account list or a switch
    // of account may show or hide the live transcript.
    connect(&modell_, &AppModell::geaendert, this, [this](AppModell::Feld feld) {
        if (feld == AppModell::Feld::konten || feld == AppModell::Feld::aktivId) liveZeigen();
    });
    // Must follow waehrendAbschnitt, which creates the three widgets whose visibility is set here.
    liveZeigen();
}

// Adds a switch with its current value and files it under the setting's key, where schalter()
// finds it. Nothing is written here: callers connect toggled afterwards, so loading the value does
// not store it again. An empty explanation adds no note below the switch.
QCheckBox* AllgemeinView::schalterMit(QGroupBox* gruppe, const Einstellung<bool>& einstellung,
                                      const QString& beschriftung, const QString& erklaert) {
    auto* box = new QCheckBox(beschriftung, gruppe);
    box->setChecked(modell_.einstellung(einstellung));
    schalter_[einstellung.schluessel] = box;
    gruppe->layout()->addWidget(box);
    if (!erklaert.isEmpty()) gruppe->layout()->addWidget(nebenText(erklaert, gruppe));
    return box;
}

// A slot that writes a switch's state to its setting.
std::function<void(bool)> AllgemeinView::schreiben(const Einstellung<bool>& einstellung) {
    // The setting is captured by copy, since the returned function outlives this call and must not
    // depend on the reference passed in.
    return [this, einstellung](bool an) { modell_.einstellen(einstellung, an); };
}

QGroupBox* AllgemeinView::startAbschnitt() {
    auto* start = abschnitt({}, this);
    auto* anmeldeStart = new QCheckBox(text("Beim Anmelden an diesem Computer starten"), start);
    schalter_["anmeldeStart"] = anmeldeStart;
    // This state comes from the Anmeldeobjekt and not from a stored setting, so the switch shows
    // what is registered.
    anmeldeStart->setChecked(anmeldeobjekt_.aktiv());
    start->layout()->addWidget(anmeldeStart);
    start->layout()->addWidget(
        nebenText(text("Quendira startet still im Systembereich, ohne Fenster. So erkennt es "
                       "Meetings, ohne dass Sie daran denken müssen."),
                  start));
    anmeldeMeldung_ = nebenText({}, start);
    anmeldeMeldung_->hide();
    start->layout()->addWidget(anmeldeMeldung_);
    // clicked fires for the user's action but not for setChecked. With toggled, the setChecked
    // calls in showEvent and anmeldeStartSetzen would register or remove the entry again.
    connect(anmeldeStart, &QCheckBox::clicked, this, &AllgemeinView::anmeldeStartSetzen);
    return start;
}

QGroupBox* AllgemeinView::rechteAbschnitt() {
    auto* rechte = abschnitt({}, this);
    auto* rechteReihe = new QHBoxLayout;
    rechteReihe->addWidget(new QLabel(text("Rechte auf diesem Computer"), rechte));
    rechteReihe->addStretch(1);
    rechte_ = new QPushButton(text("Rechte prüfen …"), rechte);
    rechteReihe->addWidget(rechte_);
    static_cast<QVBoxLayout*>(rechte->layout())->addLayout(rechteReihe);
    rechte->layout()->addWidget(
        nebenText(text("Mikrofon, Systemton und Mitteilungen mit ihrem Stand und dem Weg in "
                       "die Einstellungen des Desktops."),
                  rechte));
    // Only records the wish in the model; no window is created here.
    connect(rechte_, &QPushButton::clicked, this, [this] { modell_.setzeFensterWunsch(FensterId::rechte); });
    return rechte;
}

QGroupBox* AllgemeinView::fragenAbschnitt() {
    auto* fragen = abschnitt({}, this);
    auto* meetings = schalterMit(
        fragen, einstellung::meetingsErkennen, text("Bei Meetings fragen, ob aufgenommen werden soll"),
        text("Teams, Zoom, Webex, Meet und andere: sobald sie das Mikrofon nutzen, fragt "
             "Quendira per Mitteilung."));
    auto* termin = schalterMit(
        fragen, einstellung::terminbeginnFragen, text("Zum Terminbeginn fragen, ob aufgenommen werden soll"),
        text("Bei Terminen aus dem Kalender mit Meeting-Link oder Teilnehmern, einmal je Termin, "
             "nie bei ganztägigen. Aufgenommen wird erst nach Ihrer Bestätigung."));
    auto* leiste =
        schalterMit(fragen, einstellung::schwebendeLeiste, text("Schwebende Leiste zeigen"),
                    text("Solange aufgenommen wird, zeigt eine kleine Leiste über allen Fenstern Laufzeit, "
                         "Pegel, Pause und Beenden. Das Symbol mit der Seitenleiste öffnet das Fenster Im "
                         "Meeting mit Notizen und Live-Transkript."));
    auto* leisteTitel =
        schalterMit(fragen, einstellung::schwebendeLeisteTitel, text("Meetingname in der Leiste zeigen"), {});
    // The title switch depends on the bar. While the bar is off it is greyed out but keeps its own
    // value, which applies again once the bar is back on.
    leisteTitel->setEnabled(leiste->isChecked());
    auto* kurz = schalterMit(
        fragen, einstellung::kurzbefehlAn, text("Kurzbefehl %1 in allen Programmen").arg("Strg+Alt+Super+R"),
        text("Startet eine Aufnahme mit Einwilligung, während der Aufnahme hält er an oder setzt fort."));
    auto* notiz = schalterMit(fragen, einstellung::notizFertigMelden,
                              text("Mitteilen, wenn eine Notiz fertig ist"), {});
    connect(meetings, &QCheckBox::toggled, this, schreiben(einstellung::meetingsErkennen));
    connect(termin, &QCheckBox::toggled, this, schreiben(einstellung::terminbeginnFragen));
    // Does by hand what schreiben would do, because the dependent title switch has to follow in
    // the same step.
    connect(leiste, &QCheckBox::toggled, this, [this, leisteTitel](bool an) {
        modell_.einstellen(einstellung::schwebendeLeiste, an);
        leisteTitel->setEnabled(an);
    });
    connect(leisteTitel, &QCheckBox::toggled, this, schreiben(einstellung::schwebendeLeisteTitel));
    connect(kurz, &QCheckBox::toggled, this, schreiben(einstellung::kurzbefehlAn));
    connect(notiz, &QCheckBox::toggled, this, schreiben(einstellung::notizFertigMelden));
    return fragen;
}

QGroupBox* AllgemeinView::waehrendAbschnitt() {
    auto* waehrend = abschnitt(text("Während der Aufnahme"), this);
    // Groups all that belongs to the live transcript in one widget, so that liveZeigen can swap it
    // as a whole for the line in liveAus_. The switch is built without schalterMit because it has
    // to sit in this block and not directly in the group, but it is filed under its key all the
    // same.
    liveBlock_ = new QWidget(waehrend);
    auto* liveSaeule = new QVBoxLayout(liveBlock_);
    liveSaeule->setContentsMargins(0, 0, 0, 0);
    liveSaeule->setSpacing(4);
    auto* live = new QCheckBox(text("Live-Transkript während der Aufnahme"), liveBlock_);
    live->setChecked(modell_.einstellung(einstellung::liveTranskript));
    schalter_[einstellung::liveTranskript.schluessel] = live;
    liveSaeule->addWidget(live);
    liveSaeule->addWidget(nebenText(text("Zeigt den Text einige Sekunden nach dem Gesagten in einem eigenen "
                                         "Fenster neben dem Meeting, mit Fragen "
                                         "zum bisher Gesagten. Die Spracherkennung läuft auf diesem Computer "
                                         "(Modell rund 490 MB, beim ersten Mal "
                                         "geladen) und braucht etwas Akku. Der Live-Text wird nicht "
                                         "gespeichert, die Notiz entsteht wie immer aus "
                                         "der ganzen Aufnahme. Gilt ab der nächsten Aufnahme."),
                                    liveBlock_));
    fragenAus_ = nebenText(text("Fragen im Meeting hat Ihre Firma ausgeschaltet."), liveBlock_);
    liveSaeule->addWidget(fragenAus_);
    waehrend->layout()->addWidget(liveBlock_);
    liveAus_ = nebenText(text("Das Live-Transkript hat Ihre Firma ausgeschaltet."), waehrend);
    waehrend->layout()->addWidget(liveAus_);
    auto* autostopp = schalterMit(waehrend, einstellung::autostopp,
                                  text("Bei Stille fragen, ob die Aufnahme enden soll"), {});
    auto* minutenReihe = new QHBoxLayout;
    minutenReihe->addWidget(new QLabel(text("Stille seit"), waehrend));
    minuten_ = new QComboBox(waehrend);
    // The number of minutes travels as a double in the item data, so saving never has to parse the
    // visible text.
    for (double wert : minutenAuswahl)
        minuten_->addItem(text("%1 Minuten").arg(static_cast<long long>(wert)), wert);
    // A stored zero or negative value counts as not set and becomes 5 for display; the setting
    // itself is not changed.
    const double gespeichert = modell_.einstellung(einstellung::autostoppMinuten) > 0
                                   ? modell_.einstellung(einstellung::autostoppMinuten)
                                   : 5;
    // findData compares with the item data, so a value is selected only if it equals an entry of
    // minutenAuswahl. Otherwise the index is -1 and the box shows no selection.
    minuten_->setCurrentIndex(minuten_->findData(gespeichert));
    minuten_->setEnabled(autostopp->isChecked());
    minutenReihe->addWidget(minuten_);
    minutenReihe->addStretch(1);
    static_cast<QVBoxLayout*>(waehrend->layout())->addLayout(minutenReihe);
    waehrend->layout()->addWidget(
        nebenText(text("Sind Systemton und Mikrofon so lange still, fragt Quendira per Mitteilung und "
                       "Leiste. Ohne Antwort endet "
                       "die Aufnahme nach 60 Sekunden wie mit Beenden. Pausen zählen nicht."),
                  waehrend));
    connect(live, &QCheckBox::toggled, this, schreiben(einstellung::liveTranskript));
    connect(autostopp, &QCheckBox::toggled, this, [this](bool an) {
        modell_.einstellen(einstellung::autostopp, an);
        minuten_->setEnabled(an);
    });
    // activated reports only choices made by the user, so setting the index in code never writes
    // the setting.
    connect(minuten_, &QComboBox::activated, this, [this](int index) {
        modell_.einstellen(einstellung::autostoppMinuten, minuten_->itemData(index).toDouble());
    });
    return waehrend;
}

// Returns null for a key under which no switch was filed.
QCheckBox* AllgemeinView::schalter(const std::string& schluessel) const {
    const auto it = schalter_.find(schluessel);
    return it == schalter_.end() ? nullptr : it->second;
}

// Three cases: live transcript forbidden shows only the liveAus_ line; allowed with questions
// forbidden shows the block with its fragenAus_ note; both allowed shows the block without the
// note. The stored setting is untouched, so the user's choice is back when an account that permits
// it becomes active.
void AllgemeinView::liveZeigen() {
    const std::optional<Konto> aktiv = modell_.aktiv();
    const bool erlaubt = Konto::liveTranskriptErlaubt(aktiv);
    liveBlock_->setVisible(erlaubt);
    liveAus_->setVisible(!erlaubt);
    fragenAus_->setVisible(erlaubt && !Konto::liveFragenErlaubt(aktiv));
}

void AllgemeinView::showEvent(QShowEvent* ereignis) {
    QWidget::showEvent(ereignis);
    // Reads the registration again, since it may have changed while the page was hidden.
    schalter_.at("anmeldeStart")->setChecked(anmeldeobjekt_.aktiv());
}

// Registers or removes the start entry. A failure is shown below the switch and logged; a success
// also clears the message of an earlier failure.
void AllgemeinView::anmeldeStartSetzen(bool an) {
    try {
        if (an)
            anmeldeobjekt_.registrieren();
        else
            anmeldeobjekt_.entfernen();
        anmeldeMeldung_->hide();
        anmeldeMeldung_->clear();
    } catch (const Anmeldeobjekt::Fehler& fehler) {
        anmeldeMeldung_->setText(QString::fromUtf8(fehler.what()));
        anmeldeMeldung_->show();
        Protokoll::schreibe(std::string("Anmeldeobjekt: ") + fehler.what());
    }
    // Runs after success and failure alike. If registering fails, the click has already ticked the
    // box, and this puts it back to the state that really holds.
    schalter_.at("anmeldeStart")->setChecked(anmeldeobjekt_.aktiv());
}

KalenderView::KalenderView(AppModell& modell, QWidget* parent) : QWidget(parent), modell_(modell) {
    auto* saeule = new QVBoxLayout(this);
    auto* standGruppe = abschnitt({}, this);
    auto* reihe = new QHBoxLayout;
    reihe->addWidget(new QLabel(text("Stand"), standGruppe));
    reihe->addStretch(1);
    stand_ = new QLabel(standGruppe);
    stand_->setTextFormat(Qt::PlainText);
    reihe->addWidget(stand_);
    static_cast<QVBoxLayout*>(standGruppe->layout())->addLayout(reihe);
    standGruppe->layout()->addWidget(
        nebenText(text("Mit verbundenem Kalender zeigt das Menü Ihre nächsten Termine. Ein Klick nimmt mit "
                       "Titel, Teilnehmern und "
                       "Wortliste aus dem Termin auf, und die Meeting-Frage kennt den laufenden Termin."),
                  standGruppe));
    saeule->addWidget(standGruppe);

    auto* knoepfe = abschnitt({}, this);
    auto* knopfReihe = new QHBoxLayout;
    verbinden_ = new QPushButton(knoepfe);
    neuLaden_ = new QPushButton(text("Neu laden"), knoepfe);
    knopfReihe->addWidget(verbinden_);
    knopfReihe->addWidget(neuLaden_);
    knopfReihe->addStretch(1);
    static_cast<QVBoxLayout*>(knoepfe->layout())->addLayout(knopfReihe);
    knoepfe->layout()->addWidget(nebenText(text("Öffnet die Kalender-Einstellungen von Quendira im Browser. "
                                                "Microsoft und Google, mehrere Konten und die "
                                                "Auswahl der Kalender stellen Sie dort ein."),
                                           knoepfe));
    saeule->addWidget(knoepfe);
    saeule->addStretch(1);

    connect(verbinden_, &QPushButton::clicked, this, [this] { kalenderImBrowser(&modell_); });
    connect(neuLaden_, &QPushButton::clicked, this, [this] { termineLaden(&modell_); });
    // Connecting happens in the browser, outside this program. Loading again when the application
    // becomes active picks up the result once the user returns, without a click on "Neu laden".
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState zustand) {
        if (zustand == Qt::ApplicationActive) termineLaden(&modell_);
    });
    // The label follows the model's fields and not the end of a load, so it is also right when a
    // sign-in, a sign-out or a load started elsewhere changes them.
    connect(&modell_, &AppModell::geaendert, this, [this](AppModell::Feld feld) {
        if (feld == AppModell::Feld::token || feld == AppModell::Feld::kalenderStatus) auffrischen();
    });
    auffrischen();
}

void KalenderView::showEvent(QShowEvent* ereignis) {
    QWidget::showEvent(ereignis);
    // Runs when the tab comes into view, so the state is renewed on opening it; until the model
    // changes, the previous state stays visible.
    termineLaden(&modell_);
}

void KalenderView::auffrischen() {
    const KalenderStand stand = kalenderStand(modell_.token(), modell_.kalenderStatus());
    stand_->setText(stand.text);
    // Only stores the symbol's name as a dynamic property; this method draws no icon.
    stand_->setProperty("symbol", stand.symbol);
    stand_->setStyleSheet(stand.ok ? QString() : Gestaltung::nebenStil());
    verbinden_->setText(stand.ok ? text("Kalender verwalten") : text("Kalender verbinden"));
    // Without a token both buttons are disabled, and the state text sends the user to the accounts
    // tab instead.
    verbinden_->setEnabled(modell_.token().has_value());
    neuLaden_->setEnabled(modell_.token().has_value());
}

namespace {

// The short about page: version, help site and the log file.
QWidget* ueberSeite(AppModell& modell, QWidget* eltern) {
    auto* seite = new QWidget(eltern);
    auto* form = new QFormLayout(seite);
    // The row label already says "Fassung", so the line's first eight characters, the length of
    // "Fassung ", are cut. mid does not check what it removes: fassungsZeile must keep starting
    // with exactly that word and space.
    auto* fassung = new QLabel(
        UeberFenster::fassungsZeile(Programminfo::eingebaut()).mid(QString("Fassung ").size()), seite);
    fassung->setObjectName("fassung");
    form->addRow(text("Fassung"), fassung);
    const QUrl hilfe(QString(Verweise::hilfeSeite) + "/");
    auto* verweis = new QLabel(Gestaltung::verweis(hilfe.toString(), hilfe.host()), seite);
    // The link goes through the model like the other addresses on these pages. The model is
    // captured by reference and must outlive the page.
    QObject::connect(verweis, &QLabel::linkActivated, seite,
                     [&modell](const QString& adresse) { modell.imBrowser(adresse.toStdString()); });
    form->addRow(text("Hilfe"), verweis);
    auto* zeigen = new QPushButton(text("Im Dateimanager zeigen"), seite);
    const QString datei = QString::fromStdString((modell.wurzel() / "protokoll.log").string());
    QObject::connect(zeigen, &QPushButton::clicked, seite, [datei] { imDateimanagerZeigen(datei); });
    form->addRow(text("Protokoll"), zeigen);
    return seite;
}

// A tab's page in a scroll area of the tab's width: the page gets the height its wrapped texts
// need at that width and scrolls where the window is lower.
QScrollArea* rollbar(QWidget* seite, QWidget* eltern) {
    auto* rolle = new QScrollArea(eltern);
    rolle->setFrameShape(QFrame::NoFrame);
    rolle->setFocusPolicy(Qt::NoFocus);  // the page's controls take the focus and are scrolled to
    // Lets the page follow the width of the scroll area, which makes its texts wrap instead of
    // running past the edge, where no horizontal bar could reach them.
    rolle->setWidgetResizable(true);
    rolle->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rolle->setWidget(seite);
    // Must come after setWidget, which turns the background fill on; before it, the call would
    // have no effect.
    seite->setAutoFillBackground(false);
    return rolle;
}

}  // namespace

// Finds the height at which the tallest page needs no scrolling. For example, a page of 600 with a
// tab bar of 30 gives 600 + 30 + 16 = 646; on a screen with 700 available the limit is 620, so 620
// is returned and that page scrolls.
QSize EinstellungenView::sizeHint() const {
    // Measured a little narrower than the page will be, so the height is never too low.
    const int innen = breite - 32;
    int seite = 0;
    for (int i = 0; i < count(); ++i) {
        const auto* rolle = qobject_cast<const QScrollArea*>(widget(i));
        // A scroll area's own hint says little about its content, so the page inside is measured.
        const QWidget* inhalt = rolle ? rolle->widget() : widget(i);
        // Wrapped texts grow taller as the width shrinks, so such pages are asked for their height
        // at the inner width; the others give their plain size hint.
        const int noetig =
            inhalt->hasHeightForWidth() ? inhalt->heightForWidth(innen) : inhalt->sizeHint().height();
        seite = std::max({seite, noetig, inhalt->minimumSizeHint().height()});
    }
    int hoehe = seite + tabBar()->sizeHint().height() + 16;
    // Room for the window manager's title bar and a panel.
    if (const QScreen* schirm = screen()) hoehe = std::min(hoehe, schirm->availableGeometry().height() - 80);
    return {breite, hoehe};
}

void EinstellungenView::setVisible(bool sichtbar) {
    // Sizes a top-level window once, before the base class shows it, so it appears at its final
    // size. Later openings keep the height the user has chosen, and a view embedded in another
    // widget is left to its layout.
    if (sichtbar && !bemessen_ && isWindow()) {
        bemessen_ = true;
        resize(sizeHint());
    }
    QTabWidget::setVisible(sichtbar);
}

EinstellungenView::EinstellungenView(AppModell& modell, Anmeldeobjekt& anmeldeobjekt, QWidget* parent)
    : QTabWidget(parent) {
    setObjectName("einstellungen");
    setWindowTitle(text("Einstellungen"));
    // With the width fixed, only the height can change, and the resize in setVisible takes effect
    // for the height alone.
    setFixedWidth(Gestaltung::mitSchrift(breite));
    allgemein_ = new AllgemeinView(modell, anmeldeobjekt, this);
    kalender_ = new KalenderView(modell, this);
    konten_ = new AnmeldungView(modell, this);
    // The scroll area takes over the page as its child, so the member pointers stay usable but
    // ownership lies with the tab's scroll area.
    addTab(rollbar(allgemein_, this), text("Allgemein"));
    addTab(rollbar(kalender_, this), text("Kalender"));
    addTab(rollbar(konten_, this), text("Konten"));
    addTab(rollbar(ueberSeite(modell, this), this), text("Über"));
}

}  // namespace quendira
