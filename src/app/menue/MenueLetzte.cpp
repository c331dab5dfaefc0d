/*
 * Lists the latest recordings, each with a way to its note and, where possible, a button to record
 * on. `zeigen` takes a snapshot of what the list depends on and rebuilds the widgets when that
 * differs from `gezeigt_`. The rows sit in a scroll area whose height has two modes: limited on
 * its own, or whole when `setzeGanz` says so. `begrenzen` applies the mode after a rebuild or a
 * switch, and `ueberstand` reports how far the whole list exceeds its own limit.
 */
#include "app/menue/MenueLetzte.h"

#include <algorithm>

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/aussehen/Abgekuerzt.h"
#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/aussehen/Schirmflaeche.h"
#include "app/aussehen/Symbole.h"
#include "app/menue/MenueBausteine.h"

namespace quendira {

using namespace MenueBausteine;
using Gestaltung::beschriftung;

MenueLetzte::MenueLetzte(AppModell& modell, std::function<void(const QUrl&)> oeffnen, QWidget* eltern)
    : MenueAbschnitt(modell, "letzte", eltern), oeffnen_(std::move(oeffnen)) {
    saeule(this, 4);
}

QUrl MenueLetzte::alleAdresse() const {
    QUrl basis;
    if (auto aktiv = modell_.aktiv()) basis = QUrl(q(aktiv->server), QUrl::StrictMode);
    // Validity alone is not enough: a bare host name parses as a valid relative URL with a path
    // but no scheme or host. Such a value, or no active account, falls back to the sign-in URL.
    if (!basis.isValid() || basis.scheme().isEmpty() || basis.host().isEmpty())
        basis = QUrl(q(modell_.anmeldeURL()));
    QString pfad = basis.path();
    // Keeps a server's base path: "/q" becomes "/q/aufnahmen", and an empty path becomes
    // "/aufnahmen".
    if (!pfad.endsWith('/')) pfad += '/';
    basis.setPath(pfad + QStringLiteral("aufnahmen"));
    return basis;
}

void MenueLetzte::zeigen(const AppModell& modell) {
    const auto eintraege = modell.eintraege();
    // The full count is part of the snapshot although at most 20 rows are shown, so going from 25
    // to 26 entries also counts as a change.
    Gezeigt neu{modell.token().has_value(), modell.laeuftAufnahme(), eintraege.size(), {}};
    for (std::size_t i = 0; i < std::min<std::size_t>(eintraege.size(), 20); ++i)
        neu.zeilen.emplace_back(eintraege[i], modell.fortsetzbar(eintraege[i]));
    // An unchanged list keeps its widgets, and with them the scroll position and the keyboard
    // focus.
    if (neu == gezeigt_) return;
    gezeigt_ = std::move(neu);

    leeren(this);
    auto* s = layout();
    s->addWidget(kopfBauen(gezeigt_->angemeldet));
    if (eintraege.empty()) {
        s->addWidget(textZeile(text("Noch keine"), this, Gestaltung::hinweis, true, false, "nochKeine"));
    }
    // Created without a parent, as it is handed to the `Rollbereich` below once the rows are in
    // it.
    auto* inhalt = bereich(nullptr, "zeilen", 6);
    for (const auto& [eintrag, server] : gezeigt_->zeilen)
        inhalt->layout()->addWidget(zeileBauen(eintrag, server, gezeigt_->laeuft, inhalt));
    // Must be set before `begrenzen`, as must `liste_`: both decide the height limit.
    rollt_ = eintraege.size() > 4;
    liste_ = new Rollbereich(inhalt, this);
    liste_->setObjectName(QStringLiteral("rolle"));
    begrenzen();
    s->addWidget(liste_);
}

// "Letzte Aufnahmen", with "Alle" while signed in.
QWidget* MenueLetzte::kopfBauen(bool angemeldet) {
    auto* kopf = new QWidget(this);
    auto* kopfReihe = new QHBoxLayout(kopf);
    kopfReihe->setContentsMargins(0, 0, 0, 0);
    kopfReihe->addWidget(
        textZeile(text("Letzte Aufnahmen"), kopf, beschriftung, true, false, "ueberschrift"));
    kopfReihe->addStretch(1);
    if (angemeldet) {
        auto* alle = verweis(text("Alle"), kopf, "alleKnopf");
        Gestaltung::schrift(alle, beschriftung);
        connect(alle, &QPushButton::clicked, this, [this] {
            // Worked out at the click, so it follows the account active at that moment. A given
            // `oeffnen_` takes the place of the browser.
            const QUrl adresse = alleAdresse();
            if (oeffnen_)
                oeffnen_(adresse);
            else
                modell_.imBrowser(adresse.toString(QUrl::FullyEncoded).toStdString());
        });
        kopfReihe->addWidget(alle);
    }
    return kopf;
}

// One recording's row: it opens the note once the recording is on the server; with `server`
// a button records on, except while a recording runs.
QWidget* MenueLetzte::zeileBauen(const AppModell::Eintrag& e, std::optional<ServerAufnahme> server,
                                 bool laeuft, QWidget* inhalt) {
    auto* zeile = new QWidget(inhalt);
    zeile->setObjectName(QStringLiteral("eintrag"));
    zeile->setProperty("eintragId", q(e.id));
    auto* reihe = new QHBoxLayout(zeile);
    reihe->setContentsMargins(0, 0, 0, 0);
    reihe->setSpacing(8);
    auto* oeffnen = new Zeile(zeile);
    oeffnen->setObjectName(QStringLiteral("oeffnen"));
    // Without a server id there is no note to open yet; the tooltip then says why the row is
    // disabled.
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
        innen->addWidget(
            symbolBild("arrow.up.right.square", Gestaltung::nebenschrift(oeffnen->palette()), 14, oeffnen), 0,
            Qt::AlignVCenter);
    }
    durchlassen(oeffnen);
    // Holds a copy of the entry, because `e` refers into `gezeigt_`, which the next rebuild
    // replaces.
    connect(oeffnen, &QAbstractButton::clicked, this, [this, e] {
        modell_.notizOeffnen(e);
        emit fensterVerlangt();
    });
    reihe->addWidget(oeffnen, 1);
    if (server) {
        auto* weiter = new QToolButton(zeile);
        weiter->setObjectName(QStringLiteral("weiterAufnehmen"));
        weiter->setAutoRaise(true);
        weiter->setIcon(Symbole::symbol("record.circle", Gestaltung::nebenschrift(weiter->palette())));
        weiter->setToolTip(text("Weiter aufnehmen"));
        weiter->setAccessibleName(text("Weiter aufnehmen"));
        // `laeuft` belongs to the snapshot, so the start or end of a recording rebuilds the rows
        // and updates this state.
        weiter->setEnabled(!laeuft);
        connect(weiter, &QToolButton::clicked, this, [this, s = *server] {
            // The model is prepared first and the window asked for last, so that the recording to
            // continue is already set when the window is requested.
            modell_.setzeVorgemerkt(std::nullopt);
            modell_.setzeFortsetzenVon(s);
            fenster(FensterId::einwilligung);
        });
        reihe->addWidget(weiter, 0, Qt::AlignVCenter);
    }
    return zeile;
}

// Before the first `zeigen` this just stores the mode; the list takes it on when it is built.
void MenueLetzte::setzeGanz(bool ganz) {
    if (ganz == ganz_) return;
    ganz_ = ganz;
    begrenzen();
    // The middle measures its sections again at once, not only once the layout request has
    // travelled up.
    updateGeometry();
}

int MenueLetzte::ueberstand() const {
    // There is an excess only when a list that would otherwise scroll is shown whole. With a limit
    // of 220 and rows 340 px high the result is 120.
    if (!liste_ || !rollt_ || !ganz_) return 0;
    return std::max(0, liste_->inhaltHoehe(liste_->width()) - eigeneHoehe);
}

void MenueLetzte::begrenzen() {
    // There is no list until the first `zeigen`.
    if (!liste_) return;
    // More than four rows scroll within 220 px, with the scroll bar in sight; up to four show whole.
    const bool eigene = rollt_ && !ganz_;
    // QWIDGETSIZE_MAX is Qt's value for no limit, which lifts an earlier one when the mode
    // changes.
    liste_->setzeHoechstens(eigene ? eigeneHoehe : QWIDGETSIZE_MAX);
    liste_->setVerticalScrollBarPolicy(eigene ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

}  // namespace quendira
