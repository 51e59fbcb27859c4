// ObjectStore against damaged stores: which existing objects are trusted.
#include "object_store.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/streams.h"
#include "support/temp_dir.h"

namespace orn::Publish {
namespace {

using orn::test::read_file;
using orn::test::TempDir;
using orn::test::write_file;

class StringWriter : public Writer {
  public:
    void write(const void* data, uint64_t n) override {
        text.append(static_cast<const char*>(data), n);
    }
    std::string text;
};

// What the updater gets from the stored bytes.
std::string unpack(const std::string& stored) {
    StringWriter out;
    GunzipWriter gunzip(out);
    gunzip.write(stored.data(), stored.size());
    gunzip.finish();
    return out.text;
}

// Both sides are plain char, so the comparison with '\x8b' holds whether char is signed or not.
bool is_gzip(const std::string& s) {
    return s.size() >= 2 && s[0] == '\x1f' && s[1] == '\x8b';
}

// The fixed seed gives the same bytes on each run, and they are too irregular for gzip to shrink,
// which gets them stored raw.
std::string random_bytes(size_t n) {
    std::mt19937 gen(11);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

TEST(ObjectStore, TinyContentIsAlwaysGzipWrapped) {
    // The last content is the first half of the gzip magic, so a reader seeing it raw could take
    // it for the start of a compressed object.
    for (const std::string& content : {std::string(), std::string("x"), std::string("\x1f")}) {
        TempDir tmp;
        write_file(tmp / "file", content);
        ObjectStore store(tmp / "store", 9);
        const ObjectRef ref = store.put_file(tmp / "file");
        const std::string stored = read_file(store.object_path(ref.id));
        EXPECT_TRUE(is_gzip(stored)) << content.size();
        EXPECT_EQ(unpack(stored), content);
    }
}

// An existing object damaged in one way; whether a put trusts it.
TEST(ObjectStore, ExistingObjectsAreReusedOnlyWhenTheyFit) {
    const std::string text(20000, 't');            // stored gzip
    const std::string noise = random_bytes(5000);  // stored raw
    // Each row damages a good object in one way. Cutting 5 bytes off the gzip one leaves other
    // bytes where the size was; the raw one shrinks from 5000 to 4000 or grows to 5001. The plain
    // "y" has the right size of 1 and is still refused, since content under two bytes must be
    // wrapped.
    struct Case {
        const char* what;
        std::string content;
        // Turns the good stored bytes into what the store holds.
        std::string (*damage)(const std::string& stored);
        bool reused;           // without --verify-existing
        bool reused_verified;  // with it
    } const cases[] = {
        {"intact gzip", text, [](const std::string& s) { return s; }, true, true},
        {"intact raw", noise, [](const std::string& s) { return s; }, true, true},
        {"cut-off gzip", text, [](const std::string& s) { return s.substr(0, s.size() - 5); },
         false, false},
        {"cut-off raw", noise, [](const std::string& s) { return s.substr(0, 4000); }, false,
         false},
        {"raw, one byte too long", noise, [](const std::string& s) { return s + "x"; }, false,
         false},
        {"empty file", noise, [](const std::string&) { return std::string(); }, false, false},
        // What an older publisher stored for a one-byte file.
        {"plain one-byte object", "y", [](const std::string&) { return std::string("y"); }, false,
         false},
        // Same size, other bytes: only hashing finds these.
        {"gzip with a changed byte", text,
         [](const std::string& s) {
             std::string d = s;
             // Offset 12 lies behind the ten header bytes and before the trailer, so the magic and
             // the stated size of 20000 survive and the cheap check passes.
             d[12] = char(d[12] ^ 0x40);
             return d;
         },
         true, false},
        {"raw with a changed byte", noise,
         [](const std::string& s) {
             std::string d = s;
             // Changes neither the length nor the first two bytes, which are what the check
             // without hashing looks at.
             d[100] = char(d[100] ^ 0x01);
             return d;
         },
         true, false},
    };
    for (const Case& c : cases) {
        for (bool verify : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (verify ? ", verified" : ""));
            TempDir tmp;
            write_file(tmp / "file", c.content);
            ObjectRef ref;
            std::string good;
            {
                // A store of its own makes the good object, so the counters of the store under
                // test start at zero.
                ObjectStore first(tmp / "store", 9);
                ref = first.put_file(tmp / "file");
                good = read_file(first.object_path(ref.id));
            }
            ObjectStore store(tmp / "store", 9, verify);
            write_file(store.object_path(ref.id), c.damage(good));

            EXPECT_EQ(store.put_file(tmp / "file").id, ref.id);
            const bool reused = verify ? c.reused_verified : c.reused;
            EXPECT_EQ(store.stats().objects_reused, reused ? 1u : 0u);
            EXPECT_EQ(store.stats().objects_replaced, reused ? 0u : 1u);
            const std::string stored = read_file(store.object_path(ref.id));
            if (!reused) {
                // The rewritten object must match the first one byte for byte, which needs
                // compression at the same level to give the same output. Reused objects are left
                // out, as a damaged one that passed the cheap check keeps its changed byte.
                EXPECT_EQ(stored, good);
                EXPECT_EQ(unpack(stored), c.content);
            }
        }
    }
}

}  // namespace
}  // namespace orn::Publish
