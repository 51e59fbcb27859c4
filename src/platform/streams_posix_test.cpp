#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/file_writer_faults.h"
#include "platform/streams.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::TempDir;

// Closes the descriptor as the OS would, then reports lost write-back.
int close_losing_data(intptr_t handle) {
    ::close(int(handle));
    return EIO;
}

class FailingClose {
  public:
    FailingClose() { detail::set_file_close_call(close_losing_data); }
    ~FailingClose() { detail::set_file_close_call(nullptr); }
};

// POSIX lets a file be renamed while it is open for writing; Windows does
// not (file_system_win_test.cpp shows it refused).
TEST(FileWriter, DiscardLeavesAFileThatTookTheNameAlone) {
    TempDir dir;
    {
        FileWriter w(dir / "out.bin", FileWriter::create);
        w.write("mine", 4);
        std::filesystem::rename(dir / "out.bin", dir / "moved.bin");
        dir.write("out.bin", "someone else's");
    }
    EXPECT_EQ(dir.read("out.bin"), "someone else's");
}

// A file that others' folders may hold (the log): a link or a special file
// at the name is refused, and nothing reaches what it leads to.
TEST(FileWriter, NoLinkRefusesALinkOrASpecialFileAtTheName) {
    TempDir dir;
    dir.write("outside.txt", "not the log");
    std::filesystem::create_symlink(dir / "outside.txt", dir / "link.txt");
    std::filesystem::create_symlink(dir / "nowhere.txt", dir / "dangling.txt");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        unsigned mode;
    } cases[] = {
        {"link.txt", FileWriter::append}, {"dangling.txt", FileWriter::append},
        {"fifo", FileWriter::append},     {"link.txt", FileWriter::create},
        {"fifo", FileWriter::create},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            FileWriter w(dir / c.name, c.mode | FileWriter::no_link);
            ADD_FAILURE() << "opened";
        } catch (const FileOpenError& e) {
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(dir.read("outside.txt"), "not the log");
    EXPECT_FALSE(dir.exists("nowhere.txt"));

    // A regular file is appended to as always.
    dir.write("log.txt", "one\n");
    FileWriter w(dir / "log.txt", FileWriter::append | FileWriter::no_link);
    w.write("two\n", 4);
    ASSERT_TRUE(w.close());
    EXPECT_EQ(dir.read("log.txt"), "one\ntwo\n");
}

TEST(FileWriter, CloseTellsTheTimeTheFileKeeps) {
    TempDir dir;
    FileWriter w(dir / "out.bin", FileWriter::create);
    w.write("data", 4);
    EXPECT_EQ(w.filetime(), 0u);
    ASSERT_TRUE(w.close());
    uint64_t size = 0, time = 0;
    ASSERT_TRUE(get_file_info(dir / "out.bin", &size, &time));
    EXPECT_NE(time, 0u);
    EXPECT_EQ(w.filetime(), time);
}

TEST(FileWriter, FailedCloseDiscardsTheFileLikeTheDestructor) {
    struct Case {
        const char* name;
        const char* before;  // null: no file there yet
        unsigned mode;
    } cases[] = {
        {"new file", nullptr, FileWriter::create},
        {"replaced file", "old content", FileWriter::create},
        {"appended file", "kept ", FileWriter::append},
        {"file created by appending", nullptr, FileWriter::append},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.before) dir.write("out", c.before);
        FileWriter w(dir / "out", c.mode);
        w.write("new bytes", 9);
        {
            FailingClose failing;
            try {
                w.close();
                ADD_FAILURE() << "close reported success";
            } catch (const FileWriteError& e) {
                EXPECT_EQ(e.code(), EIO);
                EXPECT_STREQ(e.what(), FileWriteError(dir / "out", EIO).what());
            }
        }
        if (c.before && c.mode == FileWriter::append) {
            EXPECT_EQ(dir.read("out"), c.before);
        } else {
            EXPECT_FALSE(dir.exists("out"));
        }
        EXPECT_FALSE(w.close()) << "closed once, even though it failed";
    }
}

