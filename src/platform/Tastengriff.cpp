/*
 * Holds a global key grab on a private X connection and hands presses to a callback. The first
 * greifen opens the connection and ties its socket to a QSocketNotifier, whose signal runs lesen
 * to drain the event queue. loslassen gives up the grabs but keeps the connection, so a later
 * greifen reuses it.
 */
#include "platform/Tastengriff.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quendira {

namespace {

constexpr unsigned int grundMods = ControlMask | Mod1Mask | Mod4Mask;
// X matches a grab's modifiers exactly, so each state of the two locks needs its own grab.
constexpr unsigned int sperrMods[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Xlib reports a refused grab through the error handler; it is only installed around the grab.
bool griffAbgelehnt = false;
int griffFehler(Display*, XErrorEvent* fehler) {
    if (fehler->error_code == BadAccess) griffAbgelehnt = true;
    return 0;
}

}  // namespace

struct Tastengriff::Inneres {
    Display* anzeige = nullptr;
    KeyCode taste = 0;
    bool gegriffen = false;
    std::function<void()> gedrueckt;
    std::unique_ptr<QSocketNotifier> lauscher;

    void lesen() {
        while (XPending(anzeige) > 0) {
            XEvent ereignis;
            XNextEvent(anzeige, &ereignis);
            // Presses still queued after a release are dropped here.
            if (ereignis.type != KeyPress || !gegriffen) continue;
            const XKeyEvent& t = ereignis.xkey;
            if (t.keycode == taste && (t.state & grundMods) == grundMods && gedrueckt) gedrueckt();
        }
    }

    void freigeben() {
        if (!gegriffen) return;
        const Window wurzel = DefaultRootWindow(anzeige);
        for (unsigned int sperre : sperrMods) XUngrabKey(anzeige, taste, grundMods | sperre, wurzel);
        XSync(anzeige, False);
        gegriffen = false;
    }
};

Tastengriff::Tastengriff() : innen_(std::make_unique<Inneres>()) {}

Tastengriff::~Tastengriff() {
    // The notifier watches the connection's socket, so it goes before the socket is closed.
    innen_->lauscher.reset();
    if (innen_->anzeige) {
        innen_->freigeben();
        XCloseDisplay(innen_->anzeige);
    }
}

bool Tastengriff::greifen(std::function<void()> gedrueckt) {
    Inneres& i = *innen_;
    // Replaced even when the key is already held, so a second call just swaps the callback.
    i.gedrueckt = std::move(gedrueckt);
    if (i.gegriffen) return true;
    if (!i.anzeige) {
        i.anzeige = XOpenDisplay(nullptr);
        if (!i.anzeige) return false;
        i.taste = XKeysymToKeycode(i.anzeige, XK_r);
        i.lauscher = std::make_unique<QSocketNotifier>(ConnectionNumber(i.anzeige), QSocketNotifier::Read);
        QObject::connect(i.lauscher.get(), &QSocketNotifier::activated, [&i] { i.lesen(); });
    }
    if (i.taste == 0) return false;
    const Window wurzel = DefaultRootWindow(i.anzeige);
    // Delivers errors of earlier requests to the previous handler, so they are not taken for a
    // refused grab.
    XSync(i.anzeige, False);
    griffAbgelehnt = false;
    auto* vorher = XSetErrorHandler(griffFehler);
    for (unsigned int sperre : sperrMods)
        XGrabKey(i.anzeige, i.taste, grundMods | sperre, wurzel, False, GrabModeAsync, GrabModeAsync);
    // Grab errors arrive asynchronously; this round trip brings them in while griffFehler is still
    // installed.
    XSync(i.anzeige, False);
    XSetErrorHandler(vorher);
    // Set before the check because freigeben returns early without it, and some of the four grabs
    // may have succeeded.
    i.gegriffen = true;
    if (griffAbgelehnt) {
        i.freigeben();
        return false;
    }
    return true;
}

void Tastengriff::loslassen() {
    if (innen_->anzeige) innen_->freigeben();
}

bool Tastengriff::gegriffen() const {
    return innen_->gegriffen;
}

}  // namespace quendira
