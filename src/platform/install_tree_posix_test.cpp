// Symbolic links planted in the installation must never make InstallTree
// act on anything outside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/install_tree.h"
#include "platform/sha256.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

namespace fs = std::filesystem;
using Kind = InstallTree::Kind;

// Every entry below `root` with its kind and, for files, the hash of the
// content; links are listed, never followed.
std::map<std::string, std::string> snapshot(const PathString& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(entry.path(), root).string();
        if (entry.is_symlink()) {
            entries[rel] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            entries[rel] = "folder";
        } else {
            const std::string content = test::read_file(entry.path().string());
            Sha256 hash;
            hash.update(content.data(), content.size());
            entries[rel] = "file " + Sha256::to_hex(hash.finish());
        }
    }
    return entries;
}

// An installation with links out of it, and the folder they point to.
struct Planted {
    test::TempDir base, outside;
    std::map<std::string, std::string> before;

    Planted() {
        outside.write("data/f.txt", "outside file");
        outside.write("data/sub/g.txt", "outside file below");
        outside.write("secret.txt", "secret");
        base.write("real/ok.txt", "inside");
        base.write("plain", "a file where a folder is expected");
        link(outside / "data", "data");
        link(outside / "secret.txt", "file_link");
        link(outside / "nowhere", "dangling");
        link(outside / "data", "real/inner_link");
        before = snapshot(outside.path());
    }
    void link(const PathString& target, const std::string& rel) const {
        EXPECT_EQ(::symlink(target.c_str(), (base / rel).c_str()), 0) << rel;
    }
    std::string link_target(const std::string& rel) const {
        std::error_code ec;
        return fs::read_symlink(base / rel, ec).string();
    }
    bool outside_unchanged() const { return snapshot(outside.path()) == before; }
};