// The file-size limit makes the kernel accept only part of a write and then
// refuse the rest, as a full disk does.
TEST(FileWriterDeathTest, RefusedWriteThrowsWithTheSystemCode) {
    TempDir dir;
    const PathString path = dir / "limited.bin";
    auto attempt = [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string data(10000, 'x');
        FileWriter w(path, FileWriter::create);
        try {
            w.write(data.data(), data.size());
        } catch (const FileWriteError& e) {
            const std::string expected = path + ": (" + std::to_string(EFBIG) + ") ";
            std::_Exit(e.code() == EFBIG && w.size() == 4096 &&
                               std::string(e.what()).rfind(expected, 0) == 0
                           ? 0
                           : 1);
        }
        std::_Exit(2);
    };
    EXPECT_EXIT(attempt(), testing::ExitedWithCode(0), "");
}

struct OpenFailure {
    const char* what;
    std::string rel;
    bool writer;
    unsigned mode;
    int code;
};

TEST(FileStreams, OpenFailuresCarryPathCodeAndSystemText) {
    TempDir dir;
    dir.write("sub/file.txt", "x");
    ASSERT_EQ(0, ::symlink((dir / "nowhere/target").c_str(), (dir / "dangling").c_str()));
    const std::vector<OpenFailure> cases = {
        {"reader, missing file", "missing.txt", false, 0, ENOENT},
        {"reader, directory", "sub", false, 0, EISDIR},
        {"writer, directory", "sub", true, FileWriter::create, EISDIR},
        {"writer, missing parent", "nodir/out.txt", true, FileWriter::create, ENOENT},
        {"appender, directory", "sub", true, FileWriter::append, EISDIR},
        {"appender, missing parent", "nodir/out.txt", true, FileWriter::append, ENOENT},
        {"appender, link to nowhere", "dangling", true, FileWriter::append, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PathString path = dir / c.rel;
        try {
            if (c.writer) {
                FileWriter w(path, c.mode);
            } else {
                FileReader r(path);
            }
            ADD_FAILURE() << "no exception";
        } catch (const FileReadError& e) {  // FileOpenError is a FileReadError
            EXPECT_NE(dynamic_cast<const FileOpenError*>(&e), nullptr);
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(std::string(e.what()),
                      path + ": (" + std::to_string(c.code) + ") " + os_error_text(c.code));
        }
    }
    EXPECT_TRUE(dir.exists("sub/file.txt"));
}

// Opening a FIFO for reading waits for a writer, and a device may stream for
// ever: only regular files are read, and the rest fails at once. A regression
// would wait on the FIFO, so each read runs apart and a passing writer
// releases it if it waits.
TEST(ReadFilePrefix, RefusesWhatIsNotARegularFileAtOnce) {
    TempDir dir;
    const PathString fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), (dir / "to-fifo").c_str()), 0);
    dir.write("sub/file.txt", "text");
    ASSERT_EQ(::symlink((dir / "sub/file.txt").c_str(), (dir / "to-file").c_str()), 0);
    const std::string refused = ": (" + std::to_string(EINVAL) + ") Not a regular file";
    struct Case {
        PathString path;
        std::string result;  // the text read, or the error message
    };
    const Case cases[] = {
        {fifo, fifo + refused},
        {dir / "to-fifo", dir / "to-fifo" + refused},
        {"/dev/zero", "/dev/zero" + refused},
        {dir / "sub", FileOpenError(dir / "sub", EISDIR).what()},
        {dir / "to-file", "text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto attempt = std::async(std::launch::async, [&c] {
            try {
                return read_file_prefix(c.path, 100);
            } catch (const FileOpenError& e) {
                return std::string(e.what());
            }
        });
        if (attempt.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waited";
            UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        }
        EXPECT_EQ(attempt.get(), c.result);
    }
}

}  // namespace
}  // namespace orn
