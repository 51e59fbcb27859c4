// Publications into one store take turns: real publisher processes against
// the store's lock.
#include "store_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace orn::Publish {
namespace {

using orn::test::Program;
using orn::test::ProgramResult;
using orn::test::read_file;
using orn::test::TempDir;

// A fixed seed makes the content repeatable from run to run, while random bytes hardly compress
// and so keep the publisher busy.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// A release folder per version, large enough that hashing and compressing it
// takes a while: two unlocked runs would both read the catalogue before
// either wrote it.
void write_release(const TempDir& tmp, const std::string& version, unsigned seed) {
    // Six files of 1 MiB each. The seeds do not overlap between releases: seed 1 gives 100 to 105
    // and seed 2 gives 200 to 205, so the two versions share no data file.
    for (int i = 0; i < 6; ++i) {
        tmp.write(version + "/release/core/common/data/" + std::to_string(i) + ".bin",
                  random_bytes(1 << 20, seed * 100 + i));
    }
    tmp.write(version + "/release/core/common/bin/zyt", "#!/bin/sh\n");
    tmp.write(version + "/meta.json", R"({"version": ")" + version + R"(", "launch": "bin/zyt"})");
}

std::vector<std::string> publish_args(const TempDir& tmp, const std::string& version) {
    return {ZYT_PUBLISH_EXE,
            "--store",
            tmp / "store",
            "--branch",
            "release",
            "--release",
            tmp / (version + "/release"),
            "--metadata",
            tmp / (version + "/meta.json"),
            "--download-url",
            "http://127.0.0.1:1/objects/"};
}

// The quotes are part of the search, so only a whole JSON string matches: looking for "1.22" does
// not find "11.22".
bool lists(const std::string& catalogue, const std::string& version) {
    return catalogue.find("\"" + version + "\"") != std::string::npos;
}

// Runs two rounds, each in a new store, because a lost update depends on timing and one round
// could pass by luck.
TEST(StoreLock, TwoPublishersStartedTogetherBothEndInTheCatalogue) {
    for (int trial = 0; trial < 2; ++trial) {
        SCOPED_TRACE(trial);
        TempDir tmp;
        write_release(tmp, "11.22", 1);
        write_release(tmp, "33.44", 2);
        Program first(publish_args(tmp, "11.22"));
        // Both processes are started before either is waited for; waiting in between would run
        // them one after the other and test nothing.
        Program second(publish_args(tmp, "33.44"));
        const ProgramResult a = first.wait();
        const ProgramResult b = second.wait();
        EXPECT_EQ(a.exit_code, 0) << a.output;
        EXPECT_EQ(b.exit_code, 0) << b.output;
        const std::string catalogue = read_file(tmp / "store/versions/release");
        EXPECT_TRUE(lists(catalogue, "11.22")) << catalogue;
        EXPECT_TRUE(lists(catalogue, "33.44")) << catalogue;
        // The lock file stays for the next run.
        EXPECT_TRUE(path_exists(tmp / "store/.lock"));
    }
}

TEST(StoreLock, APublisherWaitsWhileTheStoreIsLockedAndSaysSo) {
    TempDir tmp;
    write_release(tmp, "11.22", 3);
    // flock locks belong to the open file description, so the one held here blocks the publisher
    // process. The unique_ptr lets the test release it midway, and no callback is needed because
    // nobody else holds this lock yet.
    auto held = std::make_unique<StoreLock>(tmp / "store", nullptr);

    Program publisher(publish_args(tmp, "11.22"));
    std::string seen;
    // Seeing this message proves that the publisher has reached the lock, so the checks that
    // follow do not merely observe a slow start.
    ASSERT_TRUE(publisher.read_until("Waiting for another publication", 60, &seen)) << seen;
    // Still waiting: nothing of the catalogue is written while the lock is held.
    EXPECT_FALSE(publisher.read_until("Published", 1, &seen)) << seen;
    EXPECT_FALSE(path_exists(tmp / "store/versions/release"));

    // Destroys the lock, after which the blocked publisher must carry on by itself and finish
    // normally.
    held.reset();
    const ProgramResult r = publisher.wait();
    EXPECT_EQ(r.exit_code, 0) << seen << r.output;
    EXPECT_TRUE(lists(read_file(tmp / "store/versions/release"), "11.22"));
}

TEST(StoreLock, ALockFileThatCannotBeCreatedIsAnError) {
    TempDir tmp;
    // Writing a file below ".lock" turns that path into a folder, which open() refuses to open for
    // writing.
    tmp.write("store/.lock/inside", "a folder where the lock file belongs");
    EXPECT_THROW(StoreLock(tmp / "store", nullptr), OSError);
}

}  // namespace
}  // namespace orn::Publish
