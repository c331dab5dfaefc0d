/*
 * Checks the table of window names in both directions and the registration of window contents:
 * after oberflaecheEintragen, a wish for a window id set in the model must leave Fenster with a
 * visible, titled window named after that id.
 */
#include "app/fenster/Oberflaeche.h"

#include "app/Fenster.h"
#include "app/ModellAufbau.h"
#include "gemeinsam/QtAnwendung.h"

#include <gtest/gtest.h>

namespace quendira {
namespace {

// Test runs name windows ("--fenster ueber"); a name the table lacks opens nothing.
TEST(Oberflaeche, FensternamenHinUndZurueck) {
    for (const auto& [id, name] : fensterNamen) EXPECT_EQ(fensterAusName(fensterName(id)), id) << name;
    // Matching is exact: case and a trailing space count, so "Ueber" and "ueber " are unknown.
    for (const char* name : {"", "menue", "Ueber", "ueber ", "portale"})
        EXPECT_EQ(fensterAusName(name), std::nullopt) << name;
}

TEST(Oberflaeche, JedeFensterIdBekommtIhrenInhalt) {
    qtAnwendung();
    test::ModellAufbau welt;
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);
    Fenster fenster(*modell);
    oberflaecheEintragen(fenster);
    for (FensterId fid : {FensterId::einwilligung, FensterId::anmelden, FensterId::abmelden,
                          FensterId::einstellungen, FensterId::ueber, FensterId::rechte, FensterId::live}) {
        const char* id = fensterName(fid).data();
        modell->setzeFensterWunsch(fid);
        QWidget* offen = fenster.offen(fid);
        // ASSERT ends the test here, because the lines after it dereference the pointer.
        ASSERT_NE(offen, nullptr) << id;
        EXPECT_EQ(offen->objectName(), id);
        EXPECT_TRUE(offen->isVisible()) << id;
        EXPECT_FALSE(offen->windowTitle().isEmpty()) << id;
    }
    EXPECT_EQ(welt.vorgaben->wahrheit("rechteGezeigt"), std::optional<bool>(true));
}

}  // namespace
}  // namespace quendira