TEST(InstallTreeLinks, NothingPassesThroughALinkOrAFileOnTheWay) {
    struct Case {
        const char* what;
        std::function<void(InstallTree&)> op;
        int code;
        const char* prefix;  // what InTheWayError names; nullptr: a plain OSError
    } cases[] = {
        {"delete below a linked folder", [](InstallTree& t) { t.remove_file("data/f.txt"); }, ELOOP,
         "data"},
        {"delete two levels below", [](InstallTree& t) { t.remove_file("data/sub/g.txt"); }, ELOOP,
         "data"},
        {"delete below a link deeper in",
         [](InstallTree& t) { t.remove_file("real/inner_link/f.txt"); }, ELOOP, "real/inner_link"},
        {"delete below a file", [](InstallTree& t) { t.remove_file("plain/x"); }, ENOTDIR, "plain"},
        {"remove a folder below a link", [](InstallTree& t) { t.remove_dir("data/sub/"); }, ELOOP,
         "data"},
        {"remove a linked folder as a folder", [](InstallTree& t) { t.remove_dir("data"); },
         ENOTDIR, nullptr},
        {"remove a dangling link as a folder", [](InstallTree& t) { t.remove_dir("dangling"); },
         ENOTDIR, nullptr},
        {"create below a link", [](InstallTree& t) { t.make_dir("data/new"); }, ELOOP, "data"},
        {"create a chain through a link", [](InstallTree& t) { t.make_dirs("data/sub/new/"); },
         EEXIST, "data"},
        {"create where a dangling link is", [](InstallTree& t) { t.make_dirs("dangling/"); },
         EEXIST, "dangling"},
        {"create through a file", [](InstallTree& t) { t.make_dirs("plain/x"); }, EEXIST, "plain"},
        {"move out from below a link",
         [](InstallTree& t) { t.move("data/f.txt", "real/taken.txt"); }, ELOOP, "data"},
        {"move into a linked folder", [](InstallTree& t) { t.move("real/ok.txt", "data/ok.txt"); },
         ELOOP, "data"},
        {"move onto a dangling link", [](InstallTree& t) { t.move("real/ok.txt", "dangling"); },
         EEXIST, nullptr},
        {"read below a link", [](InstallTree& t) { t.open_read("data/f.txt"); }, ELOOP, nullptr},
        {"read a linked file", [](InstallTree& t) { t.open_read("file_link"); }, ELOOP, nullptr},
        {"read a dangling link", [](InstallTree& t) { t.open_read("dangling"); }, ELOOP, nullptr},
        {"create below a link", [](InstallTree& t) { t.create_file("data/f.txt"); }, ELOOP,
         nullptr},
        {"create below a file", [](InstallTree& t) { t.create_file("plain/x"); }, ENOTDIR, nullptr},
        {"link into a linked folder",
         [](InstallTree& t) {
             const InstallTree::Entry e = t.stat("real/ok.txt");
             t.link_or_copy("real/ok.txt", "data/ok.txt", e.size, e.filetime);
         },
         ELOOP, "data"},
        {"make a linked file executable",
         [](InstallTree& t) { t.make_executable_if_program("file_link"); }, ELOOP, nullptr},
        {"make a file below a link executable",
         [](InstallTree& t) { t.make_executable_if_program("data/f.txt"); }, ELOOP, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Planted planted;
        InstallTree tree(planted.base.path());
        int code = 0;
        std::string prefix = "(none)";
        try {
            c.op(tree);
        } catch (const InTheWayError& e) {
            code = e.code();
            prefix = e.prefix();
        } catch (const OSError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(prefix, c.prefix ? c.prefix : "(none)");
        EXPECT_TRUE(planted.outside_unchanged());
        EXPECT_EQ(planted.base.read("real/ok.txt"), "inside");
        EXPECT_EQ(planted.link_target("data"), planted.outside / "data");
        EXPECT_EQ(planted.link_target("dangling"), planted.outside / "nowhere");
        EXPECT_FALSE(planted.outside.exists("nowhere"));
    }
}

TEST(InstallTreeLinks, QueriesSeeLinksAsLinksAndStopAtThem) {
    const Planted planted;
    const InstallTree tree(planted.base.path());
    struct Case {
        const char* name;
        Kind kind;
        const char* blocked_at;
    } cases[] = {
        {"data", Kind::link, ""},
        {"data/f.txt", Kind::blocked, "data"},
        {"data/sub/g.txt", Kind::blocked, "data"},
        {"file_link", Kind::link, ""},
        {"dangling", Kind::link, ""},
        {"real/ok.txt", Kind::file, ""},
        {"real/inner_link/f.txt", Kind::blocked, "real/inner_link"},  // walked from "real"
        {"data/f.txt", Kind::blocked, "data"},  // after a folder inside the tree was cached
    };
    for (const Case& c : cases) {
        const InstallTree::Entry e = tree.stat(c.name);
        EXPECT_EQ(e.kind, c.kind) << c.name;
        EXPECT_EQ(e.blocked_at, c.blocked_at) << c.name;
    }
    struct Way {
        const char* dir;
        const char* in_the_way;
    } ways[] = {
        {"data/", "data"},
        {"data/sub/new/", "data"},
        {"real/inner_link/x/", "real/inner_link"},
        {"real/new/deeper/", ""},
        {"real", ""},
        {"dangling/", "dangling"},
    };
    for (const Way& w : ways) EXPECT_EQ(tree.in_the_way(w.dir), w.in_the_way) << w.dir;
    EXPECT_TRUE(planted.outside_unchanged());
}

TEST(InstallTreeLinks, ALinkIsRemovedAndMovedAsItself) {
    const Planted planted;
    InstallTree tree(planted.base.path());
    tree.remove_file("file_link");
    tree.remove_file("dangling");
    EXPECT_FALSE(planted.base.exists("file_link"));
    EXPECT_FALSE(planted.base.exists("dangling"));

    // Backing up a linked folder moves the link, never what it points to.
    tree.make_dirs("_backup.000/real/");
    tree.move("data", "_backup.000/data");
    tree.move("real/inner_link", "_backup.000/real/inner_link");
    EXPECT_EQ(planted.link_target("_backup.000/data"), planted.outside / "data");
    EXPECT_EQ(planted.link_target("_backup.000/real/inner_link"), planted.outside / "data");
    // A link to a folder is deleted like a file: the link goes, the folder stays.
    tree.remove_file("_backup.000/real/inner_link");
    EXPECT_FALSE(planted.base.exists("_backup.000/real/inner_link"));
    EXPECT_FALSE(planted.base.exists("data"));
    // With the link out of the way the folder is a real one.
    tree.make_dirs("data/sub/");
    EXPECT_EQ(tree.stat("data/sub").kind, Kind::directory);
    tree.remove_file("data/f.txt");
    EXPECT_TRUE(planted.outside_unchanged());
}

// The folder of one call is kept open for the next. When it goes away and a
// link takes its name, the next call must see the link, not the old folder.
TEST(InstallTreeLinks, ACachedFolderReplacedByALinkIsNotUsed) {
    struct Case {
        const char* what;
        std::function<void(InstallTree&, const test::TempDir&)> replace;
    } cases[] = {
        {"removed through the tree",
         [](InstallTree& t, const test::TempDir&) {
             t.remove_file("d/f.txt");
             t.remove_dir("d");
         }},
        {"moved through the tree",
         [](InstallTree& t, const test::TempDir&) { t.move("d", "d.old"); }},
        {"removed by someone else",
         [](InstallTree&, const test::TempDir& base) { fs::remove_all(base / "d"); }},
    };
    // Callers alternate between trees (the downloads folder and the
    // installation), and the tree's folders stay open for each of them.
    for (const bool another_tree_last : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (another_tree_last ? ", another tree used last" : ""));
            Planted planted;
            planted.base.write("d/f.txt", "in the folder");
            planted.base.write("e/x/f.txt", "elsewhere");
            InstallTree tree(planted.base.path());
            ASSERT_EQ(tree.stat("d/f.txt").kind, Kind::file);
            if (another_tree_last) {
                ASSERT_EQ(tree.stat("e/x/f.txt").kind, Kind::file);
                ASSERT_EQ(tree.stat("real/ok.txt").kind, Kind::file);
            }
            c.replace(tree, planted.base);
            planted.link(planted.outside / "data", "d");

            EXPECT_EQ(tree.stat("d/f.txt").blocked_at, "d");
            EXPECT_THROW(tree.remove_file("d/f.txt"), InTheWayError);
            EXPECT_THROW(tree.open_read("d/f.txt"), FileOpenError);
            EXPECT_TRUE(planted.outside_unchanged());
            // Through a stale folder the moved file would have gone instead.
            if (planted.base.exists("d.old")) {
                EXPECT_EQ(planted.base.read("d.old/f.txt"), "in the folder");
            }
            EXPECT_EQ(tree.stat("e/x/f.txt").kind, Kind::file);
        }
    }
}

