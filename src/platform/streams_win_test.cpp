// File streams on Windows: the Win32 codes of open failures, share modes
// between readers and writers, and devices or pipes refused at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform_setup.h"
#include "platform/streams.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::TempDir;

TEST(FileStreamsWin, OpenFailuresCarryPathCodeAndSystemText) {
    TempDir dir;
    dir.write("sub/file.txt", "x");
    dir.write("read.txt", "being read");
    dir.write("written.txt", "being written");
    FileReader reading(dir / "read.txt");
    FileWriter writing(dir / "written.txt", FileWriter::append);
    struct Case {
        const char* what;
        const char* rel;
        bool writer;
        unsigned mode;
        int code;
    } cases[] = {
        {"reader, missing file", "missing.txt", false, 0, ERROR_FILE_NOT_FOUND},
        {"reader, missing folder", "nodir/x.txt", false, 0, ERROR_PATH_NOT_FOUND},
        {"reader, directory", "sub", false, 0, ERROR_ACCESS_DENIED},
        {"writer, directory", "sub", true, FileWriter::create, ERROR_ACCESS_DENIED},
        {"writer, missing parent", "nodir/out.txt", true, FileWriter::create, ERROR_PATH_NOT_FOUND},
        {"appender, directory", "sub", true, FileWriter::append, ERROR_ACCESS_DENIED},
        {"appender, missing parent", "nodir/out.txt", true, FileWriter::append,
         ERROR_PATH_NOT_FOUND},
        // Readers share reading only: nobody writes a file that is being read...
        {"writer, file being read", "read.txt", true, FileWriter::create, ERROR_SHARING_VIOLATION},
        // ...and a writer shares reading only with those who let it write.
        {"reader, file being written", "written.txt", false, 0, ERROR_SHARING_VIOLATION},
        {"appender, file being written", "written.txt", true, FileWriter::append,
         ERROR_SHARING_VIOLATION},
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
            EXPECT_EQ(std::string(e.what()), path_utf8(path) + ": (" + std::to_string(c.code) +
                                                 ") " + os_error_text(c.code));
        }
    }
    // A failed writer never discards a file it did not open.
    EXPECT_EQ(dir.read("sub/file.txt"), "x");
    EXPECT_EQ(dir.read("read.txt"), "being read");
    // Two readers share a file.
    FileReader second(dir / "read.txt");
    char buffer[16];
    EXPECT_EQ(second.read(buffer, sizeof buffer), 10u);
    EXPECT_TRUE(writing.close());
    EXPECT_EQ(dir.read("written.txt"), "being written");
}

// A device or a pipe could stream for ever or wait for its other end: only a
// file on a disk is read, and the rest fails at once. A regression would
// wait, so each read runs apart.
TEST(ReadFilePrefixWin, RefusesDevicesAndPipesAtOnce) {
    TempDir dir;
    dir.write("sub/file.txt", "text");
    const PathString pipe_name =
        L"\\\\.\\pipe\\zyt-test-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE pipe = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << ::GetLastError();
    const std::string refused =
        ": (" + std::to_string(ERROR_INVALID_PARAMETER) + ") Not a regular file";
    struct Case {
        PathString path;
        std::string result;  // the text read, or the error message
    } cases[] = {
        {L"NUL", "NUL" + refused},
        {L"\\\\.\\NUL", "\\\\.\\NUL" + refused},
        {pipe_name, path_utf8(pipe_name) + refused},
        {dir / "sub", FileOpenError(dir / "sub", ERROR_ACCESS_DENIED).what()},
        {dir / "sub/file.txt", "text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(path_utf8(c.path));
        auto attempt = std::async(std::launch::async, [&c] {
            try {
                return read_file_prefix(c.path, 100);
            } catch (const FileOpenError& e) {
                return std::string(e.what());
            }
        });
        if (attempt.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waited";
            ::CloseHandle(pipe);  // ends a read that waits on the pipe
            pipe = INVALID_HANDLE_VALUE;
        }
        EXPECT_EQ(attempt.get(), c.result);
    }
    if (pipe != INVALID_HANDLE_VALUE) ::CloseHandle(pipe);
}

}  // namespace
}  // namespace orn
