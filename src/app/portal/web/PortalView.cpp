/*
 * Builds a frameless window whose web page lies under a drag strip and a floating row with a
 * loading bar and the record button. Changes reach it from two sides: the source's geaendert
 * signal reloads the target or updates the button, and the web controller's standGeaendert updates
 * the commands and the loading bar. Changes that can alter the row's width end in anordnen, which
 * sets positions and stacking anew. Addresses arrive asynchronously, so a load counts only if the
 * window still exists and no later load has begun.
 */
#include "app/portal/web/PortalView.h"

#include "app/aussehen/Gestaltung.h"
#include "app/aussehen/Marke.h"
#include "app/portal/PortalKanal.h"

#include "app/portal/Ziehleiste.h"
#include "app/portal/web/PortalWeb.h"

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>
#include <QWebEngineView>

namespace quendira {

namespace {

// The record symbol: a ring with a dot, or with two bars while paused.
QIcon aufnahmeSymbol(bool pausiert) {
    // Twice the button's 16 px icon size in each direction. Ring, dot and bars are all centred on
    // (16, 16), so the symbol does not shift when the recording pauses.
    QPixmap bild(32, 32);
    bild.fill(Qt::transparent);
    QPainter maler(&bild);
    maler.setRenderHint(QPainter::Antialiasing);
    const QColor rot =
        Gestaltung::lesbar(Marke::aufnahme(), QGuiApplication::palette(), Gestaltung::mindestSymbol);
    maler.setPen(QPen(rot, 2.5));
    maler.drawEllipse(QRectF(3, 3, 26, 26));
    maler.setPen(Qt::NoPen);
    maler.setBrush(rot);
    if (pausiert) {
        maler.drawRect(QRectF(11, 10, 3.5, 12));
        maler.drawRect(QRectF(17.5, 10, 3.5, 12));
    } else {
        maler.drawEllipse(QRectF(10, 10, 12, 12));
    }
    return QIcon(bild);
}

// The parameters are taken by value because they must outlive the caller's statement: they stay in
// the coroutine while it waits for the address.
QCoro::Task<> zielAdresseLaden(QPointer<PortalView> fenster, PortalQuelle* quelle, std::string pfad,
                               std::function<bool()> nochAktuell) {
    const std::string adresse = co_await quelle->adresse(std::move(pfad));
    // The window may have been closed during the wait, so the guarded pointer is tested before
    // anything else. An empty address leaves the current page as it is.
    if (fenster && nochAktuell() && !adresse.empty())
        fenster->web().laden(QUrl(QString::fromStdString(adresse)));
}

}  // namespace

PortalView::PortalView(PortalQuelle* quelle, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), quelle_(quelle), web_(new PortalWeb(this)) {
    setObjectName("portal");
    setMinimumSize(minBreite, minHoehe);
    resize(1100, 760);

    // The page fills the whole window, the strip's area included; the page keeps that area free.
    QWebEngineView* ansicht = web_->ansicht();
    ansicht->setParent(this);
    ansicht->setMinimumSize(minBreite, minHoehe);

    ziehleiste_ = new Ziehleiste(this);

    knopfZeile_ = new QWidget(this);
    auto* zeile = new QHBoxLayout(knopfZeile_);
    zeile->setContentsMargins(0, 0, 0, 0);
    zeile->setSpacing(8);
    ladeAnzeige_ = new QProgressBar(knopfZeile_);
    // A range from 0 to 0 makes Qt show a busy bar without a percentage.
    ladeAnzeige_->setRange(0, 0);
    ladeAnzeige_->setTextVisible(false);
    ladeAnzeige_->setFixedSize(48, 6);
    ladeAnzeige_->setVisible(false);
    aufnahmeKnopf_ = new QToolButton(knopfZeile_);
    aufnahmeKnopf_->setObjectName("aufnahmeKnopf");
    aufnahmeKnopf_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    aufnahmeKnopf_->setAutoRaise(false);
    aufnahmeKnopf_->setIconSize(QSize(16, 16));
    // The style is made for the button's object name, so the name has to be set before this line.
    aufnahmeKnopf_->setStyleSheet(Gestaltung::schwebeKnopf(aufnahmeKnopf_->objectName()));
    zeile->addWidget(ladeAnzeige_, 0, Qt::AlignVCenter);
    zeile->addWidget(aufnahmeKnopf_, 0, Qt::AlignVCenter);

    zurueck_ = new QAction(tr("Zurück"), this);
    zurueck_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));
    vor_ = new QAction(tr("Vorwärts"), this);
    vor_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketRight));
    neuLaden_ = new QAction(tr("Neu laden"), this);
    neuLaden_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    for (QAction* befehl : {zurueck_, vor_, neuLaden_}) {
        befehl->setShortcutContext(Qt::WindowShortcut);
        addAction(befehl);
    }
    connect(zurueck_, &QAction::triggered, web_, &PortalWeb::zurueckGehen);
    connect(vor_, &QAction::triggered, web_, &PortalWeb::vorGehen);
    connect(neuLaden_, &QAction::triggered, web_, &PortalWeb::neuLaden);
    connect(web_, &PortalWeb::standGeaendert, this, &PortalView::standZeigen);
    // This ends in anordnen, so the strip, the row and the three commands must exist by now.
    standZeigen();

    // Without a source the window stays an empty shell with commands and strip. zielLaden and
    // knopfZeigen use quelle_ unchecked, so they may be called only from within this branch or its
    // connections.
    if (quelle_) {
        // The state is read at the click, so one connection serves both uses: asking for a
        // recording when idle, and opening the live window otherwise.
        connect(aufnahmeKnopf_, &QToolButton::clicked, this, [this] {
            if (quelle_->zustand() == AufnahmeZustand::ruhe)
                quelle_->aufnahmeAnfragen();
            else
                quelle_->fensterWuenschen(FensterId::live);
        });
        // The running time sets the button's text only when the formatted text differs, which
        // spares the button needless updates. When idle it is ignored, so that it cannot overwrite
        // the start label.
        connect(quelle_, &PortalQuelle::geaendert, this, [this](PortalQuelle::Feld feld) {
            if (feld == PortalQuelle::Feld::ziel) zielLaden();
            if (feld == PortalQuelle::Feld::zustand || feld == PortalQuelle::Feld::angemeldet) knopfZeigen();
            if (feld == PortalQuelle::Feld::laufzeit && quelle_->zustand() != AufnahmeZustand::ruhe)
                if (const QString neu = QString::fromStdString(laufzeit(quelle_->laufzeit()));
                    neu != aufnahmeKnopf_->text())
                    aufnahmeKnopf_->setText(neu);
        });
        // Links the portal hands to the browser take the program's one way there.
        web_->imBrowserOeffnen = [quelle = quelle_](const QUrl& adresse) {
            quelle->imBrowser(adresse.toString(QUrl::FullyEncoded).toStdString());
        };
        web_->setBrowserAdresse([quelle = quelle_](QString pfad) -> QCoro::Task<QUrl> {
            co_return QUrl(QString::fromStdString(co_await quelle->adresse(pfad.toStdString())));
        });
        knopfZeigen();
        zielLaden();
    } else {
        aufnahmeKnopf_->setVisible(false);
    }
    anordnen();
}

