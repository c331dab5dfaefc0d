/*
 * Shows the portal window on request and decides when its process may end. The window is built on
 * the first show and again after it was closed; its destruction leads to the end, put off while
 * downloads run. Once the end is decided it is not taken back, even if another show request
 * arrives.
 */
#include "app/portal/PortalKind.h"

#include "app/Fenster.h"
#include "app/aussehen/Fensterbild.h"
#include "app/portal/PortalKanal.h"
#include "kit/Protokoll.h"

namespace quendira {

PortalKind::PortalKind(PortalQuelle& quelle, Teile teile, QObject* eltern)
    : QObject(eltern), quelle_(quelle), teile_(std::move(teile)) {
    downloadsAbwarten_.setInterval(500);
    connect(&downloadsAbwarten_, &QTimer::timeout, this, &PortalKind::endenWennFertig);
    connect(&quelle_, &PortalQuelle::bereitGeworden, this, &PortalKind::zeigen);
    connect(&quelle_, &PortalQuelle::zeigenGewuenscht, this, &PortalKind::zeigen);
    // The session is ended first and reported afterwards, so the report follows the work.
    connect(&quelle_, &PortalQuelle::sitzungBeendenGewuenscht, this, [this] {
        teile_.sitzungBeenden();
        quelle_.sitzungBeendet();
    });
    connect(&quelle_, &PortalQuelle::bildGewuenscht, this,
            [](const QString& praefix) { Fensterbild::schreiben(praefix.toStdString()); });
    // Without the program there is nothing to wait for, so this ends at once, even with downloads
    // running.
    connect(&quelle_, &PortalQuelle::getrennt, this, [this] {
        endet_ = true;
        emit ende();
    });
}

void PortalKind::zeigen() {
    // Once it has decided to end, a request waits for the next process (PortalProzess.h).
    if (endet_) return;
    if (!fenster_) {
        // A new window cancels the wait for downloads; closing it starts the decision afresh.
        downloadsAbwarten_.stop();
        fenster_ = teile_.fensterBauen();
        Fenster::herrichten(*fenster_, FensterId::portal,
                            {[this] { quelle_.aufnahmeAnfragen(); },
                             [this] { quelle_.fensterWuenschen(FensterId::rechte); }});
        connect(fenster_, &QObject::destroyed, this, &PortalKind::zu);
    }
    // Clears only the minimized bit, so a maximized window comes back maximized.
    fenster_->setWindowState(fenster_->windowState() & ~Qt::WindowMinimized);
    fenster_->show();
    fenster_->raise();
    fenster_->activateWindow();
    quelle_.gezeigt();
}

void PortalKind::zu() {
    // Cleared first, because endenWennFertig() does nothing while a window is set.
    fenster_ = nullptr;
    quelle_.zu();
    if (teile_.laufendeDownloads() > 0) {
        Protokoll::schreibe("Portal: Fenster zu, Download läuft noch");
        downloadsAbwarten_.start();
        return;
    }
    endenWennFertig();
}

// Runs directly after closing or every 500 ms while downloads last, and checks all conditions anew
// each time.
void PortalKind::endenWennFertig() {
    if (endet_ || fenster_ || teile_.laufendeDownloads() > 0) return;
    downloadsAbwarten_.stop();
    endet_ = true;
    // Gives the closing message up to one second to leave before the process ends.
    quelle_.leeren(1000);
    emit ende();
}

}  // namespace quendira