// Every folder above the one of the previous call is kept open too. When one
// of them is removed by someone else and a link takes its name, a call that
// would reuse it must meet the link instead, whichever operation it is.
TEST(InstallTreeLinks, CachedParentsReplacedByALinkAreNotUsed) {
    struct Case {
        const char* what;
        // `at` is the replaced folder: the link there leads to outside/data.
        std::function<void(InstallTree&, const std::string& at)> op;
    } cases[] = {
        {"stat",
         [](InstallTree& t, const std::string& at) {
             EXPECT_EQ(t.stat(at + "/sub/g.txt").blocked_at, at);
         }},
        {"read",
         [](InstallTree& t, const std::string& at) {
             try {
                 t.open_read(at + "/f.txt");
                 ADD_FAILURE() << "opened";
             } catch (const FileOpenError& e) {
                 EXPECT_EQ(e.code(), ELOOP);
             }
         }},
        {"delete",
         [](InstallTree& t, const std::string& at) {
             EXPECT_THROW(t.remove_file(at + "/sub/g.txt"), InTheWayError);
         }},
        {"remove a folder",
         [](InstallTree& t, const std::string& at) {
             EXPECT_THROW(t.remove_dir(at + "/sub"), InTheWayError);
         }},
        {"create",
         [](InstallTree& t, const std::string& at) {
             EXPECT_THROW(t.make_dir(at + "/sub/new"), InTheWayError);
         }},
        {"move out",
         [](InstallTree& t, const std::string& at) {
             EXPECT_THROW(t.move(at + "/f.txt", "taken.txt"), InTheWayError);
         }},
        {"move in",
         [](InstallTree& t, const std::string& at) {
             EXPECT_THROW(t.move("keep.txt", at + "/sub/k.txt"), InTheWayError);
         }},
    };
    for (const std::string at : {"d", "d/a"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " below " + at);
            Planted planted;
            planted.base.write("d/a/b/f.txt", "deep in the chain");
            planted.base.write("keep.txt", "stays");
            InstallTree tree(planted.base.path());
            ASSERT_EQ(tree.stat("d/a/b/f.txt").kind, Kind::file);
            fs::remove_all(planted.base / at);
            planted.link(planted.outside / "data", at);

            c.op(tree, at);
            EXPECT_TRUE(planted.outside_unchanged());
            EXPECT_EQ(planted.base.read("keep.txt"), "stays");
        }
    }
}

