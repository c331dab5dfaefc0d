#include "app/fenster/Oberflaeche.h"

#include "app/Fenster.h"
#include "app/ModellAufbau.h"
#include "gemeinsam/QtAnwendung.h"

#include <gtest/gtest.h>

namespace quendira {
namespace {

TEST(Oberflaeche, JedeFensterIdBekommtIhrenInhalt) {
    qtAnwendung();
    test::ModellAufbau welt;
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);
    Fenster fenster(*modell);
    oberflaecheEintragen(fenster);
    for (const char* id :
         {"einwilligung", "anmelden", "abmelden", "einstellungen", "ueber", "rechte", "live"}) {
        modell->setzeFensterWunsch(std::string(id));
        QWidget* offen = fenster.offen(id);
        ASSERT_NE(offen, nullptr) << id;
        EXPECT_EQ(offen->objectName(), id);
        EXPECT_TRUE(offen->isVisible()) << id;
        EXPECT_FALSE(offen->windowTitle().isEmpty()) << id;
    }
    EXPECT_EQ(welt.vorgaben->wahrheit("rechteGezeigt"), std::optional<bool>(true));
}

}  // namespace
}  // namespace quendira
