/*
 * Runs the permissions dialog and keeps the states it displays current. RechteView builds one
 * RechtZeile per entry of alleRechte and, while shown, has RechteStand query the desktop every two
 * seconds, on showing and when the application becomes active. The queries run in a detached
 * thread and hand their results back to the main thread, where a change is stored, logged and
 * signalled so that the rows redraw. A click travels the other way: knopfFuer decides from right
 * and state whether the row asks through RechteStand or opens the desktop's settings.
 */
#include "app/fenster/Rechte.h"

#include "app/Kindstart.h"
#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/aussehen/Symbole.h"
#include "app/aussehen/ZeichenForm.h"
#include "kit/Protokoll.h"
#include "platform/RechteAbfrage.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <thread>

namespace quendira {

std::string rohwert(Recht recht) {
    switch (recht) {
        case Recht::mikrofon:
            return "mikrofon";
        case Recht::systemton:
            return "systemton";
        case Recht::mitteilungen:
            return "mitteilungen";
    }
    return {};
}

// Searches alleRechte through rohwert instead of keeping a second table, so both directions agree.
// "systemton" yields Recht::systemton; an empty or unknown string gives nullopt. A new right must
// also be added to alleRechte, or it is not found here.
std::optional<Recht> rechtAus(const std::string& wert) {
    for (Recht recht : alleRechte)
        if (rohwert(recht) == wert) return recht;
    return std::nullopt;
}

QString titel(Recht recht) {
    switch (recht) {
        case Recht::mikrofon:
            return text("Mikrofon");
        case Recht::systemton:
            return text("Systemton");
        case Recht::mitteilungen:
            return text("Mitteilungen");
    }
    return {};
}

QString erklaerung(Recht recht) {
    switch (recht) {
        case Recht::mikrofon:
            return text(
                "Ihre Stimme auf einer eigenen Spur. Ohne dieses Recht fehlt in der Notiz, was Sie gesagt "
                "haben.");
        case Recht::systemton:
            return text(
                "Der Ton von Teams, Zoom oder Meet. Der Desktop zeigt Apps nicht, ob er erlaubt ist. "
                "Sie finden ihn in den Toneinstellungen des Desktops, bei den Aufnahmen.");
        case Recht::mitteilungen:
            return text(
                "Fragt bei erkannten Meetings und zum Terminbeginn, ob aufgenommen werden soll, und meldet "
                "fertige Notizen.");
    }
    return {};
}

QString text(RechtStand stand) {
    switch (stand) {
        case RechtStand::erteilt:
            return text("Erlaubt");
        case RechtStand::verweigert:
            return text("Abgelehnt");
        case RechtStand::offen:
            return text("Noch nicht gefragt");
        case RechtStand::eingeschraenkt:
            return text("Gesperrt");
        case RechtStand::unbekannt:
            return text("Unbekannt");
    }
    return {};
}

std::string name(RechtStand stand) {
    switch (stand) {
        case RechtStand::erteilt:
            return "erteilt";
        case RechtStand::verweigert:
            return "verweigert";
        case RechtStand::offen:
            return "offen";
        case RechtStand::eingeschraenkt:
            return "eingeschraenkt";
        case RechtStand::unbekannt:
            return "unbekannt";
    }
    return {};
}

// A granted right needs no action, so its button shrinks to a link. An open right gets "Erlauben",
// except for system audio: systemton with offen falls through to the last line and shows the plain
// settings button, as verweigert, eingeschraenkt and unbekannt do. RechtZeile uses this function
// both for drawing and for the click, so label and effect agree.
RechtKnopf knopfFuer(Recht recht, RechtStand stand) {
    const QString einstellungen = text("Desktop-Einstellungen");
    if (stand == RechtStand::erteilt) return {einstellungen, true, false};
    if (stand == RechtStand::offen && recht != Recht::systemton) return {text("Erlauben"), false, true};
    return {einstellungen, false, false};
}

void einstellungOeffnen(Recht recht) {
    // The settings programs of the common desktops, first found wins; all are fixed names.
    using Aufruf = std::pair<const char*, QStringList>;
    const std::vector<Aufruf> ton = {
        {"gnome-control-center", {"sound"}}, {"systemsettings", {"kcm_pulseaudio"}}, {"pavucontrol", {}}};
    const std::vector<Aufruf> mitteilungen = {{"gnome-control-center", {"notifications"}},
                                              {"systemsettings", {"kcm_notifications"}},
                                              {"xfce4-notifyd-config", {}}};
    // Microphone and system audio share the sound list. A program that is missing or fails to
    // start passes the turn to the next: with only pavucontrol installed, the first two lookups
    // return an empty path and the third is started without arguments. If the list runs out, the
    // log line is the only outcome.
    for (const auto& [programm, argumente] : recht == Recht::mitteilungen ? mitteilungen : ton) {
        const QString pfad = QStandardPaths::findExecutable(programm);
        if (!pfad.isEmpty() && losgeloestStarten(pfad, argumente)) return;
    }
    Protokoll::schreibe("Rechte: keine Einstellungen des Desktops gefunden");
}

RechteStand::RechteStand(QObject* parent)
    : RechteStand({[] { return RechteAbfrage::mikrofonDa(); }, [] { return RechteAbfrage::mitteilungenDa(); },
                   einstellungOeffnen},
                  parent) {}

// The functions are called later without a test for emptiness, so all three must be set, and the
// two queries must tolerate running outside the main thread.
RechteStand::RechteStand(Abfragen abfragen, QObject* parent)
    : QObject(parent), abfragen_(std::move(abfragen)) {}

// A right has no entry until the first check has been taken over, and reads as unbekannt until
// then.
RechtStand RechteStand::von(Recht recht) const {
    const auto it = stand_.find(recht);
    return it == stand_.end() ? RechtStand::unbekannt : it->second;
}

// Returns at once; the states change later, from the event loop. Calls are not serialised: each
// starts its own thread, and results are taken over in the order they arrive.
void RechteStand::pruefen() {
    QPointer<RechteStand> selbst(this);
    // The thread gets copies of the two functions and no plain this, because the object can be
    // destroyed while a query is still running.
    std::thread([selbst, mikrofonDa = abfragen_.mikrofonDa, mitteilungenDa = abfragen_.mitteilungenDa] {
        const bool mikrofon = mikrofonDa();
        const bool mitteilungen = mitteilungenDa();
        // Called from the worker thread, so Qt queues the lambda for the application object's
        // thread. Only there is selbst tested and used; if the RechteStand has gone by then, the
        // result is dropped.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [selbst, mikrofon, mitteilungen] {
            if (selbst) selbst->uebernehmen(mikrofon, mitteilungen);
        });
    }).detach();
}

