// Linux only: needs the Linux reference server.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "download/download_test_support.h"
#include "download/downloader.h"

namespace orn::Updater {
namespace {

using test::noise;

class DownloaderTest : public test::DownloadFixture {};

TEST_F(DownloaderTest, WithEverythingStagedNothingIsRequested) {
    want("a/one", "1");
    want("two", "22");
    publish("1");
    publish("22");
    stage.prepare_download(true);
    stage.download_files("update");
    // Forgets the first run's log and requests, so the checks below see the second run alone.
    controller.log.clear();
    for (auto& s : servers) s->server().clear_requests();

    stage.prepare_download(true);
    stage.download_files("update");
    // Both files have valid rows from the first run, so planning leaves to_download empty.
    EXPECT_TRUE(controller.logged("INFO : To download: 0 bytes in 0 files"));
    EXPECT_EQ(servers[0]->requests().size() + servers[1]->requests().size(), 0u);
    EXPECT_EQ(controller.titles.back(), "Downloading update...");
}

TEST_F(DownloaderTest, BulkFirstThenSingleObjectsThenTheFinalCheck) {
    // The limit lies between the two sizes: the file of 500 bytes may go in bulk, the one of 5000
    // may not.
    limits().max_file_size = 1000;
    const std::string small = noise(500, 1), big = noise(5000, 2);
    want("small", small);
    want("big", big);
    // Never published, so both servers answer 404 and the final check has one file to name.
    want("nowhere", "no server has this");
    publish(small, true);
    publish(big, true);
    stage.prepare_download(false);
    try {
        stage.download_files("repair");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The missing file, its object and each server's answer.
        const std::string id = test::sha256_hex("no server has this");
        EXPECT_EQ(std::string(e.what()),
                  "Failed to download 1 files: nowhere (object " + id.substr(0, 12) +
                      "...): " + servers[0]->download_base() + ": HTTP 404 Not Found, " +
                      servers[1]->download_base() + ": HTTP 404 Not Found");
    }
    // The 18 is the length of "no server has this"; with 500 and 5000 bytes the log gives 5518.
    EXPECT_TRUE(
        controller.logged("INFO : To download: " + std::to_string(small.size() + big.size() + 18) +
                          " bytes in 3 files"));
    // One missing file must not cost the others: they stay staged although download_files threw.
    EXPECT_EQ(staged("small"), small);
    EXPECT_EQ(staged("big"), big);
    EXPECT_FALSE(is_staged("nowhere"));
    // The small file came in bulk; the big one alone.
    EXPECT_EQ(posts(0), 1u);
    // No single request to this server may ask for the small file's object, or it would have been
    // fetched outside the bulk request.
    for (const auto& r : requests(0, "GET"))
        EXPECT_EQ(r.path.find(test::sha256_hex(small)), std::string::npos);
    // The table is a temporary one, hence sqlite_temp_master. It must be gone after a failed run
    // too.
    EXPECT_EQ(count("SELECT COUNT() FROM sqlite_temp_master WHERE name = 'to_download'"), 0);
}

// Stages a file in the step named `stage_in`, and records the order of the
// steps with what was still to download when each began.
class FakeReuse : public LocalReuse {
  public:
    FakeReuse(test::DownloadFixture& t, std::string stage_in)
        : t_(t), stage_in_(std::move(stage_in)) {}
    void adopt_download_folder() override { step("adopt"); }
    void link_installed_copies() override { step("link"); }
    void move_installed_copies() override { step("move"); }
    // Gives a folder, because without one Downloader skips the copy step and "copy" would not be
    // recorded.
    std::optional<PathString> local_source() override {
        step("source");
        return t_.base.path();
    }
    void copy_from_local_source(const PathString&) override { step("copy"); }

    std::vector<std::string> steps;
    std::vector<int64_t> pending_at;

  private:
    // Counts the pending files before staging, so the step that stages "f" still sees it as
    // pending. Pruning is left to Downloader, which is what the test is about.
    void step(const std::string& name) {
        steps.push_back(name);
        pending_at.push_back(t_.pending());
        if (name != stage_in_) return;
        SQLite3::Statement insert(t_.db(), DownloadsFolder::kRecordSql);
        // download_target makes the folder levels, so it has to run before the file is written.
        orn::test::write_file(t_.folder.download_target("f"), "content");
        t_.folder.record_download(insert, "f", test::sha256_hex("content"));
    }
    test::DownloadFixture& t_;
    std::string stage_in_;
};

TEST_F(DownloaderTest, TheReuseStepsRunInOrderWithPruningAfterEach) {
    for (bool allow_move : {true, false}) {
        SCOPED_TRACE(allow_move);
        // Lets each pass start with nothing staged: plan() finds the folder absent and drops the
        // downloaded table. Otherwise the row left by the first pass would keep "f" out of
        // to_download in the second.
        std::filesystem::remove_all(base / "_downloads");
        want("f", "content");
        FakeReuse reuse(*this, "link");
        stage.set_local_reuse(&reuse);
        stage.prepare_download(allow_move);
        const std::vector<std::string> order =
            allow_move ? std::vector<std::string>{"adopt", "link", "move", "source", "copy"}
                       : std::vector<std::string>{"adopt", "link", "source", "copy"};
        EXPECT_EQ(reuse.steps, order);
        // Staged by the link step: gone from to_download before the next step.
        EXPECT_EQ(reuse.pending_at[1], 1);
        // Index 2 is "move" when moving is allowed and "source" when not; either way the pruning
        // after "link" has already run.
        EXPECT_EQ(reuse.pending_at[2], 0);
        EXPECT_EQ(controller.titles.back(), "Searching for already downloaded files...");
        // The stage keeps a plain pointer, and reuse is destroyed at the end of this pass.
        stage.set_local_reuse(nullptr);
    }
}

}  // namespace
}  // namespace orn::Updater
