#include "platform/Compositor.h"

#include "gemeinsam/EigeneAnzeige.h"
#include "gemeinsam/Warten.h"

#include <chrono>
#include <memory>
#include <string>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

namespace quendira {
namespace {

// A bare X server has no compositor; one appears as soon as a client owns the screen's
// compositing selection, as a compositing manager does at its start.
TEST(Compositor, NachDemBesitzerDerAuswahl) {
    test::EigeneAnzeige anzeige(false);
    if (anzeige.name().empty()) GTEST_SKIP() << "kein Xvfb";
    EXPECT_FALSE(compositorLaeuft(anzeige.name()));

    int schirmNummer = 0;
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> verbindung(
        xcb_connect(anzeige.name().c_str(), &schirmNummer), xcb_disconnect);
    ASSERT_FALSE(xcb_connection_has_error(verbindung.get()));
    xcb_connection_t* c = verbindung.get();
    xcb_screen_t* schirm = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t fenster = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, fenster, schirm->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::string name = "_NET_WM_CM_S" + std::to_string(schirmNummer);
    auto* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    ASSERT_NE(atom, nullptr);
    EXPECT_FALSE(compositorLaeuft(anzeige.name())) << "a named atom alone is no compositor";
    xcb_set_selection_owner(c, fenster, atom->atom, XCB_CURRENT_TIME);
    free(atom);
    free(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the request has reached the server
    EXPECT_TRUE(compositorLaeuft(anzeige.name()));

    verbindung.reset();  // the owner leaves with its connection
    // The server lets the selection go once it has seen the connection close, a moment later.
    EXPECT_TRUE(test::bisWahr([&] { return !compositorLaeuft(anzeige.name()); }, std::chrono::seconds(5),
                              std::chrono::milliseconds(25)))
        << "selection still owned 5 s after its owner disconnected";
    EXPECT_FALSE(compositorLaeuft(":9999")) << "no server";
}

}  // namespace
}  // namespace quendira
