#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "platform/streams.h"

namespace orn {
namespace {

// Collects everything written and how it arrived.
class Sink : public Writer {
  public:
    void write(const void* data, uint64_t n) override {
        bytes.append(static_cast<const char*>(data), n);
        ++calls;
    }
    std::string bytes;
    int calls = 0;
};

// Text-like data: compressible, but not trivially.
std::string sample_text(size_t n, uint32_t seed) {
    static const char* words[] = {"module ", "update ", "zyt ", "archive ", "hash ", "\n"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) s += words[rng() % 6];
    s.resize(n);
    return s;
}

// One gzip member, with a file name and comment in its header.
std::string gzip(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    gz_header header{};
    header.name = reinterpret_cast<Bytef*>(const_cast<char*>("data.bin"));
    header.comment = reinterpret_cast<Bytef*>(const_cast<char*>("test member"));
    deflateSetHeader(&z, &header);
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string gunzip_in_chunks(const std::string& input, size_t chunk) {
    Sink sink;
    GunzipWriter w(sink);
    for (size_t at = 0; at < input.size(); at += chunk) {
        w.write(input.data() + at, std::min(chunk, input.size() - at));
    }
    return sink.bytes;
}

TEST(GunzipWriter, DecodesTheSameWhateverTheChunking) {
    const std::string original = sample_text(300000, 1);
    const std::string packed = gzip(original);
    ASSERT_LT(packed.size(), original.size() / 2);
    for (size_t chunk :
         {packed.size(), size_t(1), size_t(2), size_t(3), size_t(4093), size_t(65536)}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(gunzip_in_chunks(packed, chunk), original);
    }
}

TEST(GunzipWriter, OutputReachesNextIn64KiBPieces) {
    const std::string original = sample_text(1 << 20, 2);
    Sink sink;
    GunzipWriter w(sink);
    const std::string packed = gzip(original);
    w.write(packed.data(), packed.size());
    EXPECT_EQ(sink.bytes, original);
    EXPECT_GE(sink.calls, int(original.size() / 65536));
}

TEST(GunzipWriter, PlainDataPassesThroughUnchanged) {
    // Includes a first byte that looks like the start of the gzip magic.
    for (const std::string& plain : {std::string("hello, world"), std::string("\x1f\x8a rest"),
                                     std::string("\x8b\x1f"), std::string("ab")}) {
        for (size_t chunk = 1; chunk <= plain.size(); ++chunk) {
            SCOPED_TRACE(plain + " in chunks of " + std::to_string(chunk));
            EXPECT_EQ(gunzip_in_chunks(plain, chunk), plain);
        }
    }
}

TEST(GunzipWriter, FewerThanTwoBytesNeverReachNext) {
    for (const std::string& tiny : {std::string(""), std::string("a"), std::string("\x1f")}) {
        Sink sink;
        {
            GunzipWriter w(sink);
            w.write(tiny.data(), tiny.size());
            w.write("", 0);
        }
        EXPECT_EQ(sink.calls, 0) << tiny;
    }
}

TEST(GunzipWriter, FinishPassesOnWhatWasHeldAndNothingElse) {
    struct Case {
        const char* what;
        std::string input;
        std::string output;  // after finish()
    } const cases[] = {
        {"empty", "", ""},
        {"one byte", "a", "a"},
        {"one byte like the gzip magic", "\x1f", "\x1f"},
        {"two plain bytes", "ab", "ab"},
        {"plain text", "hello", "hello"},
        {"gzip of nothing", gzip(""), ""},
        {"gzip of one byte", gzip("x"), "x"},
        {"gzip of text", gzip("some text"), "some text"},
    };
    for (const Case& c : cases) {
        for (size_t chunk : {size_t(1), c.input.size() + 1}) {
            Sink sink;
            GunzipWriter w(sink);
            for (size_t at = 0; at < c.input.size(); at += chunk)
                w.write(c.input.data() + at, std::min(chunk, c.input.size() - at));
            w.finish();
            EXPECT_EQ(sink.bytes, c.output) << c.what;
            // A second finish changes nothing.
            w.finish();
            EXPECT_EQ(sink.bytes, c.output) << c.what;
        }
    }
}

TEST(GunzipWriter, DataAfterTheFirstMemberIsIgnored) {
    const std::string first = sample_text(5000, 3);
    const std::string packed = gzip(first);
    for (const std::string& tail : {gzip("second member"), std::string("trailing garbage")}) {
        for (size_t chunk : {size_t(1), packed.size() + tail.size()}) {
            EXPECT_EQ(gunzip_in_chunks(packed + tail, chunk), first);
        }
    }
}

TEST(GunzipWriter, CorruptStreamThrowsInflateError) {
    const std::string original = sample_text(20000, 4);
    const std::string packed = gzip(original);
    const size_t header_end = packed.find("test member") + 12;
    struct Case {
        const char* what;
        std::string data;
        const char* message;
    };
    std::string bad_block = packed;
    bad_block[header_end] = '\x07';  // final block of the reserved type
    std::string bad_crc = packed;
    bad_crc[packed.size() - 6] ^= 0x55;
    std::string bad_length = packed;
    bad_length[packed.size() - 2] ^= 0x01;
    const std::vector<Case> cases = {
        {"reserved block type", bad_block, "inflate: (-3) invalid block type"},
        {"checksum", bad_crc, "inflate: (-3) incorrect data check"},
        {"length", bad_length, "inflate: (-3) incorrect length check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t chunk : {size_t(1), c.data.size()}) {
            try {
                gunzip_in_chunks(c.data, chunk);
                ADD_FAILURE() << "no exception";
            } catch (const GzipError& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
                EXPECT_EQ(e.code(), Z_DATA_ERROR);
            }
        }
    }
}

// A cut-off download is not detected here; it arrives short, and the size or
// hash check of the caller rejects it.
TEST(GunzipWriter, TruncatedStreamYieldsAPrefixWithoutError) {
    const std::string original = sample_text(200000, 5);
    const std::string packed = gzip(original);
    // Cutting into the trailer loses no content, only the checks.
    for (size_t keep : {size_t(12), packed.size() / 2, packed.size() - 1}) {
        SCOPED_TRACE(keep);
        std::string out;
        EXPECT_NO_THROW(out = gunzip_in_chunks(packed.substr(0, keep), 1000));
        EXPECT_EQ(out, original.substr(0, out.size()));
        if (keep < packed.size() - 8) {
            EXPECT_LT(out.size(), original.size());
        }
    }
}

TEST(GzipError, MessageFallsBackToZlibText) {
    EXPECT_STREQ(GzipError("inflate", Z_DATA_ERROR, "bad").what(), "inflate: (-3) bad");
    EXPECT_STREQ(GzipError("inflateInit2", Z_MEM_ERROR, nullptr).what(),
                 "inflateInit2: (-4) insufficient memory");
}

}  // namespace
}  // namespace orn
