/*
 * Checks UnzipFile and UnzipReader against real archives that ZipWriter makes in a temporary
 * folder. Before a fixture test's body runs, a fresh db.zip is written with two deflated members
 * and a stored one; the tests then read it, misuse it or derive broken archives from its bytes.
 * Failures are compared by exception type, code or full message, and several tests read once more
 * afterwards to show that the archive is still usable.
 */
#include "platform/unzip.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/zip_writer.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::TempDir;

struct Member {
    std::string name;
    std::string content;
    bool stored = false;  // no compression, so the bytes are findable in the file
};

void make_zip(const PathString& path, const std::vector<Member>& members) {
    ZipWriter zip(path);
    for (const auto& m : members)
        zip.add(m.name, m.content,
                m.stored ? ZipWriter::Method::Stored : ZipWriter::Method::Deflated);
    zip.finish();
}

// The fixed seed gives the same text on each run. At 300000 bytes or slightly more it is well
// above the 65536-byte limit used below, so a limited read really stops inside the member.
std::string big_text() {
    std::mt19937 rng(11);
    std::string s;
    while (s.size() < 300000) s += "\"file_" + std::to_string(rng() % 5000) + "\": 1,\n";
    return s;
}

class UnzipTest : public testing::Test {
  protected:
    void SetUp() override {
        make_zip(dir_ / "db.zip", {{"metadata.json", R"({"version":"1.2.3.4"})"},
                                   {"modules/core/common.json", big_},
                                   {"stored.txt", "plain stored bytes", true}});
    }
    // The reader lives only for this call, which frees the archive for the next one. The limit of
    // 1 GiB is far above the size of the members here.
    std::string read_member(UnzipFile& zip, const std::string& name) {
        UnzipReader reader(zip, name);
        return read_all(reader, 1 << 30);
    }

    TempDir dir_;
    const std::string big_ = big_text();
};

TEST_F(UnzipTest, ReadsMembersOneAfterAnother) {
    UnzipFile zip;
    zip.open(dir_ / "db.zip");
    EXPECT_EQ(read_member(zip, "metadata.json"), R"({"version":"1.2.3.4"})");
    EXPECT_EQ(read_member(zip, "modules/core/common.json"), big_);
    EXPECT_EQ(read_member(zip, "stored.txt"), "plain stored bytes");
    // Stops after 65536 bytes with most of the member unread, so the reader's destructor has to
    // close it. Being declared after zip, the reader is destroyed first.
    UnzipReader limited(zip, "modules/core/common.json");
    EXPECT_EQ(read_all(limited, 65536), big_.substr(0, 65536));
}

TEST_F(UnzipTest, MissingMemberIsAnOpenError) {
    UnzipFile zip;
    zip.open(dir_ / "db.zip");
    // Caught as FileReadError and then narrowed: a FileOpenError is a FileReadError too, so
    // callers that catch the base see missing members as well.
    try {
        UnzipReader reader(zip, "modules/none/common.json");
        FAIL() << "no exception";
    } catch (const FileReadError& e) {
        EXPECT_NE(dynamic_cast<const FileOpenError*>(&e), nullptr);
        EXPECT_EQ(e.code(), -1);
        EXPECT_STREQ(e.what(), "modules/none/common.json: (-1) File not found");
    }
    // The failed attempt leaves the archive free for the next reader.
    EXPECT_EQ(read_member(zip, "stored.txt"), "plain stored bytes");
}

TEST_F(UnzipTest, OneReaderAtATime) {
    UnzipFile zip;
    zip.open(dir_ / "db.zip");
    {
        UnzipReader first(zip, "metadata.json");
        try {
            UnzipReader second(zip, "stored.txt");
            FAIL() << "no exception";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "only one UnzipReader can use UnzipFile at a time");
        }
        // close() checks busy_ before it touches the handle, so the refusal leaves the first
        // reader's member open.
        EXPECT_THROW(zip.close(), std::logic_error);
        // The first reader is unaffected by the refused second one.
        EXPECT_EQ(read_all(first, 65536), R"({"version":"1.2.3.4"})");
    }
    EXPECT_EQ(read_member(zip, "stored.txt"), "plain stored bytes");
}

