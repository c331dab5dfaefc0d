/*
 * Checks that the shortcut grabs no key without X11 and that a press asks the model for the window
 * needed next.
 */
#include "app/menue/TastenKurzbefehl.h"

#include "app/ModellAufbau.h"
#include "gemeinsam/QtAnwendung.h"

#include <gtest/gtest.h>

namespace quendira {
namespace {

TEST(TastenKurzbefehl, DruckFragtNachAufnahmeOhneX11KeinGriff) {
    qtAnwendung();
    test::ModellAufbau welt;
    auto modell = welt.erschaffen();
    welt.ruhe(*modell);
    TastenKurzbefehl kurz(*modell);
    EXPECT_FALSE(kurz.registriert());  // offscreen: nothing is grabbed, quietly
    kurz.abgleichen();
    EXPECT_FALSE(kurz.registriert());

    kurz.gedrueckt();
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::anmelden));
    // A token moves the request on from sign-in to consent, though the earlier wish was still set.
    modell->setzeToken(std::string("tok"));
    kurz.gedrueckt();
    EXPECT_EQ(modell->fensterWunsch(), std::optional<FensterId>(FensterId::einwilligung));
}

}  // namespace
}  // namespace quendira
