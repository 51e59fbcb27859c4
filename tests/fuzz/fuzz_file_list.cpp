// A file list (a zipdb part, "filecache.json"), read in the pieces a small
// reader hands out so that tokens split across chunks are exercised too.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "config/json.h"
#include "engine/file_info_parser.h"
#include "fuzz_target.h"
#include "platform/path.h"

using namespace orn::Updater;

namespace {

// Hands out at most `step` bytes per read.
class PieceReader : public orn::Reader {
  public:
    PieceReader(const uint8_t* data, size_t size, uint32_t step)
        : data_(data), size_(size), step_(step) {}
    uint32_t read(void* buffer, uint32_t n) override {
        const size_t take = std::min<size_t>({n, step_, size_ - at_});
        if (take > 0) std::memcpy(buffer, data_ + at_, take);
        at_ += take;
        return static_cast<uint32_t>(take);
    }

  private:
    const uint8_t* data_;
    size_t size_;
    uint32_t step_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the read size: 1..255 bytes, or whole chunks.
    const uint32_t step = data[0] == 0 ? 65536 : data[0];
    PieceReader reader(data + 1, size - 1, step);
    FileInfoParser parser([](const FileInfoParser::Info& info) {
        ZYT_FUZZ_CHECK(orn::is_safe_relative_name(info.filename));
        ZYT_FUZZ_CHECK(info.filename.size() <= kMaxFileNameBytes);
        ZYT_FUZZ_CHECK(orn::is_object_id(info.filehash));
        ZYT_FUZZ_CHECK(info.filesize >= 0 && info.filetime >= 0);
    });
    try {
        parser.parse(reader);
    } catch (const std::runtime_error&) {  // JsonError included
    }
    return 0;
}
