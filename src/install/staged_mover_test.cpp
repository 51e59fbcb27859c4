// The mover's outcomes against what actually happened on the disk: order,
// taken targets, a failure stopping the queue, destruction halfway, and
// folders changed by the caller between moves.
#include "install/staged_mover.h"

#include <gtest/gtest.h>

#include "platform/platform_setup.h"
#if defined(ZYT_POSIX)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "platform/install_tree.h"
#include "support/temp_dir.h"

namespace orn::Updater {
namespace {

namespace fs = std::filesystem;
using Outcome = StagedMover::Outcome;

// Stages `names` as "_downloads/<name>" with the name as content, and
// creates their target folders.
void stage(const test::TempDir& base, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        base.write("_downloads/" + name, name);
        // post() expects the folder of each target to exist already.
        fs::create_directories(fs::path(base / name).parent_path());
    }
}

// Everything is posted before anything is taken, so with more than four names this finishes only
// if outcomes waiting to be taken do not fill the queue. Outcomes come back in posting order, so
// outcomes[i] belongs to names[i].
std::vector<Outcome> move_all(const test::TempDir& base, const std::vector<std::string>& names) {
    StagedMover mover(base.path(), 4);  // a short queue: post() has to wait
    for (const auto& name : names) mover.post("_downloads/" + name, name);
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < names.size(); ++i) outcomes.push_back(mover.take(true)->outcome);
    return outcomes;
}

TEST(StagedMoverTest, MovesInOrderAndReportsEachOutcomeInOrder) {
    test::TempDir base;
    std::vector<std::string> names;
    // The folder is i % 3, so index 4 gives d1/f4, the name taken by the user's file below.
    for (int i = 0; i < 40; ++i)
        names.push_back(
            std::string("d").append(std::to_string(i % 3)).append("/f").append(std::to_string(i)));
    stage(base, names);
    base.write("d1/f4", "a user's file");  // in the way of the fifth

    const std::vector<Outcome> outcomes = move_all(base, names);

    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // A taken target does not set failed_, so the moves from index 5 to 39 still run and must
        // report moved.
        if (i == 4) {
            EXPECT_EQ(outcomes[i], Outcome::target_exists);
            EXPECT_EQ(base.read(names[i]), "a user's file");  // never replaced
            EXPECT_TRUE(base.exists("_downloads/" + names[i]));
        } else {
            EXPECT_EQ(outcomes[i], Outcome::moved);
            EXPECT_EQ(base.read(names[i]), names[i]);
            EXPECT_FALSE(base.exists("_downloads/" + names[i]));
        }
    }
}

TEST(StagedMoverTest, AFailureStopsTheQueueAndKeepsItsError) {
    test::TempDir base;
    const std::vector<std::string> names = {"a/1", "a/2", "a/3", "a/4"};
    stage(base, names);
    // Only the staged source goes; its target folder stays. The second move therefore ends in an
    // OSError other than already_exists, which counts as failed.
    fs::remove(base / "_downloads/a/2");

    StagedMover mover(base.path());
    for (const auto& name : names) mover.post("_downloads/" + name, name);
    EXPECT_EQ(mover.take(true)->outcome, Outcome::moved);
    const StagedMover::Result failed = *mover.take(true);
    EXPECT_EQ(failed.outcome, Outcome::failed);
    EXPECT_THROW(std::rethrow_exception(failed.error), OSError);
    // Once failed_ is set, move() returns its default Result without touching the disk, yet each
    // posted move still gives one outcome to take.
    EXPECT_EQ(mover.take(true)->outcome, Outcome::not_tried);
    EXPECT_EQ(mover.take(true)->outcome, Outcome::not_tried);

    EXPECT_TRUE(base.exists("a/1"));
    EXPECT_FALSE(base.exists("a/3"));
    EXPECT_TRUE(base.exists("_downloads/a/3"));
    EXPECT_TRUE(base.exists("_downloads/a/4"));
}

TEST(StagedMoverTest, DestroyedHalfwayLeavesEveryFileInOnePlace) {
    test::TempDir base;
    std::vector<std::string> names;
    // More than the default queue of 256, so at least 44 moves have left the queue when the last
    // post returns, while others may still be waiting.
    for (int i = 0; i < 300; ++i) names.push_back("d/f" + std::to_string(i));
    stage(base, names);

    {
        // No outcome is taken. The mover lives in its own block so that its destructor has stopped
        // the worker before the disk is examined.
        StagedMover mover(base.path());
        for (const auto& name : names) mover.post("_downloads/" + name, name);
    }

    // The moves not started were dropped: those done come first, and none
    // is lost or doubled.
    size_t moved = 0;
    while (moved < names.size() && base.exists(names[moved])) ++moved;
    // If moved is 60, f0 to f59 must exist only in d, and f60 to f299 only under _downloads.
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(base.exists(names[i]), i < moved);
        EXPECT_EQ(base.exists("_downloads/" + names[i]), i >= moved);
    }
}

#if defined(ZYT_POSIX)  // file modes, symbolic links
TEST(StagedMoverTest, ProgramsBecomeExecutableBeforeTheyArrive) {
    test::TempDir base;
    stage(base, {"bin/game", "bin/notes"});
    // Replaces the content stage() wrote, so game starts like a program while notes keeps plain
    // text.
    base.write("_downloads/bin/game", "#!/bin/sh\n");

    EXPECT_EQ(move_all(base, {"bin/game", "bin/notes"}),
              (std::vector<Outcome>{Outcome::moved, Outcome::moved}));

    struct stat st {};
    ASSERT_EQ(::stat((base / "bin/game").c_str(), &st), 0);
    // The mask covers the execute bits of owner, group and others: game needs all three, notes
    // must have none.
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    ASSERT_EQ(::stat((base / "bin/notes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST(StagedMoverTest, AFolderSwappedForALinkAfterSyncIsNotFollowed) {
    test::TempDir base, outside;
    stage(base, {"data/a", "data/b"});
    StagedMover mover(base.path());
    mover.post("_downloads/data/a", "data/a");
    EXPECT_EQ(mover.take(true)->outcome, Outcome::moved);  // the worker now knows "data"

    // Gives the worker a new tree. With the old one, the next move could still reach the folder it
    // had opened, by then named data.old.
    mover.sync();
    fs::rename(base / "data", base / "data.old");
    fs::create_directory_symlink(outside.path(), base / "data");
    mover.post("_downloads/data/b", "data/b");

    // The link is refused, so b must be in neither folder and still be staged.
    EXPECT_EQ(mover.take(true)->outcome, Outcome::failed);
    EXPECT_FALSE(outside.exists("b"));
    EXPECT_FALSE(base.exists("data.old/b"));
    EXPECT_TRUE(base.exists("_downloads/data/b"));
}
#endif  // ZYT_POSIX

}  // namespace
}  // namespace orn::Updater