void RechteStand::uebernehmen(bool mikrofon, bool mitteilungen) {
    // Linux grants no per-program rights that could be refused or still be asked for: a right
    // is there when its service answers, and unknown otherwise.
    const Karte neu{{Recht::mikrofon, mikrofon ? RechtStand::erteilt : RechtStand::unbekannt},
                    {Recht::systemton, RechtStand::unbekannt},
                    {Recht::mitteilungen, mitteilungen ? RechtStand::erteilt : RechtStand::unbekannt}};
    // stand_ starts empty, so the first result counts as a change even when no service answered.
    // After that an equal result stays silent, while mikrofon going from erteilt to unbekannt
    // gives one log line and one geaendert.
    if (neu != stand_) {
        stand_ = neu;
        Protokoll::schreibe("Rechte: Mikrofon " + name(von(Recht::mikrofon)) +
                            ", Systemton unbekannt (keine öffentliche Abfrage), Mitteilungen " +
                            name(von(Recht::mitteilungen)));
        emit geaendert();
    }
    emit geprueft();
}

void RechteStand::anfragen(Recht recht) {
    // Nothing on Linux asks the user for these rights; the settings are where they are changed.
    if (recht == Recht::systemton) abfragen_.oeffnen(recht);
    // For mikrofon and mitteilungen this new check is the whole effect of asking.
    pruefen();
}

RechtBild rechtBild(Recht recht) {
    switch (recht) {
        case Recht::mikrofon:
            return {"mic.fill", Marke::kachelMikrofon()};
        case Recht::systemton:
            return {"speaker.wave.2.fill", Marke::kachelSystemton()};
        case Recht::mitteilungen:
            return {"bell.badge.fill", Marke::kachelMitteilungen()};
    }
    return {"questionmark.circle", Marke::kachelSonst()};
}

const char* standSymbol(RechtStand stand) {
    switch (stand) {
        case RechtStand::erteilt:
            return "checkmark.circle.fill";
        case RechtStand::verweigert:
            return "xmark.circle.fill";
        case RechtStand::offen:
            return "circle.dashed";
        case RechtStand::eingeschraenkt:
            return "lock.circle";
        case RechtStand::unbekannt:
            break;
    }
    return "questionmark.circle";
}