void PortalView::zielLaden() {
    // Each load takes a new number, and only the holder of the latest may load its page. If load 1
    // still waits when the target changes, load 2 raises ladung_ to 2; a late answer to load 1
    // then compares 2 with 1 and is dropped. The task is not awaited: QCoro starts it at once and
    // lets it run on by itself.
    const int nummer = ++ladung_;
    QPointer<PortalView> selbst(this);
    zielAdresseLaden(selbst, quelle_, quelle_->ziel().pfad,
                     [selbst, nummer] { return selbst && selbst->ladung_ == nummer; });
}

void PortalView::knopfZeigen() {
    const AufnahmeZustand zustand = quelle_->zustand();
    if (zustand == AufnahmeZustand::ruhe) {
        aufnahmeKnopf_->setText(text("Aufnahme starten"));
        aufnahmeKnopf_->setFont(font());
        aufnahmeKnopf_->setToolTip(text("Aufnahme starten"));
        aufnahmeKnopf_->setAccessibleName(text("Aufnahme starten"));
        // Starting needs a signed-in user, while the button of a running recording stays usable
        // after a sign-out, since it only opens a window.
        aufnahmeKnopf_->setEnabled(quelle_->angemeldet());
    } else {
        aufnahmeKnopf_->setText(QString::fromStdString(laufzeit(quelle_->laufzeit())));
        aufnahmeKnopf_->setFont(Gestaltung::ziffern());
        aufnahmeKnopf_->setToolTip(text("Notizen und Live-Transkript zur laufenden Aufnahme"));
        aufnahmeKnopf_->setAccessibleName(text("Aufnahme läuft, Fenster Im Meeting öffnen"));
        aufnahmeKnopf_->setEnabled(true);
    }
    aufnahmeKnopf_->setIcon(aufnahmeSymbol(zustand == AufnahmeZustand::pausiert));
    aufnahmeKnopf_->setProperty("pausiert", zustand == AufnahmeZustand::pausiert);
    // Text and font have changed the button's width, and the row is placed by its right end.
    anordnen();
}

PortalView::~PortalView() = default;

void PortalView::standZeigen() {
    zurueck_->setEnabled(web_->zurueck());
    vor_->setEnabled(web_->vor());
    // A hidden bar takes no room in the layout, so showing or hiding it changes the row's width
    // and the row has to be placed again.
    ladeAnzeige_->setVisible(web_->laedt());
    anordnen();
}

void PortalView::resizeEvent(QResizeEvent* ereignis) {
    QWidget::resizeEvent(ereignis);
    anordnen();
}

void PortalView::anordnen() {
    web_->ansicht()->setGeometry(rect());
    ziehleiste_->setGeometry(0, 0, width(), PortalWeb::titelleiste);
    knopfZeile_->adjustSize();
    // The row ends 12 px left of the window buttons: in a window 1100 px wide, a row of 150 px
    // starts at 1100 - 86 - 12 - 150 = 852.
    const QSize groesse = knopfZeile_->sizeHint();
    // Left of the window buttons, which sit at the right end of the strip on this desktop.
    knopfZeile_->setGeometry(width() - Ziehleiste::knopfBreite() - 12 - groesse.width(), 8, groesse.width(),
                             groesse.height());
    // The order matters: the strip must lie above the page to get the mouse, and the row above the
    // strip, which it overlaps from y = 8, or the strip would take clicks meant for the record
    // button.
    ziehleiste_->raise();
    knopfZeile_->raise();
}

}  // namespace quendira
