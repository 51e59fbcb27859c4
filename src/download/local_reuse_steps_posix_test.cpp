// Linux only: needs the Linux reference server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "download/download_test_support.h"
#include "download/local_reuse_steps.h"
#include "platform/install_tree.h"

namespace orn::Updater {
namespace {

using test::noise;
using test::sha256_hex;

// Runs the steps of LocalReuseSteps against real files and a real database. A test names the
// wanted files, plans so that to_download is filled, runs one step and prunes. A file the step
// could supply then has a row and lies in the folder, while any other is still in to_download,
// where the download would pick it up. The last test runs the whole stage instead.
class LocalReuseStepsTest : public test::DownloadFixture {
  public:
    LocalReuseStepsTest() : test::DownloadFixture(1) {}

    // An installed row; `verified` gives it the file's time, as the check
    // records it.
    void installed(const std::string& name, const std::string& content, bool verified = true) {
        // Written before its time is read, so that a verified row agrees with the file on disk in
        // size and time, which is what the link and move steps compare.
        base.write(name, content);
        const uint64_t filetime = InstallTree(base_dir).stat(name).filetime;
        SQLite3::Statement insert(db(),
                                  "INSERT OR REPLACE INTO installed(filename, filesize, filehash, "
                                  "filetime, module) VALUES (?, ?, ?, ?, 'm')");
        insert.bind_text(name).bind_int64(static_cast<int64_t>(content.size()));
        insert.bind_text(sha256_hex(content));
        // A NULL time marks a row nobody has checked; both the link query and the move lookup
        // leave such rows out.
        if (verified)
            insert.bind_int64(static_cast<int64_t>(filetime));
        else
            insert.bind_null();
        insert.step();
    }
    void source_file(const std::string& text) { base.write("zyt_local_source.txt", text); }
    // Hides the fixture's pending() without arguments, which gives a count; here a test asks about
    // one file. The answer is meaningful only after prune().
    bool pending(const std::string& name) {
        SQLite3::Statement select(db(), "SELECT 1 FROM to_download WHERE filename = ?");
        select.bind_text(name);
        return select.step();
    }
    // Does what the stage does after each step: drops from to_download what has been staged.
    void prune() { folder.prune(); }