QColor standFarbe(RechtStand stand, const QPalette& p) {
    switch (stand) {
        case RechtStand::erteilt:
            return Gestaltung::lesbar(Marke::erteilt(), p);
        case RechtStand::verweigert:
            return Gestaltung::lesbar(Marke::verweigert(), p);
        // offen, eingeschraenkt and unbekannt share the muted secondary colour; symbol and text
        // tell them apart.
        default:
            return Gestaltung::nebenschrift(p);
    }
}

RechtZeile::RechtZeile(Recht recht, QWidget* parent) : QWidget(parent), recht_(recht) {
    auto* zeile = new QHBoxLayout(this);
    zeile->setContentsMargins(0, 4, 0, 4);
    zeile->setSpacing(12);

    auto* symbol = new QLabel(this);
    symbol->setFixedSize(28, 28);
    symbol->setObjectName(QStringLiteral("rechtSymbol"));
    symbol->setStyleSheet(Gestaltung::kachel(rechtBild(recht).kachel));
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(Symbole::bild(rechtBild(recht).symbol, Marke::aufFarbe(), 14, devicePixelRatioF()));
    symbol->setAccessibleName({});
    zeile->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* spalte = new QVBoxLayout;
    spalte->setSpacing(3);
    auto* kopf = Gestaltung::ueberschrift(titel(recht), this, 1.0, QFont::Medium);
    auto* erklaert = new QLabel(erklaerung(recht), this);
    erklaert->setWordWrap(true);
    erklaert->setStyleSheet(Gestaltung::nebenStil());
    spalte->addWidget(kopf);
    spalte->addWidget(erklaert);
    zeile->addLayout(spalte, 1);
    zeile->addSpacing(12);

    auto* rechts = new QVBoxLayout;
    rechts->setSpacing(6);
    auto* stand = new QHBoxLayout;
    stand->setSpacing(4);
    standSymbol_ = new QLabel(this);
    standSymbol_->setFixedSize(14, 14);
    standSymbol_->setAccessibleName({});
    standAnzeige_ = new QLabel(this);
    stand->addWidget(standSymbol_, 0, Qt::AlignVCenter);
    stand->addWidget(standAnzeige_, 0, Qt::AlignVCenter);
    knopf_ = new QPushButton(this);
    rechts->addLayout(stand);
    rechts->setAlignment(stand, Qt::AlignRight);
    rechts->addWidget(knopf_, 0, Qt::AlignRight);
    zeile->addLayout(rechts);

    // The state is read at click time, not captured, so one connection serves whatever state the
    // row is in. The row only emits; RechteView supplies the action for its right.
    connect(knopf_, &QPushButton::clicked, this, [this] {
        if (knopfFuer(recht_, stand_).anfragen)
            emit anfragen();
        else
            emit einstellungen();
    });
    setAccessibleName(titel(recht));
    // Must come after the symbol, label and button are created, since zeigen writes to all three.
    // It gives the row a complete look before the first check.
    zeigen(RechtStand::unbekannt);
}

void RechtZeile::zeigen(RechtStand stand) {
    stand_ = stand;
    const QColor farbe = standFarbe(stand, palette());
    // The member standSymbol() hides the free function of the same name inside this class, so the
    // namespace qualification is required.
    standSymbol_->setPixmap(Symbole::bild(quendira::standSymbol(stand), farbe, 14, devicePixelRatioF()));
    standAnzeige_->setText(text(stand));
    standAnzeige_->setStyleSheet(QStringLiteral("color: %1;").arg(farbe.name()));
    const RechtKnopf art = knopfFuer(recht_, stand);
    knopf_->setText(art.text);
    knopf_->setFlat(art.alsVerweis);
    // The empty style sheet matters: it removes the link look when a row leaves erteilt for
    // another state.
    knopf_->setStyleSheet(art.alsVerweis
                              ? QStringLiteral("QPushButton { color: %1; border: none; font-size: small; }")
                                    .arg(Gestaltung::verweisfarbe(palette()).name())
                              : QString());
    setAccessibleDescription(text(stand));
}

