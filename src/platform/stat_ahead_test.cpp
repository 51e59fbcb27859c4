// Entries must be the tree's own answers, in the order the names were
// added, however the names fall into batches and onto workers.
#include "platform/stat_ahead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform_setup.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using Kind = InstallTree::Kind;

struct Shape {
    size_t threads;
    size_t batch;
};

class StatAheadTest : public ::testing::TestWithParam<Shape> {};

TEST_P(StatAheadTest, AnswersLikeTheTreeInTheOrderAdded) {
    test::TempDir base;
    base.write("a/one.txt", "1");
    base.write("a/b/two.txt", "22");
    base.write("plain", "a file where a folder is expected");
    std::filesystem::create_directories(base / "empty/sub");
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        std::string name("n/f");
        name.append(std::to_string(i));
        // Every third one missing: a shifted answer shows as a wrong kind.
        if (i % 3 != 0) base.write(name, std::string(static_cast<size_t>(i), 'x'));
        names.push_back(name);
    }
    for (const char* name : {"a/one.txt", "a/missing", "a/b/two.txt", "gone/x/y", "plain/inside",
                             "plain", "empty/sub", "a/one.txt"})
        names.insert(names.begin() + 7, name);
#if defined(ZYT_POSIX)  // symbolic links
    std::filesystem::create_directory_symlink(base / "a", base / "link");
    names.insert(names.begin() + 20, "link/one.txt");
    names.insert(names.begin() + 3, "link");
#endif

    const Shape shape = GetParam();
    const InstallTree tree(base.path());
    StatAhead ahead(base.path(), shape.threads, shape.batch);
    // Taken while still adding, then the rest: the partial last batch must
    // go out when it is asked for.
    size_t taken = 0;
    const auto take_one = [&] {
        const std::string& name = names[taken++];
        SCOPED_TRACE(name);
        const InstallTree::Entry expected = tree.stat(name);
        const InstallTree::Entry got = ahead.next();
        EXPECT_EQ(got.kind, expected.kind);
        EXPECT_EQ(got.size, expected.size);
        EXPECT_EQ(got.filetime, expected.filetime);
        EXPECT_EQ(got.blocked_at, expected.blocked_at);
    };
    for (size_t i = 0; i < names.size(); ++i) {
        ahead.add(names[i]);
        if (i % 5 == 4) take_one();
    }
    EXPECT_EQ(ahead.pending(), names.size() - taken);
    while (taken < names.size()) take_one();
    EXPECT_EQ(ahead.pending(), 0u);
    EXPECT_THROW(ahead.next(), std::logic_error);

    // Spot checks that the comparison above saw every kind.
    StatAhead again(base.path(), shape.threads, shape.batch);
    for (const char* name : {"n/f2", "n/f3", "plain/inside", "empty/sub"}) again.add(name);
    EXPECT_EQ(again.next().size, 2u);
    EXPECT_EQ(again.next().kind, Kind::absent);
    const InstallTree::Entry blocked = again.next();
    EXPECT_EQ(blocked.kind, Kind::blocked);
    EXPECT_EQ(blocked.blocked_at, "plain");
    EXPECT_EQ(again.next().kind, Kind::directory);
}

INSTANTIATE_TEST_SUITE_P(Shapes, StatAheadTest,
                         ::testing::Values(Shape{1, 1}, Shape{2, 3}, Shape{3, 7}, Shape{2, 1000}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             std::string name = std::to_string(info.param.threads);
                             name.append("threads_batch").append(std::to_string(info.param.batch));
                             return name;
                         });

// Stopping early with batches queued and under way must neither hang nor
// touch freed state.
TEST(StatAheadDropTest, DestroyedWithBatchesOutstanding) {
    test::TempDir base;
    base.write("f", "x");
    for (int round = 0; round < 20; ++round) {
        StatAhead ahead(base.path(), 2, 2);
        for (int i = 0; i < 200; ++i) ahead.add("f");
        EXPECT_EQ(ahead.next().kind, Kind::file);
    }
}

}  // namespace
}  // namespace orn
