/*
 * Borrows Qt's X connection, sends two requests for the window and joins their replies into one
 * Fensterlage, or gives nothing if either fails.
 */
#include "platform/Fensterlage.h"

#include <cstdlib>
#include <memory>

#include <QGuiApplication>

#include <xcb/xcb.h>

namespace quendira {

std::optional<Fensterlage> fensterlage(unsigned long fenster) {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* verbindung = x11 ? x11->connection() : nullptr;
    if (!verbindung || fenster == 0) return std::nullopt;
    const auto id = static_cast<xcb_window_t>(fenster);
    const xcb_screen_t* schirm = xcb_setup_roots_iterator(xcb_get_setup(verbindung)).data;
    if (!schirm) return std::nullopt;
    // Both asked at once: one wait for the two answers.
    const auto merkmale = xcb_get_window_attributes(verbindung, id);
    // Translates the window's own corner (0, 0) to root coordinates: an inner area starting 120
    // right and 80 down yields x = 120, y = 80.
    const auto ort = xcb_translate_coordinates(verbindung, id, schirm->root, 0, 0);
    const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> m(
        xcb_get_window_attributes_reply(verbindung, merkmale, nullptr), &std::free);
    const std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> o(
        xcb_translate_coordinates_reply(verbindung, ort, nullptr), &std::free);
    if (!m || !o) return std::nullopt;
    // A window that is mapped inside a still unmapped frame reports UNVIEWABLE, so it does not
    // count as visible yet.
    return Fensterlage{m->map_state == XCB_MAP_STATE_VIEWABLE, o->dst_x, o->dst_y};
}

}  // namespace quendira