    // Keeps references to members of the base fixture, which are built before it and destroyed
    // after it.
    LocalReuseSteps reuse{controller, inst, folder, verifier};
    orn::test::TempDir other;  // a second installation used as the local source
};

// Two names with the same inode on one volume are the same file. The result is 0 when stat fails,
// so two missing files would also compare equal; the caller checks the staged content first.
ino_t inode(const PathString& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(LocalReuseStepsTest, AdoptKeepsOnlyCompleteFilesInTheFolder) {
    const std::string content = noise(300, 1);
    struct Case {
        const char* name;
        std::string on_disk;  // empty: nothing there
        bool adopted;
    };
    // The truncated file has 120 of 300 bytes and falls at the size comparison. The one of the
    // same size passes that and is refused only by its hash.
    const Case cases[] = {
        {"good/complete.bin", content, true},
        {"truncated.bin", content.substr(0, 120), false},
        {"same_size_other.bin", noise(300, 2), false},
        {"missing.bin", "", false},
    };
    for (const Case& c : cases) {
        want(c.name, content);
        // Written without a row, as an interrupted run can leave a file.
        if (!c.on_disk.empty()) orn::test::write_file(staged_path(c.name), c.on_disk);
    }
    plan();
    // Drops the lines of the plan, so that the checks below see only what adopting logs.
    controller.log.clear();
    reuse.adopt_download_folder();
    prune();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recorded(c.name), c.adopted);
        EXPECT_EQ(pending(c.name), !c.adopted);
        // A refused file must also be gone from the folder, not merely unrecorded.
        EXPECT_EQ(is_staged(c.name), c.adopted);
    }
    EXPECT_EQ(staged("good/complete.bin"), content);
    // Quietly: no line beyond the folder's own debug output.
    EXPECT_FALSE(controller.logged("INFO"));
    EXPECT_FALSE(controller.logged("ERROR"));
}

TEST_F(LocalReuseStepsTest, AdoptRemovesALinkInTheFolderWithoutTouchingItsTarget) {
    const std::string content = "linked content";
    // The link leads to exactly the wanted bytes, so a step that followed it would find size and
    // hash right. Only the kind of the entry rules it out.
    other.write("outside", content);
    want("f", content);
    // The link has to lie in the folder before the plan runs, so the folder is made by hand.
    std::filesystem::create_directories(base / "_downloads");
    std::filesystem::create_symlink(other / "outside", staged_path("f"));
    plan();
    reuse.adopt_download_folder();
    EXPECT_FALSE(recorded("f"));
    EXPECT_FALSE(std::filesystem::is_symlink(staged_path("f")));
    EXPECT_EQ(other.read("outside"), content);
}

TEST_F(LocalReuseStepsTest, LinkStagesAVerifiedInstalledCopyUnderTheWantedName) {
    const std::string content = noise(500, 3);
    // Installed under another name than the wanted one: the step matches by hash, not by name.
    installed("old/a.dll", content);
    // Holds just what c.dll needs, so the missing check time is the only reason not to use it.
    installed("unchecked.dll", noise(400, 4), /*verified=*/false);
    want("new/b.dll", content);
    want("c.dll", noise(400, 4));
    plan();
    reuse.link_installed_copies();
    prune();
    EXPECT_TRUE(recorded("new/b.dll"));
    EXPECT_EQ(staged("new/b.dll"), content);
    // Same volume: a hard link, not a copy.
    EXPECT_EQ(inode(staged_path("new/b.dll")), inode(base / "old/a.dll"));
    EXPECT_EQ(base.read("old/a.dll"), content);
    EXPECT_TRUE(controller.logged("INFO : LINK_TO_DOWNLOADS: old/a.dll"));
    // Without a check time the database does not vouch for it.
    EXPECT_TRUE(pending("c.dll"));
    // The query does not select the row at all, so its name never reaches the log.
    EXPECT_FALSE(controller.logged("unchecked.dll"));
}

TEST_F(LocalReuseStepsTest, LinkNeverUsesASymbolicLinkStandingAtTheInstalledName) {
    const std::string content = "secret";
    // The row is verified while a.dll is a real file, and stays so after the link takes its place.
    // The content behind the link is the same too, so only a look at what stands there now can
    // refuse it.
    installed("a.dll", content);
    std::filesystem::remove(base / "a.dll");
    other.write("elsewhere", content);
    std::filesystem::create_symlink(other / "elsewhere", base / "a.dll");
    want("b.dll", content);
    plan();
    reuse.link_installed_copies();
    prune();
    EXPECT_TRUE(pending("b.dll"));
    EXPECT_FALSE(is_staged("b.dll"));
}

TEST_F(LocalReuseStepsTest, MoveTakesCorrectFilesOutAndLeavesWrongOnesInPlace) {
    const std::string good = noise(200, 5), wanted = noise(200, 6);
    want("dir/right.bin", good);
    want("wrong.bin", wanted);
    base.write("dir/right.bin", good);
    // There is no installed row for this file, so nothing can vouch for its content and it is
    // hashed. Size 200 fits, the hash does not.
    base.write("wrong.bin", noise(200, 7));  // same size, other content
    plan();
    reuse.move_installed_copies();
    prune();
    EXPECT_TRUE(recorded("dir/right.bin"));
    EXPECT_EQ(staged("dir/right.bin"), good);
    EXPECT_FALSE(base.exists("dir/right.bin"));
    EXPECT_TRUE(controller.logged("INFO : MOVE_TO_DOWNLOADS: dir/right.bin"));
    // The wrong file stays for the installer to back up; it is downloaded.
    EXPECT_TRUE(pending("wrong.bin"));
    EXPECT_EQ(base.read("wrong.bin"), noise(200, 7));
    EXPECT_FALSE(is_staged("wrong.bin"));
    EXPECT_FALSE(controller.logged("MOVE_TO_DOWNLOADS: wrong.bin"));
}

// A file whose size and time are those its verified row records holds the
// recorded content, as the check itself judges: when that is not the wanted
// content the file is not read, even if someone rewrote it in place and put
// the time back. Without such a row the file is hashed as before.
TEST_F(LocalReuseStepsTest, MoveTrustsARowThatVouchesForOtherContent) {
    const std::string old_content = noise(300, 8), wanted = noise(300, 9);
    struct Case {
        const char* name;
        std::optional<bool> row_time_matches;  // nullopt: row without a check time
        bool moved;
    };
    // All three files hold the wanted bytes when the step runs. For vouched.bin the row agrees in
    // size (300) and time but names the old hash, so the file is passed over unread. For
    // touched.bin the time differs, and for unchecked.bin the row has none; both are hashed, found
    // right and moved.
    const Case cases[] = {
        {"vouched.bin", true, false},
        {"touched.bin", false, true},
        {"unchecked.bin", std::nullopt, true},
    };
    const InstallTree tree(base_dir);
    for (const Case& c : cases) {
        installed(c.name, old_content, c.row_time_matches.has_value());
        const auto time_before = std::filesystem::last_write_time(base / c.name);
        base.write(c.name, wanted);  // same size, the wanted content
        // Puts the old time back, so the rewrite leaves no trace in size or time.
        std::filesystem::last_write_time(base / c.name, time_before);
        if (c.row_time_matches.has_value()) {
            SQLite3::Statement stamp(db(), "UPDATE installed SET filetime = ? WHERE filename = ?");
            // Taken from InstallTree because the step compares with that value, so the match is
            // exact whatever precision the restored time has kept.
            const uint64_t now = tree.stat(c.name).filetime;
            // The times are compared for equality, so a difference of one is enough to make the
            // step hash the file.
            stamp.bind_int64(static_cast<int64_t>(*c.row_time_matches ? now : now - 1))
                .bind_text(c.name);
            stamp.step();
        }
        want(c.name, wanted);
    }
    plan();
    reuse.move_installed_copies();
    prune();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recorded(c.name), c.moved);
        EXPECT_EQ(pending(c.name), !c.moved);
        EXPECT_EQ(base.exists(c.name), !c.moved);
        EXPECT_EQ(controller.logged(std::string("MOVE_TO_DOWNLOADS: ") + c.name), c.moved);
    }
}

