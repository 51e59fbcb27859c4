/*
 * Checks answer_offer with and without a given answer, against a scripted player, by its result,
 * the number of questions asked and the lines logged.
 */
#include "app/offer_answer.h"

#include <gtest/gtest.h>

#include "support/scripted_controller.h"

namespace orn::Updater {
namespace {

TEST(OfferAnswerTest, AGivenAnswerIsNotAskedAndIsSaid) {
    struct Case {
        std::optional<bool> given;
        bool player;  // what the player would answer
        bool expected;
        std::vector<std::string> said;
    };
    // Where an answer is given, the player would say the opposite, so asking by mistake would
    // change the result.
    const Case cases[] = {
        {true, false, true, {"STATUS: Taking the update to 1.2 (--yes).\r\n"}},
        {false,
         true,
         false,
         {"STATUS: Version 1.2 is available (--no).\r\n", "STATUS: Keeping version 1.1.\r\n"}},
        {std::nullopt, true, true, {}},
        {std::nullopt, false, false, {"STATUS: Keeping version 1.1.\r\n"}},
    };
    for (const Case& c : cases) {
        test::ScriptedController ctl;
        ctl.offer_answer = c.player;
        EXPECT_EQ(answer_offer(ctl, c.given, {"1.1", "1.2", ""}), c.expected);
        EXPECT_EQ(ctl.offers.size(), c.given ? 0u : 1u);
        for (const std::string& line : c.said) EXPECT_TRUE(ctl.logged(line)) << line;
        // A player's "yes" has no line of its own to look for, so the absence of "Keeping" is
        // checked instead.
        if (c.said.empty()) {
            EXPECT_FALSE(ctl.logged("Keeping")) << "nothing to say";
        }
    }
}

}  // namespace
}  // namespace orn::Updater
