/*
 * Keeps the key grab in step with its setting and turns a press into the fitting request to the
 * model. `abgleichen` runs once at construction and has to be called again when the setting
 * changes, as nothing here listens for that; `gedrueckt` is the grab's callback.
 */
#include "app/menue/TastenKurzbefehl.h"

#include "app/modell/AppModell.h"
#include "app/modell/Vorgaben.h"
#include "platform/Tastengriff.h"

#include <QGuiApplication>

namespace quendira {

namespace {

// Only an X11 session with a display can be grabbed; anything else is left without a call to X.
bool x11Da() {
    return QGuiApplication::platformName() == "xcb" && !qEnvironmentVariableIsEmpty("DISPLAY");
}

}  // namespace

TastenKurzbefehl::TastenKurzbefehl(AppModell& modell) : modell_(&modell) {
    abgleichen();
}

TastenKurzbefehl::~TastenKurzbefehl() = default;

void TastenKurzbefehl::abgleichen() {
    if (!modell_) return;
    const bool an = modell_->einstellung(einstellung::kurzbefehlAn);
    if (an && !registriert()) {
        if (!x11Da()) return;
        // Made at the first grab and kept after `loslassen`, so switching the setting back on
        // reuses the same object.
        if (!griff_) griff_ = std::make_unique<Tastengriff>();
        griff_->greifen([this] { gedrueckt(); });
    } else if (!an && registriert()) {
        griff_->loslassen();
    }
}

bool TastenKurzbefehl::registriert() const {
    return griff_ && griff_->gegriffen();
}

void TastenKurzbefehl::gedrueckt() {
    if (!modell_) return;
    switch (modell_->zustand()) {
        case AufnahmeZustand::laeuft:
            modell_->pause();
            break;
        case AufnahmeZustand::pausiert:
            modell_->fortsetzen();
            break;
        case AufnahmeZustand::ruhe:
            modell_->aufnahmeAnfragen();
            break;
    }
}

}  // namespace quendira
