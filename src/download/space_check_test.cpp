/*
 * Checks the space decision and its error text against a probe that returns a preset figure, then
 * checks how sizes are worded. No real disk is asked, so the cases can sit exactly on the limit
 * and one byte to either side.
 */
#include "download/space_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace orn::Updater {
namespace {

// Stands in for the file system: returns the figure a case sets and remembers which directory was
// asked about.
struct FixedFreeSpace : FreeSpaceProbe {
    uint64_t bytes = 0;
    PathString asked;
    uint64_t available(const PathString& dir) override {
        asked = dir;
        return bytes;
    }
};

TEST(SpaceCheckTest, RefusesWhatDoesNotFitWithItsMarginNamingBothFiguresAndTheFolder) {
    const uint64_t stage = 1000000000;  // 1 GB to stage: 1.05 GB + 64 MiB needed
    const uint64_t need = SpaceCheck::needed(stage);
    // 1000000000 / 20 is 50000000; with 67108864 of fixed margin the need is 1117108864 bytes. One
    // byte less still prints as 1.1 GB, which is why one refusal below shows the same figure
    // twice.
    EXPECT_EQ(need, 1000000000ull + 50000000ull + (64ull << 20));
    struct Case {
        uint64_t free;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {need, nullptr},
        {need + 1, nullptr},
        {need - 1, "Not enough free space in /games/zyt: 1.1 GB needed, 1.1 GB free"},
        {300000000, "Not enough free space in /games/zyt: 1.1 GB needed, 300 MB free"},
        {0, "Not enough free space in /games/zyt: 1.1 GB needed, 0 bytes free"},
    };
    for (const Case& c : cases) {
        FixedFreeSpace probe;
        probe.bytes = c.free;
        SpaceCheck check(probe);
        try {
            check.require(to_native("/games/zyt"), stage);
            // Reached only when require() returned, so a case that expects an error fails here.
            EXPECT_EQ(c.error, nullptr) << c.free;
        } catch (const std::runtime_error& e) {
            // ASSERT leaves the test before a null c.error could reach the string comparison.
            ASSERT_NE(c.error, nullptr) << c.free << ": " << e.what();
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(probe.asked, to_native("/games/zyt"));
    }
    // Nothing to stage still needs the fixed margin.
    EXPECT_EQ(SpaceCheck::needed(0), SpaceCheck::kFixedMargin);
}

TEST(SpaceCheckTest, SizesReadAsAPlayerWouldSayThem) {
    // 999 and 999999999 lie just below a change of unit.
    const std::pair<uint64_t, const char*> cases[] = {
        {17, "17 bytes"},         {999, "999 bytes"},     {512000, "512 KB"},
        {300000000, "300 MB"},    {999999999, "1000 MB"}, {1200000000, "1.2 GB"},
        {45000000000, "45.0 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(SpaceCheck::size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace orn::Updater
