/*
 * Follows one chunk from pending to kept and back: confirming it takes it off the pending list,
 * wiederAusstehend restores it with readable contents, and a second call reports that nothing is
 * kept.
 */
#include <gtest/gtest.h>

#include "gemeinsam/Testordner.h"
#include "kit/Ablage.h"
#include "kit/Tresor.h"

namespace quendira {
namespace {

TEST(AblageWiederAusstehendTest, BehaltenesStueckWirdWiederAusstehend) {
    test::Testordner ordner;
    Tresor tresor(Tresor::Schluessel{}, ordner.pfad());
    Ablage ablage(ordner.pfad());
    const std::string id = "c0000000-0000-4000-8000-000000000001";
    Aufnahme a(id, "t", std::chrono::system_clock::now(), {"mic"});
    // Makes bestaetige keep the chunk; otherwise it would be deleted and there would be nothing to
    // restore.
    a.weg = "geraet";
    ablage.neu(a);
    ablage.stueckVermerken(id, {"mic", 0}, tresor.legeAb(id, "mic", 0, alsDaten("ton")));
    ablage.bestaetige(id, {"mic", 0});
    EXPECT_TRUE(ablage.ausstehend(id).empty());

    EXPECT_TRUE(ablage.wiederAusstehend(id, {"mic", 0}));
    EXPECT_EQ(ablage.ausstehend(id), (std::vector<StueckId>{{"mic", 0}}));
    EXPECT_EQ(alsText(ablage.lies(id, {"mic", 0}, tresor)), "ton");
    EXPECT_FALSE(ablage.wiederAusstehend(id, {"mic", 0}));  // no kept file any more
    EXPECT_FALSE(ablage.wiederAusstehend(id, {"mic", 5}));
}

}  // namespace
}  // namespace quendira
