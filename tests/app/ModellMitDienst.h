#pragma once

// The fixtures of the view tests on a real model. `ModellMitBrowser` makes the model on the
// world's parts with a browser that opens nothing and notes each address in `geoeffnet_`;
// `ModellMitDienst` makes it on the real client against the local test service, which starts
// before the model and stops after it.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModellAufbau.h"
#include "gemeinsam/QtAnwendung.h"
#include "gemeinsam/Testdienst.h"

namespace quendira::test {

class ModellMitBrowser : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qtAnwendung(); }
    void SetUp() override { bauen(welt_.teile(), {"quendira"}); }

    // Makes the model of `teile` with the noting browser and lets it settle.
    void bauen(Mitwirkende teile, std::vector<std::string> args) {
        teile.browserOeffnen = browserMerkt(geoeffnet_);
        modell_ = std::make_unique<AppModell>(teile, Befehlszeile{std::move(args)});
        welt_.ruhe(*modell_);
    }

    ModellAufbau welt_;
    std::unique_ptr<AppModell> modell_;
    std::vector<std::string> geoeffnet_;
};

// A base of its own, so that the service outlives the model.
struct LaufenderTestdienst {
    Testdienst dienst_;
};

class ModellMitDienst : protected LaufenderTestdienst, public ModellMitBrowser {
protected:
    void SetUp() override {
        Mitwirkende teile = welt_.teile();
        teile.dienst = echterDienst();
        bauen(std::move(teile), {"quendira", "--server", dienst_.basis()});
    }
};

}  // namespace quendira::test
