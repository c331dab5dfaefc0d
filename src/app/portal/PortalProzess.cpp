#include "app/portal/PortalProzess.h"

#include "app/Kindstart.h"
#include "app/portal/PortalKanal.h"
#include "app/portal/PortalSpeicher.h"
#include "kit/Protokoll.h"

#include <QCoreApplication>
#include <QDir>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quendira {

PortalProzess::PortalProzess(AppModell& modell, QString programm, QObject* eltern)
    : QObject(eltern), modell_(modell), programm_(std::move(programm)) {}

PortalProzess::~PortalProzess() {
    if (!prozess_) return;
    prozess_->disconnect(this);
    // With its end of the channel closed the portal ends by itself, its engine in order.
    anbindung_->schliessen();
    if (!prozess_->waitForFinished(5000)) {
        Protokoll::schreibe("Portal: Fensterprozess endet nicht, beendet");
        prozess_->kill();
        prozess_->waitForFinished(2000);
    }
    if (sitzungOffen_) portalSitzungAufPlatteLoeschen();
}

QString PortalProzess::programmPfad() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../libexec/quendira/quendira-portalfenster"));
}

std::optional<qint64> PortalProzess::pid() const {
    if (!prozess_ || prozess_->processId() <= 0) return std::nullopt;
    return prozess_->processId();
}

bool PortalProzess::sichtbar() const {
    return prozess_ && !zu_;
}

void PortalProzess::oeffnen() {
    if (!prozess_) {
        starten();
        return;
    }
    // One that has lost its window shows a new one; one that is ending leaves the request
    // unanswered, and the next one answers it once that has gone (two engines on one profile do
    // not go together).
    ++offeneZeigen_;
    anbindung_->zeigen();
}

void PortalProzess::starten() {
    const auto [eigenes, fremdes] = PortalLeitung::paar();
    if (eigenes < 0) {
        Protokoll::schreibe("Portal: kein Kanal zum Fensterprozess möglich");
        return;
    }
    prozess_ = std::make_unique<QProcess>();
    prozess_->setProgram(programm_);
    prozess_->setArguments({QString::fromLatin1(kanalSchalter), QString::number(fremdes)});
    // Its log lines go where the program's go; standard output is the test run's result line
    // alone, which the portal never writes.
    prozess_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    prozess_->setStandardOutputFile(QProcess::nullDevice());
    prozess_->setStandardInputFile(QProcess::nullDevice());
    // Only this child keeps its end of the channel over exec, and nothing else of the program's;
    // every other child of the program, and the portal's own, never get it.
    nurStandardkanaele(*prozess_, [kanal = fremdes] { ::fcntl(kanal, F_SETFD, 0); });
    anbindung_ = std::make_unique<PortalAnbindung>(modell_, eigenes);
    connect(anbindung_.get(), &PortalAnbindung::gezeigt, this, [this] {
        if (offeneZeigen_ > 0) --offeneZeigen_;
        zu_ = false;
    });
    connect(anbindung_.get(), &PortalAnbindung::zu, this, [this] { zu_ = true; });
    connect(anbindung_.get(), &PortalAnbindung::sitzungBeendet, this, [this] { sitzungOffen_ = false; });
    connect(prozess_.get(), &QProcess::finished, this, &PortalProzess::zuEnde);
    connect(prozess_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError fehler) {
        if (fehler != QProcess::FailedToStart || !prozess_) return;
        Protokoll::schreibe("Portal: Fensterprozess nicht startbar: " +
                            prozess_->errorString().toStdString());
        prozess_.release()->deleteLater();
        anbindung_.release()->deleteLater();
    });
    zu_ = false;
    offeneZeigen_ = 1;
    prozess_->start();
    // The child has its copy since the fork; the program's goes, so that the child's end
    // closes when the child does.
    ::close(fremdes);
    if (prozess_)
        Protokoll::schreibe(fmt::format("Portal: Fensterprozess gestartet ({})", prozess_->processId()));
}

void PortalProzess::zuEnde(int code, QProcess::ExitStatus art) {
    if (art == QProcess::CrashExit)
        Protokoll::schreibe(fmt::format("Portal: Fensterprozess unerwartet beendet (Signal {})", code));
    else if (code != 0)
        Protokoll::schreibe(fmt::format("Portal: Fensterprozess mit Code {} beendet", code));
    // Still in its signal: both go once it has returned.
    prozess_.release()->deleteLater();
    anbindung_.release()->deleteLater();
    // It ended before it had ended the session: nothing holds the profile open any more.
    if (std::exchange(sitzungOffen_, false)) portalSitzungAufPlatteLoeschen();
    // Asked for while it was ending: a crash is not started again on its own.
    const bool nochmal = offeneZeigen_ > 0 && art == QProcess::NormalExit;
    emit beendet();
    if (nochmal) starten();
}

void PortalProzess::sitzungBeenden() {
    if (!prozess_) {
        portalSitzungAufPlatteLoeschen();
        return;
    }
    sitzungOffen_ = true;
    anbindung_->sitzungBeenden();
}

void PortalProzess::bildSchreiben(const std::string& praefix) {
    if (anbindung_ && !zu_) anbindung_->bildSchreiben(praefix);
}

}  // namespace quendira