TEST_F(LocalReuseStepsTest, TheLocalSourceIsTheFirstLineOfTheFile) {
    const std::string dir = path_utf8(other.path());
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    };
    // The text is cut at the first CR, then at the first LF, and a leading byte order mark is
    // removed last. With the mark and CR LF this leaves the directory alone. With an empty first
    // line it leaves nothing, which is refused even though the next line names a valid directory.
    const Case cases[] = {
        {"plain", dir, true},
        {"BOM and CR LF", "\xEF\xBB\xBF" + dir + "\r\nsecond line\r\n", true},
        {"LF then more", dir + "\n/nowhere", true},
        {"CR only", dir + "\r/nowhere", true},
        {"missing directory", dir + "/missing", false},
        {"a file", path_utf8(base / "zyt_local_source.txt"), false},
        {"empty first line", "\n" + dir, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controller.log.clear();
        source_file(c.text);
        const std::optional<PathString> source = reuse.local_source();
        EXPECT_EQ(source.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(*source, other.path());
        }
        // The error must appear exactly when a file is there but names no usable directory.
        EXPECT_EQ(controller.logged("ERROR: Invalid local source: "), !c.valid) << controller.log;
    }
    controller.log.clear();
    std::filesystem::remove(base / "zyt_local_source.txt");
    // Having no such file is the normal case: no source and not a word in the log.
    EXPECT_FALSE(reuse.local_source().has_value());
    EXPECT_EQ(controller.log, "");
}

TEST_F(LocalReuseStepsTest, TheLocalSourceSuppliesOnlyItsVerifiedFiles) {
    const std::string a = noise(100, 8), b = noise(150, 9), c = noise(70, 10);
    want("sub/a.bin", a);
    want("b.bin", b);
    want("c.bin", c);
    other.write("sub/a.bin", a);
    // This passes the size check, so it is copied into the folder while being hashed and has to be
    // removed again when the hash turns out wrong. c.bin is not in the source at all and is
    // skipped before anything is created.
    other.write("b.bin", noise(150, 11));  // right size, other content
    plan();
    reuse.copy_from_local_source(other.path());
    prune();
    EXPECT_TRUE(recorded("sub/a.bin"));
    EXPECT_EQ(staged("sub/a.bin"), a);
    EXPECT_TRUE(pending("b.bin"));
    EXPECT_TRUE(pending("c.bin"));
    EXPECT_FALSE(is_staged("b.bin"));
    const std::string dir = path_utf8(other.path());
    EXPECT_TRUE(controller.logged("INFO : Local source: " + dir));
    // Announced from to_download before any file is tried: 100 + 150 + 70 = 320 bytes. The closing
    // line counts only what was staged, the 100 bytes of a.bin.
    EXPECT_TRUE(controller.logged("INFO : To copy from local: 320 bytes in 3 files"));
    EXPECT_TRUE(controller.logged("INFO : LOCAL_COPY: sub/a.bin"));
    EXPECT_FALSE(controller.logged("LOCAL_COPY: b.bin"));
    EXPECT_TRUE(controller.logged("INFO : Copied 100 bytes in 1 files"));
    EXPECT_EQ(controller.titles.back(), "Copying files from local source... ");
    // Only read from: the source keeps its files.
    EXPECT_EQ(other.read("sub/a.bin"), a);
    EXPECT_EQ(other.read("b.bin"), noise(150, 11));
}

