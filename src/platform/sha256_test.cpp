/*
 * Checks the hash against known digests, the system tool and its own second implementation. The
 * parameterised cases run once per compression path, chosen by the process-wide flag in SetUp(),
 * and feed data through Sha256Writer in varied chunk sizes, because the digest must not depend on
 * how the input is cut. The remaining tests cover what Sha256Writer passes on and counts, and
 * compare both paths length by length.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/streams.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

// Runs every case once on the SHA extensions (where present) and once on the
// portable code.
class Sha256Paths : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // The parameter is true for portable code, so only the CPU case can be skipped.
        if (!GetParam() && !detail::sha256_cpu_has_sha()) {
            GTEST_SKIP() << "CPU has no SHA extensions";
        }
        sha256_force_portable(GetParam());
        // Confirms that the switch took effect; otherwise a case could pass while running the
        // other path.
        ASSERT_EQ(sha256_uses_cpu_extensions(), !GetParam());
    }
    // The flag outlives the test, so it is put back for whatever runs next in the process.
    void TearDown() override { sha256_force_portable(false); }
};

INSTANTIATE_TEST_SUITE_P(Both, Sha256Paths, testing::Values(false, true), [](const auto& info) {
    return info.param ? "Portable" : "CpuExtensions";
});

// chunk must not be 0, or the loop would never advance. The last piece may be shorter: 10 bytes in
// chunks of 7 go out as 7 and 3. Empty data makes no write at all.
std::string digest_of(const std::string& data, size_t chunk) {
    NullWriter sink;
    Sha256Writer w(sink);
    for (size_t at = 0; at < data.size(); at += chunk) {
        w.write(data.data() + at, std::min(chunk, data.size() - at));
    }
    return w.hex_digest();
}

TEST_P(Sha256Paths, KnownVectors) {
    struct Vector {
        std::string input;
        const char* digest;
    };
    const std::vector<Vector> vectors = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.input.substr(0, 20));
        EXPECT_EQ(digest_of(v.input, v.input.size() + 1), v.digest);
        // 7 does not divide 64, so in the longer inputs the tenth write straddles the first block
        // boundary, with one byte before it and six after.
        EXPECT_EQ(digest_of(v.input, 7), v.digest);
    }
}

#if defined(ZYT_POSIX)
// The system tool is a Linux one.
std::string sha256sum(const PathString& path) {
    std::string command = "sha256sum '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    char line[256] = {};
    const bool ok = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    // The tool prints the 64 hex digits first and the file name after them. The error texts can
    // never equal a digest, so a failed run fails the comparison.
    return ok ? std::string(line, 64) : "no output";
}

// Sizes around the block and padding boundaries, fed in awkward chunks.
TEST_P(Sha256Paths, MatchesTheSystemToolOnRandomData) {
    test::TempDir dir;
    std::mt19937 rng(42);
    // 55 is the longest message that pads into one block (55 + 9 = 64) and 56 needs two; 119 and
    // 120 are the same pair one block later.
    for (size_t size : {1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 1000, 65537, 1000003}) {
        std::string data(size, '\0');
        for (auto& c : data) c = char(rng());
        dir.write("data.bin", data);
        const std::string expected = sha256sum(dir / "data.bin");
        for (size_t chunk : {1, 3, 63, 64, 65, 4097, 262144}) {
            // Leaves out only 1000003 bytes in chunks of 1 and 3; 65537 is under the bound and
            // still runs with both.
            if (size > 70000 && chunk < 63) continue;  // keeps the run short
            SCOPED_TRACE(std::to_string(size) + " bytes in chunks of " + std::to_string(chunk));
            EXPECT_EQ(digest_of(data, chunk), expected);
        }
    }
}
#endif

// Records what arrives and where it came from.
class RecordingWriter : public Writer {
  public:
    void write(const void* data, uint64_t n) override {
        pointers.push_back(data);
        bytes.append(static_cast<const char*>(data), n);
    }
    std::vector<const void*> pointers;
    std::string bytes;
};

TEST(Sha256Writer, ForwardsTheCallersBufferAndCounts) {
    RecordingWriter next;
    Sha256Writer w(next);
    const std::string a = "first part, ", b = "second part";
    w.write(a.data(), a.size());
    w.write(b.data(), b.size());
    // An empty write is passed on as well, which is why three pointers are expected below.
    w.write(b.data(), 0);
    EXPECT_EQ(next.bytes, a + b);
    ASSERT_EQ(next.pointers.size(), 3u);
    EXPECT_EQ(next.pointers[0], a.data());
    EXPECT_EQ(next.pointers[1], b.data());
    EXPECT_EQ(w.total(), a.size() + b.size());
    const std::string digest = w.hex_digest();
    EXPECT_EQ(digest, digest_of(a + b, 100));
    // Asking twice must give the same text, which a second Sha256::finish() on the same object
    // would not, as the first one compresses padding into its state.
    EXPECT_EQ(w.hex_digest(), digest);
}

TEST(Sha256Writer, HashesBeforeForwardingSoAFailingSinkStillCounts) {
    class Failing : public Writer {
      public:
        void write(const void*, uint64_t) override { throw std::runtime_error("disk full"); }
    } failing;
    Sha256Writer w(failing);
    EXPECT_THROW(w.write("abc", 3), std::runtime_error);
    EXPECT_EQ(w.total(), 3u);
    EXPECT_EQ(w.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Every message length across the padding boundaries, both compressions side
// by side.
TEST(Sha256, BothPathsAgreeForEveryShortLength) {
    // Without the extensions both sides would run the portable code and the comparison would show
    // nothing.
    if (!detail::sha256_cpu_has_sha()) GTEST_SKIP() << "CPU has no SHA extensions";
    std::mt19937 rng(9);
    std::string data(300, '\0');
    for (auto& c : data) c = char(rng());
    // Up to 300 bytes, the padding grows from one block to two at 56, 120, 184 and 248.
    for (size_t n = 0; n <= data.size(); ++n) {
        Sha256 fast, slow;
        sha256_force_portable(false);
        fast.update(data.data(), n);
        const auto a = fast.finish();
        // Set before update() and kept until after finish(), since either can compress.
        sha256_force_portable(true);
        slow.update(data.data(), n);
        const auto b = slow.finish();
        // Restored before the assertion, because a failing ASSERT_EQ returns at once and would
        // leave the portable path forced.
        sha256_force_portable(false);
        ASSERT_EQ(Sha256::to_hex(a), Sha256::to_hex(b)) << n;
    }
}

}  // namespace
}  // namespace orn
