/*
 * Checks ZipWriter by reading its archives back through UnzipFile and by looking at the raw bytes
 * of the files. Archives are finished before they are read, because a reader finds members through
 * the central directory. The remaining checks cover the error for a path that cannot be created
 * and the calls refused after finish.
 */
#include "platform/zip_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/streams.h"
#include "platform/unzip.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::TempDir;

std::string read_member(UnzipFile& zip, const std::string& name) {
    UnzipReader reader(zip, name);
    return read_all(reader, 1u << 26);
}

std::string file_bytes(const PathString& path) {
    FileReader reader(path);
    return read_all(reader, 1u << 26);
}

using test::noise;

TEST(ZipWriter, MembersReadBackWithTheUnzipReader) {
    TempDir tmp;
    const PathString path = tmp / "a.zip";
    const std::string text(100000, 'z');
    const std::string binary = noise(70000, 7);
    // Both methods appear with empty and with non-empty content. The umlaut name is split after
    // \xbc because the hex escape would otherwise take in the b and e that follow.
    struct Member {
        std::string name;
        std::string content;
        ZipWriter::Method method;
    } const members[] = {
        {"metadata.json", R"({"version": "1.0"})", ZipWriter::Method::Deflated},
        {"modules/core/common.json", text, ZipWriter::Method::Deflated},
        {"raw/stored.bin", binary, ZipWriter::Method::Stored},
        {"empty", "", ZipWriter::Method::Deflated},
        {"empty_stored", "", ZipWriter::Method::Stored},
        {"\xc3\xbc"
         "ber/x",
         "umlaut", ZipWriter::Method::Stored},
    };
    {
        ZipWriter zip(path);
        for (const Member& m : members) zip.add(m.name, m.content, m.method);
        zip.finish();
    }
    UnzipFile zip;
    zip.open(path);
    for (const Member& m : members) EXPECT_EQ(read_member(zip, m.name), m.content) << m.name;

    // Stored bytes appear verbatim in the file; deflated repetitive text
    // shrinks far below its size.
    const std::string bytes = file_bytes(path);
    // Finding all 70000 bytes in one unbroken run shows that the stored member was neither
    // compressed nor split up.
    EXPECT_NE(bytes.find(binary), std::string::npos);
    // The bound is 70000 + 10000 = 80000 bytes, which leaves 10000 for the deflated text, the
    // headers and the central directory. With the text stored, the file would exceed 170000.
    EXPECT_LT(bytes.size(), binary.size() + text.size() / 10);
}

TEST(ZipWriter, SameInputGivesTheSameBytes) {
    TempDir tmp;
    // Only the file name differs between two calls, so equal results show that the path does not
    // reach the bytes. The file is read while the writer still exists, which works because finish
    // has already closed it.
    auto write = [&](const char* file) {
        const PathString path = tmp / file;
        ZipWriter zip(path);
        zip.add("a.json", "[1, 2, 3]");
        zip.add("b.bin", noise(5000, 7), ZipWriter::Method::Stored);
        zip.finish();
        return file_bytes(path);
    };
    const std::string first = write("one.zip");
    EXPECT_EQ(write("two.zip"), first);
}

#if defined(ZYT_POSIX)
// Only POSIX names are bytes; Windows names are UTF-16 throughout.
TEST(ZipWriter, OpensAFolderWhoseNameIsNotUtf8) {
    TempDir tmp;
    // A byte that is no UTF-8: a conversion would turn the path into
    // "#utf8_error" and create the archive elsewhere, or fail.
    const PathString dir = tmp / "caf\xe9";
    std::filesystem::create_directory(dir);
    const PathString path = join_path(dir, PathString("list.zip"));
    {
        ZipWriter zip(path);
        zip.add("a.txt", "hello");
        zip.finish();
    }
    // This asks the file system directly: a writer and a reader that changed the path in the same
    // way would still pass the read below.
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_FALSE(std::filesystem::exists(tmp / "#utf8_error"));
    UnzipFile zip;
    zip.open(path);
    EXPECT_EQ(read_member(zip, "a.txt"), "hello");
}
#endif

TEST(ZipWriter, FailuresNameThePathAndTheErrno) {
    TempDir tmp;
#if defined(ZYT_WINDOWS)
    const PathString path = tmp / "none/dir/x.zip";
    const int missing_folder = 3;  // ERROR_PATH_NOT_FOUND
    const std::string shown = "none\\dir\\x.zip";
#else
    const PathString path = tmp / "no\xff/dir/x.zip";
    const int missing_folder = ENOENT;
    // The path holds the single byte 0xff, while the message must show it as the four characters
    // \xff.
    const std::string shown = "no\\xff/dir/x.zip";
#endif
    try {
        ZipWriter zip(path);
        FAIL() << "an archive in a missing folder was created";
    } catch (const FileOpenError& e) {
        EXPECT_EQ(e.code(), missing_folder);
        // Only the end of the path is compared, since the temporary folder in front of it varies.
        EXPECT_NE(std::string(e.what()).find(shown), std::string::npos) << e.what();
    }

    // An archive without members also finishes without an error.
    ZipWriter zip(tmp / "done.zip");
    zip.finish();
    EXPECT_THROW(zip.add("late", "x"), std::logic_error);
    EXPECT_THROW(zip.finish(), std::logic_error);
}

}  // namespace
}  // namespace orn
