#include "body_budget.h"

#include <gtest/gtest.h>

#include <optional>

namespace orn::Server {
namespace {

TEST(BodyBudget, SharesTakeUpToTheLimitAndGiveBackWhenTheyEnd) {
    BodyBudget budget(1000);
    std::optional<BodyBudget::Share> a(budget);
    BodyBudget::Share b(budget);
    EXPECT_TRUE(a->hold(600));
    EXPECT_TRUE(a->hold(200));  // holds what it has already
    EXPECT_EQ(a->held(), 600u);
    EXPECT_FALSE(b.hold(401));
    EXPECT_EQ(b.held(), 0u);
    EXPECT_TRUE(b.hold(400));  // an exact fit
    EXPECT_FALSE(b.hold(401));
    EXPECT_EQ(b.held(), 400u);  // a refused growth keeps what was held
    EXPECT_EQ(budget.in_use(), 1000u);
    a.reset();
    EXPECT_EQ(budget.in_use(), 400u);
    EXPECT_TRUE(b.hold(1000));
    EXPECT_FALSE(b.hold(UINT64_MAX));  // no overflow
    b.release();
    EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace orn::Server
