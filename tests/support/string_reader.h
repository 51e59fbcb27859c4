// A Reader over a string for tests of stream consumers; with `fail_at_end`,
// a read error (FileReadError, code 5) takes the place of the end of data.
// Header-only.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/os_error.h"
#include "platform/streams.h"

namespace orn::test {

class StringReader : public Reader {
  public:
    explicit StringReader(std::string data, bool fail_at_end = false)
        : data_(std::move(data)), fail_(fail_at_end) {}
    uint32_t read(void* buffer, uint32_t n) override {
        const size_t take = std::min<size_t>(n, data_.size() - at_);
        if (take == 0 && fail_) throw FileReadError(to_native("unreadable.bin"), 5);
        std::memcpy(buffer, data_.data() + at_, take);
        at_ += take;
        return static_cast<uint32_t>(take);
    }

  private:
    std::string data_;
    size_t at_ = 0;
    bool fail_;
};

}  // namespace orn::test
