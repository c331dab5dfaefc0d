/*
 * Opens its own connection, looks up the atom of the default screen's selection and asks who owns
 * it; a step without a usable answer ends in false.
 */
#include "platform/Compositor.h"

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace quendira {

bool compositorLaeuft(const std::string& anzeige) {
    int schirm = 0;
    xcb_connection_t* verbindung = xcb_connect(anzeige.empty() ? nullptr : anzeige.c_str(), &schirm);
    // xcb_connect returns an object even when connecting fails, so the guard must exist before the
    // error check returns.
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> halter(verbindung, xcb_disconnect);
    if (!verbindung || xcb_connection_has_error(verbindung)) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(schirm);
    // The 1 means "only if it exists": the lookup creates no atom, so an unknown name comes back
    // as XCB_ATOM_NONE.
    const auto anfrage = xcb_intern_atom(verbindung, 1, static_cast<uint16_t>(name.size()), name.c_str());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(verbindung, anfrage, nullptr), &std::free);
    // An atom nobody ever named: no compositor has run on this display.
    if (!atom || atom->atom == XCB_ATOM_NONE) return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> besitzer(
        xcb_get_selection_owner_reply(verbindung, xcb_get_selection_owner(verbindung, atom->atom), nullptr),
        &std::free);
    return besitzer && besitzer->owner != XCB_NONE;
}

}  // namespace quendira
