/*
 * Turns the launch state and the command line into windows. gestartet() first sets up the optional
 * parts, then asks startFenster() what a plain launch opens, and last starts the tasks that flags
 * request. Each task sleeps on the model's clock under the shared wache_ and then acts through the
 * model, the window registry or a supplied function. Opening goes through the model, while
 * fenster_ is used directly to find windows or bring them forward.
 */
#include "app/AppStart.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "app/Fenster.h"
#include "app/Kurzbefehl.h"
#include "app/modell/AppModell.h"
#include "app/modell/Vorgaben.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace quendira {

std::optional<double> sekundenLesen(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    double wert = 0;
    const char* anfang = text->data();
    const char* ende = anfang + text->size();
    auto [rest, fehler] = std::from_chars(anfang, ende, wert);
    // from_chars stops at the first character it cannot use, so the end must be reached: "1.5"
    // gives 1.5, while "1.5s" stops at the s and counts as absent. "inf" parses without an error
    // and is dropped by isfinite.
    if (fehler != std::errc() || rest != ende || !std::isfinite(wert)) return std::nullopt;
    return wert;
}

std::optional<double> verzoegerungLesen(const std::optional<std::string>& text) {
    auto wert = sekundenLesen(text);
    if (wert && *wert < 0) return std::nullopt;
    return wert;
}

StartLage StartLage::ausUmgebung(const Befehlszeile& befehle, bool rechteGezeigt, bool angemeldet) {
    StartLage lage;
    lage.datenGesetzt = std::getenv("QUENDIRA_DATEN") != nullptr;
    lage.argumente = befehle.args.size();
    const char* anmelde = std::getenv("QUENDIRA_ANMELDESTART");
    lage.anmeldeStart = anmelde != nullptr && std::string(anmelde) == "1";
    lage.rechteGezeigt = rechteGezeigt;
    lage.angemeldet = angemeldet;
    return lage;
}

StartFenster startFenster(const StartLage& lage) {
    StartFenster fenster;
    // The program path is counted, so a bare start has 1 and a single flag makes it 2, which
    // leaves both launch windows closed.
    if (lage.datenGesetzt || lage.argumente > 1) return fenster;
    if (!lage.anmeldeStart) fenster.sofort = lage.angemeldet ? "portal" : "anmelden";
    // Independent of the login item: such a start opens nothing at once but still gets the
    // permissions window if it was not shown before.
    fenster.rechteNachAnderthalb = !lage.rechteGezeigt;
    return fenster;
}

AppStart::AppStart(AppModell& modell, Fenster& fenster, Teile teile, QObject* eltern)
    : QObject(eltern), modell_(modell), fenster_(fenster), teile_(std::move(teile)) {}

AppStart::~AppStart() {
    // The sleeps of all four tasks are built on this state, so it is ended while the members those
    // tasks use still exist.
    wache_.beenden();
}

void AppStart::gestartet(const StartLage& lage) {
    if (teile_.kurzbefehl) {
        kurzbefehl_ = teile_.kurzbefehl(modell_);
        // Connected only when the shortcut part was supplied, and after it was made, because the
        // handler uses kurzbefehl_ directly. Changes to other settings are ignored.
        connect(&modell_, &AppModell::eingestellt, this, [this](const QString& schluessel) {
            if (schluessel == einstellung::kurzbefehlAn.schluessel) kurzbefehl_->abgleichen();
        });
    }
    if (teile_.kontextmenue) kontextmenue_ = teile_.kontextmenue(modell_);

    auto fenster = startFenster(lage);
    // Only the presence of `sofort` matters here; its text is not passed on.
    if (fenster.sofort) modell_.portalOderAnmelden("/");
    if (fenster.rechteNachAnderthalb) nebenher(rechteNach());

    const auto& befehle = modell_.befehle();
    if (auto id = befehle.wert("--fenster")) {
        // A missing, unreadable or negative delay falls back to 1.5 seconds, so a mistyped value
        // still opens the window.
        nebenher(fensterNach(verzoegerungLesen(befehle.wert("--fenster-nach")).value_or(1.5), *id));
    }
    if (auto praefix = befehle.wert("--fenster-bild")) {
        nebenher(bildNach(verzoegerungLesen(befehle.wert("--fenster-bild-nach")).value_or(4), *praefix));
    }
    if (befehle.hat("--portal")) nebenher(portalNach(befehle.wert("--portal-pfad").value_or("/")));
}

