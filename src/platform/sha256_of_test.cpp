// sha256_of: the digest of a reader read in pieces, whatever the piece size,
// a reader's failure passed on, and a stop honoured between pieces.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/streams.h"
#include "support/bytes.h"
#include "support/string_reader.h"

namespace orn {
namespace {

using orn::test::sha256_hex;
using orn::test::StringReader;

// Never ends; counts its reads.
class EndlessReader : public Reader {
  public:
    explicit EndlessReader(std::atomic<bool>& stop, int stop_after)
        : stop_(stop), stop_after_(stop_after) {}
    uint32_t read(void* buffer, uint32_t n) override {
        if (++reads == stop_after_) stop_ = true;
        std::memset(buffer, 'e', n);
        return n;
    }
    int reads = 0;

  private:
    std::atomic<bool>& stop_;
    int stop_after_;
};

TEST(Sha256Of, DigestsMatchWhateverTheSizeAndPiece) {
    for (size_t piece : {1u, 64u, 1024u}) {
        for (size_t size : {0, 1, 64, 65, 1023, 1024, 1025, 3 * 1024 + 5, 100000}) {
            SCOPED_TRACE(testing::Message() << "piece " << piece << " size " << size);
            const std::string input(size, char('a' + size % 26));
            StringReader reader(input);
            std::vector<uint8_t> buffer(piece);
            EXPECT_EQ(sha256_of(reader, buffer), sha256_hex(input));
        }
    }
}

TEST(Sha256Of, AReadErrorPropagatesAndAStopEndsBetweenPieces) {
    StringReader bad(std::string(10000, 'x'), true);
    std::vector<uint8_t> buffer(4096);
    EXPECT_THROW(sha256_of(bad, buffer), FileReadError);

    std::atomic<bool> stop{false};
    EndlessReader endless(stop, 3);
    EXPECT_EQ(sha256_of(endless, buffer, &stop), std::nullopt);
    EXPECT_EQ(endless.reads, 3);
}

}  // namespace
}  // namespace orn