// A kept folder renamed by someone else is still the real folder it was: a
// call through it acts there, never where the link planted in its place leads.
TEST(InstallTreeLinks, ACachedFolderRenamedBySomeoneElseStaysTheRealFolder) {
    Planted planted;
    planted.base.write("d/f.txt", "in the folder");
    planted.base.write("d/g.txt", "also in the folder");
    InstallTree tree(planted.base.path());
    ASSERT_EQ(tree.stat("d/f.txt").kind, Kind::file);
    fs::rename(planted.base / "d", planted.base / "d.old");
    planted.link(planted.outside / "data", "d");

    tree.remove_file("d/f.txt");
    EXPECT_FALSE(planted.base.exists("d.old/f.txt"));
    EXPECT_EQ(read_all(*tree.open_read("d/g.txt"), 1 << 20), "also in the folder");
    EXPECT_TRUE(planted.outside_unchanged());
    // A name the old folder does not have is looked up again from the base.
    EXPECT_EQ(tree.stat("d/missing.txt").blocked_at, "d");
    EXPECT_EQ(tree.stat("d/sub/g.txt").blocked_at, "d");
}

// Folders kept open from one call to the next are matched by whole
// components: "a/b" is no parent of "a/bc".
TEST(InstallTreeFolders, AWalkInFolderOrderFindsEachFileInItsOwnFolder) {
    const test::TempDir base;
    const char* const files[] = {"a/b/f", "a/bc/f",  "a/f",     "a/b/c/f", "ab/f",
                                 "a/b/f", "a/bxd/f", "a/b/d/f", "f"};
    for (const char* name : files) base.write(name, std::string("content of ") + name);
    base.write("a/b/only_here", "x");
    InstallTree tree(base.path());
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const InstallTree::Entry entry = tree.stat(name);
        EXPECT_EQ(entry.kind, Kind::file);
        EXPECT_EQ(entry.size, std::string("content of ").size() + std::string(name).size());
        EXPECT_EQ(read_all(*tree.open_read(name), 1 << 20), std::string("content of ") + name);
        const std::string dir = std::string(name).substr(0, std::string(name).rfind('/') + 1);
        const Kind only = tree.stat(dir + "only_here").kind;
        EXPECT_EQ(only, dir == "a/b/" ? Kind::file : Kind::absent);
    }
}

TEST(InstallTreeLinks, PlainFailuresCarryTheSystemCode) {
    test::TempDir dir;
    dir.write("a/f", "f");
    dir.write("a/g", "g");
    InstallTree tree(dir.path());
    struct Case {
        const char* what;
        std::function<void()> op;
        int code;
    } cases[] = {
        {"delete a folder", [&] { tree.remove_file("a"); }, EISDIR},
        {"read a folder", [&] { tree.open_read("a"); }, EISDIR},
        {"remove a full folder", [&] { tree.remove_dir("a"); }, ENOTEMPTY},
        {"remove a file as a folder", [&] { tree.remove_dir("a/f"); }, ENOTDIR},
        {"move onto a file", [&] { tree.move("a/f", "a/g"); }, EEXIST},
        {"create below a missing folder", [&] { tree.make_dir("b/c"); }, ENOENT},
    };
    for (const Case& c : cases) {
        int code = 0;
        try {
            c.op();
        } catch (const OSError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code) << c.what;
    }
    EXPECT_EQ(dir.read("a/f"), "f");
    EXPECT_EQ(dir.read("a/g"), "g");
}

TEST(InstallTreeLinks, AFifoIsNotReadAndDoesNotHang) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const InstallTree tree(dir.path());
    EXPECT_EQ(tree.stat("pipe").kind, Kind::other);
    int code = 0;
    try {
        tree.open_read("pipe");
    } catch (const FileOpenError& e) {
        code = e.code();
    }
    EXPECT_EQ(code, EINVAL);
}

// The move used where renameat2 has no RENAME_NOREPLACE keeps the contract.
TEST(InstallTreeLinks, MoveWithoutNoReplaceRenameKeepsLinksAndRefusesTargets) {
    const Planted planted;
    planted.base.write("taken", "already there");
    planted.base.write("folder/x", "x");
    planted.base.write("folder2/y", "y");
    UniqueFd base(::open(planted.base.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(base);
    struct Case {
        const char* from;
        const char* to;
        int result;
    } cases[] = {
        {"real/ok.txt", "ok.txt", 0}, {"data", "moved_link", 0},     {"folder", "moved_folder", 0},
        {"plain", "taken", EEXIST},   {"dangling", "taken", EEXIST}, {"folder2", "taken", EEXIST},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::move_at_by_link(base.get(), c.from, base.get(), c.to), c.result)
            << c.from;
    }
    EXPECT_EQ(planted.base.read("ok.txt"), "inside");
    EXPECT_EQ(planted.link_target("moved_link"), planted.outside / "data");
    EXPECT_EQ(planted.base.read("moved_folder/x"), "x");
    EXPECT_EQ(planted.base.read("taken"), "already there");
    EXPECT_EQ(planted.base.read("plain"), "a file where a folder is expected");
    EXPECT_EQ(planted.base.read("folder2/y"), "y");
    EXPECT_EQ(planted.link_target("dangling"), planted.outside / "nowhere");
    EXPECT_TRUE(planted.outside_unchanged());
}

}  // namespace
}  // namespace orn