TEST_F(UnzipTest, UsageErrorsAreLogicErrors) {
    UnzipFile zip;
    try {
        UnzipReader reader(zip, "metadata.json");
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "UnzipFile should be opened prior to using UnzipReader");
    }
    zip.open(dir_ / "db.zip");
    try {
        zip.open(dir_ / "db.zip");
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "UnzipFile is already openeded");
    }
    // After close() the same object can open an archive again.
    zip.close();
    EXPECT_FALSE(zip.is_open());
    zip.open(dir_ / "db.zip");
    EXPECT_EQ(read_member(zip, "metadata.json"), R"({"version":"1.2.3.4"})");
}

TEST_F(UnzipTest, UnopenableArchivesAreOpenErrors) {
    const std::string zip_bytes = dir_.read("db.zip");
    dir_.write("garbage.zip", std::string(5000, 'G'));
    // The directory of a zip stands at its end, so the first half has member data but no
    // directory.
    dir_.write("cut.zip", zip_bytes.substr(0, zip_bytes.size() / 2));
    dir_.write("empty.zip", "");
    struct Case {
        std::string rel;
        int code;
        std::string text;
    };
#if defined(ZYT_WINDOWS)
    const int missing = 2, folder = 5;  // file not found; access denied to a folder
#else
    const int missing = ENOENT, folder = EISDIR;
#endif
    const std::vector<Case> cases = {
        {"missing.zip", missing, os_error_text(missing)},
        {"", folder, os_error_text(folder)},
        {"garbage.zip", -103, "Bad ZIP file"},
        {"cut.zip", -103, "Bad ZIP file"},
        {"empty.zip", -103, "Bad ZIP file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        // An empty rel stands for the temporary folder itself, the case of opening a directory.
        const PathString path = c.rel.empty() ? dir_.path() : dir_ / c.rel;
        UnzipFile zip;
        try {
            zip.open(path);
            FAIL() << "no exception";
        } catch (const FileOpenError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(std::string(e.what()),
                      path_utf8(path) + ": (" + std::to_string(c.code) + ") " + c.text);
        }
        EXPECT_FALSE(zip.is_open());
    }
}

TEST_F(UnzipTest, DamagedMemberDataIsAReadError) {
    std::string bytes = dir_.read("db.zip");
    const size_t at = bytes.find("plain stored bytes");
    ASSERT_NE(at, std::string::npos);
    // One letter changes and the length stays 18 bytes, so the stored member still reads in full
    // and only its CRC differs.
    bytes[at] = 'P';
    dir_.write("damaged.zip", bytes);
    UnzipFile zip;
    zip.open(dir_ / "damaged.zip");
    try {
        read_member(zip, "stored.txt");
        FAIL() << "no exception";
    } catch (const FileReadError& e) {
        // Not an open error: the member opened normally, and the damage showed only in read().
        EXPECT_EQ(dynamic_cast<const FileOpenError*>(&e), nullptr);
        EXPECT_EQ(e.code(), -105);
        EXPECT_STREQ(e.what(), "stored.txt: (-105) CRC error");
    }
    // The reader was destroyed while the exception left read_member, so the archive is free again.
    EXPECT_EQ(read_member(zip, "metadata.json"), R"({"version":"1.2.3.4"})");
}

// The codes are written as plain numbers, so a text tied to the wrong minizip constant shows up.
// -1 and -3 have no case of their own and get the default text.
TEST(UnzipErrorText, KnownAndUnknownCodes) {
    const std::vector<std::pair<int, const char*>> table = {{0, "OK"},
                                                            {-100, "End of list file"},
                                                            {-102, "Invalid parameter"},
                                                            {-103, "Bad ZIP file"},
                                                            {-104, "Internal error"},
                                                            {-105, "CRC error"},
                                                            {-1, "unzip error"},
                                                            {-3, "unzip error"}};
    for (const auto& [code, text] : table) EXPECT_EQ(unzip_error_text(code), text) << code;
}

}  // namespace
}  // namespace orn
