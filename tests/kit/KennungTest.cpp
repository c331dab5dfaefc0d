/*
 * Draws a thousand ids and checks that each is a lower-case version 4 UUID, passes as a safe file
 * name and comes up only once.
 */
#include "kit/Kennung.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "kit/Datei.h"

using namespace quendira;

TEST(Kennung, KleineUuidDieAlsOrdnernameTaugt) {
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> gesehen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = Kennung::neu();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        EXPECT_TRUE(Datei::sichererName(id));
        gesehen.insert(id);
    }
    EXPECT_EQ(gesehen.size(), 1000u);
}
