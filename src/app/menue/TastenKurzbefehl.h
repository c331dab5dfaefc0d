#pragma once

#include "app/Kurzbefehl.h"

#include <QPointer>

#include <memory>

namespace quendira {

class AppModell;
class Tastengriff;

// The hot key on the desktop: Ctrl+Alt+Super+R held by an X11 grab while its setting is on.
// A press asks for a recording when idle, pauses a running one and continues a paused one.
// Where nothing can be grabbed (no X11 display, offscreen, Wayland), registering fails
// quietly and the next `abgleichen` tries again.
class TastenKurzbefehl : public Kurzbefehl {
public:
    explicit TastenKurzbefehl(AppModell& modell);
    ~TastenKurzbefehl() override;

    void abgleichen() override;
    bool registriert() const;

    // What a press does; also the way tests press the key where no X server runs.
    void gedrueckt();

private:
    QPointer<AppModell> modell_;
    std::unique_ptr<Tastengriff> griff_;
};

}  // namespace quendira