// rechte is used but not owned: it must live as long as the dialog, for instance as its child.
RechteView::RechteView(RechteStand* rechte, std::function<void()> gezeigt, QWidget* parent)
    : QDialog(parent), rechte_(rechte), gezeigt_(std::move(gezeigt)) {
    setObjectName("rechte");
    setWindowTitle(text("Rechte für Quendira"));
    auto* saeule = new QVBoxLayout(this);
    saeule->setContentsMargins(0, 0, 0, 0);
    saeule->setSpacing(0);
    saeule->setSizeConstraint(QLayout::SetFixedSize);

    // The fixed width comes from a strut, so that wrapped texts get the height they need.
    saeule->addSpacing(0);
    auto* breite = new QWidget(this);
    breite->setFixedSize(580, 0);
    saeule->addWidget(breite);
    auto* kopf = new QHBoxLayout;
    kopf->setContentsMargins(24, 24, 24, 8);
    kopf->setSpacing(14);
    kopf->addWidget(new ZeichenBild(34, this), 0, Qt::AlignTop);
    auto* kopfText = new QVBoxLayout;
    kopfText->setSpacing(4);
    auto* ueberschrift = Gestaltung::ueberschrift(text("Rechte für Quendira"), this);
    auto* einleitung =
        new QLabel(text("Damit Quendira Meetings aufnehmen kann, braucht es Ihre Erlaubnis auf diesem "
                        "Computer. Aufgenommen wird nur, wenn Sie eine Aufnahme starten."),
                   this);
    einleitung->setWordWrap(true);
    einleitung->setStyleSheet(Gestaltung::nebenStil());
    kopfText->addWidget(ueberschrift);
    kopfText->addWidget(einleitung);
    kopf->addLayout(kopfText, 1);
    saeule->addLayout(kopf);

    auto* gruppe = new QVBoxLayout;
    gruppe->setContentsMargins(24, 8, 24, 8);
    // recht is captured by value because the loop variable is gone when a click arrives. Asking
    // ends in a new check; opening the settings does not, and relies on the timer and the
    // activation handler below to pick up a change.
    for (Recht recht : alleRechte) {
        auto* zeile = new RechtZeile(recht, this);
        zeilen_[recht] = zeile;
        gruppe->addWidget(zeile);
        connect(zeile, &RechtZeile::anfragen, this, [this, recht] { rechte_->anfragen(recht); });
        connect(zeile, &RechtZeile::einstellungen, this, [recht] { einstellungOeffnen(recht); });
    }
    auto* fuss =
        new QLabel(text("Den Kalender verbinden Sie mit Ihrem Quendira-Konto (Einstellungen, Kalender). "
                        "Dafür braucht dieser Computer kein eigenes Recht."),
                   this);
    fuss->setWordWrap(true);
    fuss->setStyleSheet(Gestaltung::nebenStil(true));
    gruppe->addWidget(fuss);
    saeule->addLayout(gruppe);

    auto* unten = new QHBoxLayout;
    unten->setContentsMargins(24, 4, 24, 20);
    auto* hinweis = new QLabel(
        text("Der Stand wird aktuell, sobald Sie aus den Desktop-Einstellungen zurückkommen."), this);
    hinweis->setStyleSheet(Gestaltung::nebenStil(true));
    hinweis->setWordWrap(true);
    unten->addWidget(hinweis, 1);
    unten->addSpacing(12);
    fertig_ = new QPushButton(text("Fertig"), this);
    fertig_->setDefault(true);
    fertig_->setAutoDefault(true);
    fertig_->setStyleSheet(Gestaltung::starkerKnopf());
    connect(fertig_, &QPushButton::clicked, this, &QWidget::close);
    unten->addWidget(fertig_);
    saeule->addLayout(unten);

    takt_ = new QTimer(this);
    takt_->setInterval(2000);
    connect(takt_, &QTimer::timeout, rechte_, &RechteStand::pruefen);
    connect(rechte_, &RechteStand::geaendert, this, &RechteView::auffrischen);
    // Returning from the settings program activates the application, so this checks at once
    // instead of waiting up to 2 seconds for the timer. A hidden dialog starts no query.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState zustand) {
        if (zustand == Qt::ApplicationActive && isVisible()) rechte_->pruefen();
    });
    auffrischen();
}

void RechteView::auffrischen() {
    for (const auto& [recht, zeile] : zeilen_) zeile->zeigen(rechte_->von(recht));
}

// The immediate check is needed because the timer's first tick comes only after 2 seconds. An
// empty gezeigt_ is skipped.
void RechteView::showEvent(QShowEvent* ereignis) {
    QDialog::showEvent(ereignis);
    if (gezeigt_) gezeigt_();
    rechte_->pruefen();
    takt_->start();
}

// Ends the polling while the dialog is hidden; a check already under way still finishes and may
// update the rows.
void RechteView::hideEvent(QHideEvent* ereignis) {
    takt_->stop();
    QDialog::hideEvent(ereignis);
}

}  // namespace quendira