void AppStart::wiederoeffnen() {
    // Whoever starts the program again wants to see it: open windows come forward, also when
    // they were minimised; without one, the start window opens.
    if (fenster_.nachVorn()) return;
    modell_.portalOderAnmelden("/");
}

namespace {
Uhr::Dauer millis(double sekunden) {
    // The cap comes before the conversion: 1e9 seconds become 1e12 milliseconds, which fits 64
    // bits, where a huge finite input would not. 1.5 becomes 1500. Negative values were already
    // dropped by verzoegerungLesen().
    return Uhr::Dauer(static_cast<std::int64_t>(std::llround(std::min(sekunden, 1e9) * 1000)));
}
}  // namespace

namespace {

// Runs `dann` once, on the turn after `fenster` was first painted, then goes.
class NachErstemBild : public QObject {
public:
    // The window is the parent, so the filter goes with it if no paint ever comes.
    NachErstemBild(QWidget& fenster, std::function<void()> dann) : QObject(&fenster), dann_(std::move(dann)) {
        fenster.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* ziel, QEvent* ereignis) override {
        if (ereignis->type() == QEvent::Paint && dann_) {
            ziel->removeEventFilter(this);
            // The exchange empties `dann_`, so a further paint before the deferred deletion cannot
            // queue the call twice. With the window as context, the call is dropped if the window
            // is destroyed first.
            QTimer::singleShot(0, parent(), std::exchange(dann_, {}));
            deleteLater();
        }
        // The paint event is only observed; returning true would keep it from the window.
        return false;
    }

private:
    std::function<void()> dann_;
};

void nachErstemBild(QWidget& fenster, std::function<void()> dann) {
    new NachErstemBild(fenster, std::move(dann));
}

}  // namespace

QCoro::Task<> AppStart::rechteNach() {
    Schlaf warten(wache_.zustand(), modell_.uhr(), Uhr::Dauer(1500));
    co_await warten;
    modell_.setzeFensterWunsch(FensterId::rechte);
    // Signing in comes first: the accounts window that the launch opened goes in front again
    // and keeps the keyboard. The window manager puts a window on top when it maps it, which
    // happens after show() returns; the permissions window's first paint comes after that.
    QWidget* anmelden = fenster_.offen(FensterId::anmelden);
    QWidget* rechte = fenster_.offen(FensterId::rechte);
    if (anmelden && anmelden->isVisible() && rechte) {
        // The accounts window may be closed or deleted before that first paint, hence the QPointer
        // and the second visibility check.
        nachErstemBild(*rechte, [anmelden = QPointer<QWidget>(anmelden)] {
            if (!anmelden || !anmelden->isVisible()) return;
            anmelden->raise();
            anmelden->activateWindow();
        });
    }
}

QCoro::Task<> AppStart::fensterNach(double sekunden, std::string name) {
    Schlaf warten(wache_.zustand(), modell_.uhr(), millis(sekunden));
    co_await warten;
    if (auto id = fensterAusName(name)) {
        modell_.setzeFensterWunsch(*id);
    } else {
        modell_.protokoll("Start: kein Fenster namens " + name);
    }
}

QCoro::Task<> AppStart::bildNach(double sekunden, std::string praefix) {
    Schlaf warten(wache_.zustand(), modell_.uhr(), millis(sekunden));
    co_await warten;
    if (teile_.fensterbild) teile_.fensterbild(praefix);
}

QCoro::Task<> AppStart::portalNach(std::string pfad) {
    Schlaf warten(wache_.zustand(), modell_.uhr(), Uhr::Dauer(4000));
    co_await warten;
    modell_.portalOderAnmelden(pfad);
}

}  // namespace quendira
