/*
 * Feeds gzip and plain input to GunzipWriter in writes of many sizes and checks what reaches the
 * next writer, or which GzipError comes out. The input is made with zlib, as an ordinary member by
 * gzip() or field by field by gzip_member(). Many tests send it through gunzip_in_chunks(), which
 * collects the output in a Sink. The fixture sets ZYT_GUNZIP before the test body runs, so a
 * writer has to be built inside the body to get the decoder under test.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/inflater.h"
#include "platform/streams.h"
#include "support/scoped_env.h"

namespace orn {
namespace {

// Collects everything written and how it arrived.
class Sink : public Writer {
  public:
    void write(const void* data, uint64_t n) override {
        bytes.append(static_cast<const char*>(data), n);
        // Empty writes count too, so a test that expects no call at all would notice one.
        ++calls;
    }
    std::string bytes;
    int calls = 0;
};

// Text-like data: compressible, but not trivially.
std::string sample_text(size_t n, uint32_t seed) {
    // The index below is taken modulo 6, so that number must change together with this list.
    static const char* words[] = {"module ", "update ", "zyt ", "archive ", "hash ", "\n"};
    // The standard fixes the sequence of mt19937, so a given seed yields the same text on every
    // platform and in every run.
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) s += words[rng() % 6];
    s.resize(n);
    return s;
}

// Compresses all of `data` with a stream set up by deflateInit2, and ends it.
std::string deflate_all(z_stream& z, const std::string& data) {
    // The worst-case size plus some spare room lets a single deflate call with Z_FINISH take
    // everything. With too little space it would not return Z_STREAM_END.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    // The stream is released here, so callers must not end or reuse `z` afterwards.
    deflateEnd(&z);
    return out;
}

// One gzip member, with a file name and comment in its header.
std::string gzip(const std::string& data) {
    // The 31 below is 15 + 16: a 32 KiB window with the gzip wrapper.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    gz_header header{};
    header.name = reinterpret_cast<Bytef*>(const_cast<char*>("data.bin"));
    header.comment = reinterpret_cast<Bytef*>(const_cast<char*>("test member"));
    // zlib keeps the pointer and reads the record during deflate, so `header` must live until
    // deflate_all has returned.
    deflateSetHeader(&z, &header);
    return deflate_all(z, data);
}

// Returns what came through without calling finish(), so input shorter than two bytes yields
// nothing. `chunk` must not be 0, or the loop would not advance.
std::string gunzip_in_chunks(const std::string& input, size_t chunk) {
    Sink sink;
    orn::GunzipWriter w(sink);
    for (size_t at = 0; at < input.size(); at += chunk) {
        w.write(input.data() + at, std::min(chunk, input.size() - at));
    }
    return sink.bytes;
}

// Every case runs on both decoders: ISA-L where the build has it, and zlib,
// forced through the environment switch the writer reads when it is built.
class GunzipWriter : public testing::TestWithParam<const char*> {
  protected:
    // GunzipWriter picks its decoder in its constructor, so the variable has to be set before the
    // test body creates one.
    void SetUp() override { decoder_.emplace("ZYT_GUNZIP", GetParam()); }
    void TearDown() override { decoder_.reset(); }

  private:
    // An optional lets the override start in SetUp and end in TearDown instead of lasting as long
    // as the fixture object.
    std::optional<orn::test::ScopedEnv> decoder_;
};

// In a build without ISA-L the "isal" runs still pass, because the writer then falls back to zlib.
// The lambda puts the decoder's name into the test name.
INSTANTIATE_TEST_SUITE_P(Decoders, GunzipWriter, testing::Values("isal", "zlib"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(GunzipWriter, DecodesTheSameWhateverTheChunking) {
    const std::string original = sample_text(300000, 1);
    const std::string packed = gzip(original);
    // Makes sure the sample really shrinks, so that the decoder has to fill its output buffer
    // several times for one large write.
    ASSERT_LT(packed.size(), original.size() / 2);
    // A chunk of 1 splits the two magic bytes over two writes, and sizes such as 3 and 4093 make
    // the cuts fall at shifting places in the stream.
    for (size_t chunk :
         {packed.size(), size_t(1), size_t(2), size_t(3), size_t(4093), size_t(65536)}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(gunzip_in_chunks(packed, chunk), original);
    }
}

TEST_P(GunzipWriter, OutputReachesNextIn64KiBPieces) {
    const std::string original = sample_text(1 << 20, 2);
    Sink sink;
    // Inside these tests the plain name means the fixture, so the class under test needs the orn::
    // in front.
    orn::GunzipWriter w(sink);
    const std::string packed = gzip(original);
    w.write(packed.data(), packed.size());
    EXPECT_EQ(sink.bytes, original);
    // 1 MiB / 64 KiB = 16, so at least 16 writes must arrive; a decoder that gathered all the
    // output first would make fewer.
    EXPECT_GE(sink.calls, int(original.size() / 65536));
}

TEST_P(GunzipWriter, PlainDataPassesThroughUnchanged) {
    // Includes a first byte that looks like the start of the gzip magic.
    for (const std::string& plain : {std::string("hello, world"), std::string("\x1f\x8a rest"),
                                     std::string("\x8b\x1f"), std::string("ab")}) {
        // With chunks of 1 the first byte is held until the second arrives, while larger chunks
        // bring both at once and are passed on in a single write. These are the two ways into
        // plain mode.
        for (size_t chunk = 1; chunk <= plain.size(); ++chunk) {
            SCOPED_TRACE(plain + " in chunks of " + std::to_string(chunk));
            EXPECT_EQ(gunzip_in_chunks(plain, chunk), plain);
        }
    }
}

TEST_P(GunzipWriter, FewerThanTwoBytesNeverReachNext) {
    for (const std::string& tiny : {std::string(""), std::string("a"), std::string("\x1f")}) {
        Sink sink;
        {
            orn::GunzipWriter w(sink);
            w.write(tiny.data(), tiny.size());
            // An empty write must not be taken for more input or for the end of it. The held byte
            // stays held, and destroying the writer does not pass it on either.
            w.write("", 0);
        }
        EXPECT_EQ(sink.calls, 0) << tiny;
    }
}

TEST_P(GunzipWriter, FinishPassesOnWhatWasHeldAndNothingElse) {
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
        // One more than the length sends everything in one write and is still a valid step of 1
        // when the input is empty.
        for (size_t chunk : {size_t(1), c.input.size() + 1}) {
            Sink sink;
            orn::GunzipWriter w(sink);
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

TEST_P(GunzipWriter, DataAfterTheFirstMemberIsIgnored) {
    const std::string first = sample_text(5000, 3);
    const std::string packed = gzip(first);
    for (const std::string& tail : {gzip("second member"), std::string("trailing garbage")}) {
        // With chunks of 1 the tail arrives in writes of its own after the member has ended; with
        // the full size it sits in the same buffer as the member's last bytes. Both must be
        // dropped.
        for (size_t chunk : {size_t(1), packed.size() + tail.size()}) {
            EXPECT_EQ(gunzip_in_chunks(packed + tail, chunk), first);
        }
    }
}

TEST_P(GunzipWriter, CorruptStreamThrowsInflateError) {
    const std::string original = sample_text(20000, 4);
    const std::string packed = gzip(original);
    // "test member" has 11 characters and a closing zero follows it, so 12 past its start is the
    // first byte of the deflate data.
    const size_t header_end = packed.find("test member") + 12;
    struct Case {
        const char* what;
        std::string data;
        const char* message;
    };
    std::string bad_block = packed;
    // The lowest bit marks the final block and the next two give its type: 0x07 is binary 111, so
    // final and type 3.
    bad_block[header_end] = '\x07';  // final block of the reserved type
    std::string bad_crc = packed;
    // The last eight bytes are the checksum and then the length, four bytes each. Six from the end
    // is therefore inside the checksum, and two from the end, used below, inside the length.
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
                // The texts are those of zlib, and the comparison is exact, so the other decoder
                // has to report the same words and the same code.
                EXPECT_EQ(std::string(e.what()), c.message);
                EXPECT_EQ(e.code(), Z_DATA_ERROR);
            }
        }
    }
}

// A cut-off download is not detected here; it arrives short, and the size or
// hash check of the caller rejects it.
TEST_P(GunzipWriter, TruncatedStreamYieldsAPrefixWithoutError) {
    const std::string original = sample_text(200000, 5);
    const std::string packed = gzip(original);
    // Cutting into the trailer loses no content, only the checks.
    for (size_t keep : {size_t(12), packed.size() / 2, packed.size() - 1}) {
        SCOPED_TRACE(keep);
        std::string out;
        EXPECT_NO_THROW(out = gunzip_in_chunks(packed.substr(0, keep), 1000));
        EXPECT_EQ(out, original.substr(0, out.size()));
        // Only a cut that reaches past the eight-byte trailer is sure to lose content; with size -
        // 1 the whole text may arrive.
        if (keep < packed.size() - 8) {
            EXPECT_LT(out.size(), original.size());
        }
    }
}

// A wrong checksum is reported once its four bytes are in, also when the
// length after it is cut off: both decoders fail alike, as zlib does.
TEST_P(GunzipWriter, WrongChecksumBeforeACutLengthThrows) {
    const std::string original = sample_text(5000, 8);
    std::string bad = gzip(original);
    // Eight from the end is the first byte of the checksum, and flipping one bit is enough to make
    // it wrong.
    bad[bad.size() - 8] ^= 0x01;
    // Cutting 4 removes the length completely, so the checksum is the last thing the decoder sees.
    for (size_t cut : {size_t(0), size_t(1), size_t(4)}) {
        for (size_t chunk : {size_t(1), size_t(3), bad.size()}) {
            SCOPED_TRACE("length cut by " + std::to_string(cut) + ", chunks of " +
                         std::to_string(chunk));
            try {
                gunzip_in_chunks(bad.substr(0, bad.size() - cut), chunk);
                ADD_FAILURE() << "no exception";
            } catch (const GzipError& e) {
                EXPECT_STREQ(e.what(), "inflate: (-3) incorrect data check");
            }
        }
    }
}

// A gzip member built by hand around zlib's raw deflate, so the header can
// carry any optional field and the trailer any value.
struct Member {
    uint8_t method = 8;
    uint8_t flags = 0;  // FTEXT 1, FHCRC 2, FEXTRA 4, FNAME 8, FCOMMENT 16
    std::string extra, name, comment;
    // Has an effect only when the flag for the header checksum, 2, is set.
    bool bad_header_crc = false;
};

std::string gzip_member(const std::string& data, const Member& m) {
    // The ten fixed bytes: magic, method, flags, a time of zero in four bytes, then the extra
    // flags and the system.
    std::string out = {'\x1f', '\x8b', char(m.method), char(m.flags), 0, 0, 0, 0, 0, 3};
    if (m.flags & 4) {
        // The extra field starts with its own length in two bytes, low byte first.
        out += char(m.extra.size() & 0xFF);
        out += char(m.extra.size() >> 8);
        out += m.extra;
    }
    // The format fixes the order extra, name, comment, checksum, whatever the order of the flag
    // bits. Name and comment each end with a zero byte.
    if (m.flags & 8) out += m.name + '\0';
    if (m.flags & 16) out += m.comment + '\0';
    if (m.flags & 2) {
        // The checksum covers every header byte written so far, so it must come after the optional
        // fields. Only its low 16 bits are stored.
        uint32_t crc =
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out.data()), uInt(out.size())));
        if (m.bad_header_crc) crc ^= 1;
        out += char(crc & 0xFF);
        out += char((crc >> 8) & 0xFF);
    }
    // The negative window size below makes zlib write bare deflate data, since header and trailer
    // are added here by hand.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    out += deflate_all(z, data);
    const uint32_t crc =
        uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    for (uint32_t word : {crc, uint32_t(data.size())}) {
        // Low byte first: a length of 70000 is 0x11170 and is written as 70 11 01 00.
        for (int i = 0; i < 4; ++i) out += char((word >> (8 * i)) & 0xFF);
    }
    return out;
}

TEST_P(GunzipWriter, HeaderFieldsAreSkippedAndChecked) {
    // More than 65536 bytes, so the output does not fit in one buffer of the decoder.
    const std::string original = sample_text(70000, 6);
    struct Case {
        const char* what;
        Member member;
        const char* error;  // nullptr: decodes
    } const cases[] = {
        {"no optional field", {}, nullptr},
        {"every optional field", {8, 2 | 4 | 8 | 16, "xy\0z", "name", "comment", false}, nullptr},
        {"empty extra field", {8, 4, "", "", "", false}, nullptr},
        {"header crc wrong", {8, 2 | 8, "", "n", "", true}, "inflate: (-3) header crc mismatch"},
        {"not deflate", {7, 0, "", "", "", false}, "inflate: (-3) unknown compression method"},
        {"reserved flag", {8, 0x20, "", "", "", false}, "inflate: (-3) unknown header flags set"},
    };
    for (const Case& c : cases) {
        const std::string packed = gzip_member(original, c.member);
        // Chunks of 1 and 7 make the writes end in the middle of header fields, so the decoder
        // must keep its place in the header from one write to the next.
        for (size_t chunk : {size_t(1), size_t(7), packed.size()}) {
            SCOPED_TRACE(std::string(c.what) + " in chunks of " + std::to_string(chunk));
            if (!c.error) {
                EXPECT_EQ(gunzip_in_chunks(packed, chunk), original);
                continue;
            }
            try {
                gunzip_in_chunks(packed, chunk);
                ADD_FAILURE() << "no exception";
            } catch (const GzipError& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        }
    }
}

// The trailer may sit anywhere relative to the writes: wholly inside the
// last one, split across two, or followed at once by a second member whose
// bytes must neither be decoded nor disturb the check.
TEST_P(GunzipWriter, TrailerIsCheckedWhereverTheWritesSplitIt) {
    const std::string original = sample_text(40000, 7);
    const std::string packed = gzip_member(original, {});
    const std::string second = gzip_member("second", {});
    std::string bad = packed;
    // Changes the first checksum byte, so the content still decodes and only the check can fail.
    bad[packed.size() - 8] ^= 0x10;
    // The cut moves from four bytes before the trailer to the very end of the member, 13 places in
    // all, so it falls on both sides of every trailer byte.
    for (size_t cut = packed.size() - 12; cut <= packed.size(); ++cut) {
        SCOPED_TRACE(cut);
        for (const std::string& tail : {std::string(), second}) {
            Sink sink;
            orn::GunzipWriter w(sink);
            const std::string input = packed + tail;
            w.write(input.data(), cut);
            // With no tail and the cut at the very end this write is empty, which must do no harm.
            w.write(input.data() + cut, input.size() - cut);
            EXPECT_EQ(sink.bytes, original);
        }
        Sink sink;
        // The earlier writers have finished their member and would ignore further input, so the
        // damaged one needs a new writer.
        orn::GunzipWriter w(sink);
        // Either write may throw: once the cut leaves at most the four length bytes for the
        // second, the first already holds the whole checksum.
        EXPECT_THROW(
            {
                w.write(bad.data(), cut);
                w.write(bad.data() + cut, bad.size() - cut);
            },
            GzipError);
    }
}

TEST(GunzipDecoder, IsalIsUsedWhereBuiltUnlessZlibIsForced) {
#if defined(ZYT_HAVE_ISAL)
    EXPECT_NE(make_isal_inflater(), nullptr);
#else
    EXPECT_EQ(make_isal_inflater(), nullptr);
#endif
    // Set only now, because the check above needs the switch as the test run found it. The null
    // pointer is what makes GunzipWriter turn to zlib.
    const orn::test::ScopedEnv forced("ZYT_GUNZIP", "zlib");
    EXPECT_EQ(make_isal_inflater(), nullptr);
}

TEST(GzipError, MessageFallsBackToZlibText) {
    // A message from the decoder is used as it is; a null one, as below, is replaced by zlib's
    // general text for the code.
    EXPECT_STREQ(GzipError("inflate", Z_DATA_ERROR, "bad").what(), "inflate: (-3) bad");
    EXPECT_STREQ(GzipError("inflateInit2", Z_MEM_ERROR, nullptr).what(),
                 "inflateInit2: (-4) insufficient memory");
}

}  // namespace
}  // namespace orn
