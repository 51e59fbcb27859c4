/*
 * Checks file writing, file reading and bounded reads against real files in a temporary folder,
 * with a fresh folder for each test that needs one. The writer tests use an inner scope where the
 * destructor must run before the result is examined. The read_all tests need no file: a fake
 * reader records each request, so the chunk sizes can be compared as well as the data.
 */
#include "platform/streams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

using test::TempDir;

using orn::test::noise;

// ---- FileWriter: keep-or-discard and append -------------------------------

TEST(FileWriter, DestroyedWithoutCloseLeavesNoFile) {
    TempDir dir;
    {
        FileWriter w(dir / "out.bin", FileWriter::create);
        w.write("partial", 7);
        // The file is already visible under its final name while it is being written; only leaving
        // the scope removes it.
        EXPECT_TRUE(dir.exists("out.bin"));
    }
    EXPECT_FALSE(dir.exists("out.bin"));
}

TEST(FileWriter, CloseKeepsFileAndLaterWritesAreIgnored) {
    TempDir dir;
    FileWriter w(dir / "out.bin", FileWriter::create);
    w.write("abc", 3);
    EXPECT_TRUE(w.close());
    // Must neither throw nor count: size() stays at 3 and the second close() returns false.
    w.write("def", 3);
    EXPECT_FALSE(w.close());
    EXPECT_EQ(w.size(), 3u);
    EXPECT_EQ(dir.read("out.bin"), "abc");
}

TEST(FileWriter, CreateTruncatesExistingFile) {
    TempDir dir;
    dir.write("out.bin", "old content");
    FileWriter w(dir / "out.bin", FileWriter::create);
    // Zero before the first write shows that opening drops the old content.
    EXPECT_EQ(w.size(), 0u);
    w.write("new", 3);
    w.close();
    EXPECT_EQ(dir.read("out.bin"), "new");
}

TEST(FileWriter, AppendStartsAtExistingLength) {
    TempDir dir;
    dir.write("log.txt", "hello");
    FileWriter w(dir / "log.txt", FileWriter::append);
    // In append mode size() includes what was there before: 5 old bytes, then 5 + 6 = 11 after the
    // write.
    EXPECT_EQ(w.size(), 5u);
    w.write(" world", 6);
    EXPECT_EQ(w.size(), 11u);
    w.close();
    EXPECT_EQ(dir.read("log.txt"), "hello world");
}

TEST(FileWriter, AppendDiscardKeepsWhatWasThereBefore) {
    TempDir dir;
    dir.write("log.txt", "earlier runs\n");
    {
        FileWriter w(dir / "log.txt", FileWriter::append);
        w.write("unfinished", 10);
    }
    EXPECT_EQ(dir.read("log.txt"), "earlier runs\n");
    {
        // Append creates the missing file here, so discarding removes it whole instead of cutting
        // it back to length 0.
        FileWriter w(dir / "new.txt", FileWriter::append);
        EXPECT_EQ(w.size(), 0u);
        w.write("unfinished", 10);
    }
    EXPECT_FALSE(dir.exists("new.txt"));
}

TEST(FileWriter, LargeWriteArrivesWhole) {
    TempDir dir;
    // 3 MiB of noise, so a lost or misplaced block would show in the comparison.
    const std::string data = noise(3 << 20, 7);
    FileWriter w(dir / "big.bin", FileWriter::create);
    w.write(data.data(), data.size());
    ASSERT_TRUE(w.close());
    EXPECT_EQ(dir.read("big.bin"), data);
}

// ---- Opening failures ---------------------------------------------------------

// ---- FileReader, read_all, read_file_prefix -------------------------------------

TEST(FileReader, FillsEachRequestUntilTheEnd) {
    TempDir dir;
    const std::string data = noise(1000, 3);
    dir.write("in.bin", data);
    FileReader r(dir / "in.bin");
    std::string got(400, '\0');
    EXPECT_EQ(r.read(got.data(), 400), 400u);
    EXPECT_EQ(got, data.substr(0, 400));
    EXPECT_EQ(r.read(got.data(), 400), 400u);
    // Two reads of 400 leave 200 of the 1000 bytes. The short count comes first, and only the next
    // call returns 0.
    EXPECT_EQ(r.read(got.data(), 400), 200u);
    EXPECT_EQ(got.substr(0, 200), data.substr(800));
    EXPECT_EQ(r.read(got.data(), 400), 0u);
}

TEST(ReadFilePrefix, ReturnsAtMostTheLimit) {
    TempDir dir;
    const std::string data = noise(100000, 5);
    dir.write("big.bin", data);
    dir.write("small.txt", "short text");
    dir.write("empty.txt", "");
    EXPECT_EQ(read_file_prefix(dir / "big.bin", 65536), data.substr(0, 65536));
    // A limit equal to the file's length must lose nothing; the next one, beyond the end, must add
    // nothing.
    EXPECT_EQ(read_file_prefix(dir / "big.bin", 100000), data);
    EXPECT_EQ(read_file_prefix(dir / "big.bin", 1000000), data);
    EXPECT_EQ(read_file_prefix(dir / "big.bin", 10), data.substr(0, 10));
    EXPECT_EQ(read_file_prefix(dir / "small.txt", 65536), "short text");
    EXPECT_EQ(read_file_prefix(dir / "empty.txt", 65536), "");
    // A missing file throws, unlike the empty one above, which gives an empty string.
    EXPECT_THROW(read_file_prefix(dir / "none.txt", 65536), FileOpenError);
}

// Records the sizes asked for and serves `chunk` bytes at most per call.
class EndlessReader : public Reader {
  public:
    explicit EndlessReader(uint32_t chunk) : chunk_(chunk) {}
    uint32_t read(void* buffer, uint32_t n) override {
        asked.push_back(n);
        // Never 0 for a nonzero request and chunk, so read_all must stop by its limit or at a
        // short chunk.
        uint32_t k = n < chunk_ ? n : chunk_;
        std::memset(buffer, 'z', k);
        return k;
    }
    std::vector<uint32_t> asked;

  private:
    uint32_t chunk_;
};

TEST(ReadAll, AsksFor64KiBChunksAndStopsAtTheLimit) {
    // The chunk exceeds every request, so each is filled and only the limit ends the loop: 150000
    // - 2 * 65536 = 18928 for the last one.
    EndlessReader r(1u << 30);
    EXPECT_EQ(read_all(r, 150000).size(), 150000u);
    EXPECT_EQ(r.asked, (std::vector<uint32_t>{65536, 65536, 18928}));
}

TEST(ReadAll, ShortChunkEndsTheData) {
    // Serves 1000 of the 65536 bytes asked for. A second request would be served too, so the count
    // of one proves that the short chunk ended the loop.
    EndlessReader r(1000);
    EXPECT_EQ(read_all(r, 65536).size(), 1000u);
    EXPECT_EQ(r.asked.size(), 1u);
}

}  // namespace
}  // namespace orn