namespace orn {
namespace {

// What stands at a name the updater writes is replaced, never written
// through: a link there, or a second name of a file elsewhere.
TEST(InstallTreeLinks, ANewFileReplacesALinkOrAHardLinkAtItsName) {
    const Planted planted;
    ASSERT_EQ(::link((planted.outside / "secret.txt").c_str(), (planted.base / "hard").c_str()), 0);
    InstallTree tree(planted.base.path());
    for (const char* name : {"file_link", "dangling", "hard", "real/ok.txt"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<FileWriter> file = tree.create_file(name);
        file->write("new", 3);
        EXPECT_TRUE(file->close());
        EXPECT_EQ(tree.stat(name).kind, Kind::file);
        EXPECT_EQ(planted.base.read(name), "new");
    }
    EXPECT_TRUE(planted.outside_unchanged());
    EXPECT_FALSE(planted.outside.exists("nowhere"));

    // An unclosed writer takes its file with it, and only its own file.
    {
        std::unique_ptr<FileWriter> file = tree.create_file("real/partial");
        file->write("part", 4);
    }
    EXPECT_EQ(tree.stat("real/partial").kind, Kind::absent);
    // A folder at the name is refused, and stays.
    try {
        tree.create_file("real");
        ADD_FAILURE() << "a folder was replaced";
    } catch (const FileOpenError& e) {
        EXPECT_EQ(e.code(), EISDIR) << e.what();
    }
    EXPECT_EQ(planted.base.read("real/ok.txt"), "new");
}

// link_or_copy stages the file it opened and found as expected: a file
// swapped in at the name since, a link there, or another size or time is
// refused and nothing is made.
TEST(InstallTreeLinks, ALinkedCopyIsTheFileCheckedOrNothing) {
    const Planted planted;
    planted.base.write("inst/a.dat", "installed content");
    InstallTree tree(planted.base.path());
    const InstallTree::Entry seen = tree.stat("inst/a.dat");

    ASSERT_TRUE(tree.link_or_copy("inst/a.dat", "real/staged", seen.size, seen.filetime));
    EXPECT_EQ(planted.base.read("real/staged"), "installed content");
    struct stat a, b;
    ASSERT_EQ(::stat((planted.base / "inst/a.dat").c_str(), &a), 0);
    ASSERT_EQ(::stat((planted.base / "real/staged").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "a hard link where the file system has them";

    const struct {
        const char* what;
        std::function<void()> change;
    } refused[] = {
        {"swapped for another file of the same size",
         [&] {
             planted.base.write("inst/swap", "INSTALLED CONTENT");
             // Written within the same clock tick, it could carry the same time.
             const fs::path swap = planted.base / "inst/swap";
             fs::last_write_time(swap, fs::last_write_time(swap) + std::chrono::seconds(5));
             fs::rename(swap, planted.base / "inst/a.dat");
         }},
        {"a link to a file outside",
         [&] { planted.link(planted.outside / "secret.txt", "inst/a.dat"); }},
        {"missing", [] {}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        fs::remove(planted.base / "inst/a.dat");
        fs::remove(planted.base / "real/other");
        r.change();
        EXPECT_FALSE(tree.link_or_copy("inst/a.dat", "real/other", seen.size, seen.filetime));
        EXPECT_EQ(tree.stat("real/other").kind, Kind::absent);
    }
    EXPECT_TRUE(planted.outside_unchanged());
}

// The execute bit goes on the file opened through the tree, and only on a
// program.
TEST(InstallTreeLinks, ProgramsGetTheExecuteBitThroughTheTree) {
    const Planted planted;
    planted.base.write("bin/run.sh", "#!/bin/sh\n");
    planted.base.write("bin/data.txt", "text");
    ::chmod((planted.outside / "secret.txt").c_str(), 0644);
    InstallTree tree(planted.base.path());
    EXPECT_TRUE(tree.make_executable_if_program("bin/run.sh"));
    EXPECT_FALSE(tree.make_executable_if_program("bin/data.txt"));
    struct stat st;
    ASSERT_EQ(::stat((planted.base / "bin/run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    ASSERT_EQ(::stat((planted.base / "bin/data.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
    ASSERT_EQ(::stat((planted.outside / "secret.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
}

}  // namespace
}  // namespace orn