// The source may change between the moment it is opened and the moment it
// has been read: another file renamed over its name, or its bytes rewritten
// in place. What is staged is what was hashed: the file opened, or nothing.
TEST_F(LocalReuseStepsTest, ASourceChangedWhileItIsCopiedIsNeverStagedChanged) {
    const std::string wanted = noise(3 << 20, 15);  // several reads
    const std::string other_bytes = noise(3 << 20, 16);
    const struct {
        const char* what;
        std::function<void(const PathString&)> change;
        bool staged;  // the opened file still holds the wanted bytes
    } cases[] = {
        {"another file renamed over it",
         [&](const PathString& source) {
             // The new file is written beside the source and renamed over it. The handle already
             // open still reads the old file, so the wanted bytes are staged although the name now
             // leads to others.
             orn::test::write_file(source + ".swap", other_bytes);
             std::filesystem::rename(source + ".swap", source);
         },
         true},
        {"rewritten in place",
         [&](const PathString& source) { orn::test::write_file(source, other_bytes); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the folder the next plan drops the row of the case before, and the file is
        // wanted again.
        std::filesystem::remove_all(base / "_downloads");
        other.write("big.pak", wanted);
        want("big.pak", wanted);
        plan();
        int opened = 0;
        // Runs after the size check and before the first read, which is the moment at which a
        // change could slip in.
        reuse.on_source_opened([&](const PathString& source) {
            ++opened;
            c.change(source);
        });
        reuse.copy_from_local_source(other.path());
        // The hook refers to variables of this loop pass, so it must be gone before they are.
        reuse.on_source_opened(nullptr);
        prune();
        // Without this the test could pass with the change never made.
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(recorded("big.pak"), c.staged);
        EXPECT_EQ(pending("big.pak"), !c.staged);
        if (c.staged)
            EXPECT_EQ(staged("big.pak"), wanted);
        else
            EXPECT_FALSE(is_staged("big.pak"));
    }
}

TEST_F(LocalReuseStepsTest, WhatTheLocalSourceCannotSupplyIsDownloaded) {
    const std::string a = noise(100, 12), b = noise(150, 13);
    want("a.bin", a);
    want("b.bin", b);
    // Both contents can be fetched from the server, so the run succeeds whatever the local source
    // supplies.
    publish(a);
    publish(b);
    other.write("a.bin", a);
    other.write("b.bin", noise(150, 14));
    for (const bool valid : {true, false}) {
        SCOPED_TRACE(valid ? "valid source" : "invalid source");
        // Otherwise the second round would find both files staged by the first and have nothing
        // left to do.
        std::filesystem::remove_all(base / "_downloads");
        controller.log.clear();
        source_file(valid ? path_utf8(other.path()) : "/no/such/installation");
        stage.set_local_reuse(&reuse);
        stage.prepare_download(true);
        stage.download_files("update");
        // The stage belongs to the base fixture and outlives reuse, so it must not keep the
        // pointer.
        stage.set_local_reuse(nullptr);
        EXPECT_EQ(staged("a.bin"), a);
        EXPECT_EQ(staged("b.bin"), b);
        EXPECT_EQ(controller.logged("ERROR: Invalid local source: /no/such/installation"), !valid);
        // With a valid source a.bin is copied and only the 150 bytes of b.bin remain, its local
        // copy having other content. Without one, 100 + 150 = 250 bytes in both files are fetched.
        EXPECT_TRUE(controller.logged(valid ? "INFO : To download: 150 bytes in 1 files"
                                            : "INFO : To download: 250 bytes in 2 files"))
            << controller.log;
    }
}

}  // namespace
}  // namespace orn::Updater
