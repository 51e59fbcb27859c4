// The list read on its own thread must give the parser's entries in order,
// fail where the parser fails, and stop cleanly when dropped half-way.
#include "engine/file_list_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace orn::Updater {
namespace {

const std::string kId(64, 'a');

// Hands out a string, then (optionally) fails.
class TextReader : public Reader {
  public:
    explicit TextReader(std::string text, bool fail_at_end = false)
        : text_(std::move(text)), fail_at_end_(fail_at_end) {}
    uint32_t read(void* buffer, uint32_t n) override {
        const size_t k = std::min<size_t>({n, 4096, text_.size() - pos_});
        if (k == 0 && fail_at_end_) throw std::range_error("disk gone");
        std::memcpy(buffer, text_.data() + pos_, k);
        pos_ += k;
        return static_cast<uint32_t>(k);
    }

  private:
    std::string text_;
    bool fail_at_end_;
    size_t pos_ = 0;
};

// `count` entries named f0, f1, ... of size = index; `bad_at` (if less than
// count) carries a hash that is no object id.
std::string list_text(size_t count, size_t bad_at = SIZE_MAX, bool close = true) {
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) text += ",";
        text += "[\"f";
        text.append(std::to_string(i)).append("\", \"");
        text += i == bad_at ? "nohash" : kId;
        text.append("\", ").append(std::to_string(i)).append("]");
    }
    if (close) text += "]";
    return text;
}

TEST(FileListAheadTest, GivesEveryEntryInOrderAcrossBatches) {
    for (size_t count : {1u, 511u, 512u, 513u, 5000u}) {
        SCOPED_TRACE(count);
        FileListAhead list(std::make_unique<TextReader>(list_text(count)), "list.json");
        size_t n = 0;
        while (const FileListAhead::Info* info = list.next()) {
            // Appended: GCC 12 warns wrongly (-Wrestrict) about "f" + std::to_string(n).
            std::string name("f");
            ASSERT_EQ(info->filename, name.append(std::to_string(n)));
            EXPECT_EQ(info->filesize, static_cast<int64_t>(n));
            EXPECT_EQ(info->filehash, kId);
            ++n;
        }
        EXPECT_EQ(n, count);
        EXPECT_EQ(list.next(), nullptr);
    }
}

TEST(FileListAheadTest, AFailureComesAfterTheEntriesBeforeIt) {
    struct Case {
        const char* what;
        std::string text;
        bool fail_at_end;
        size_t good;  // entries delivered before the failure
        const char* message;
    };
    const Case cases[] = {
        {"bad hash", list_text(3000, 1700), false, 1700, "invalid file hash in list.json"},
        {"reader fails", list_text(1200, SIZE_MAX, false), true, 1200, "disk gone"},
        {"not json", list_text(900, SIZE_MAX, false) + "}", false, 900, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileListAhead list(std::make_unique<TextReader>(c.text, c.fail_at_end), "list.json");
        size_t n = 0;
        try {
            while (list.next() != nullptr) ++n;
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(n, c.good);
    }
}

TEST(FileListAheadTest, DroppedHalfWayStopsTheParse) {
    // Far more than the worker may hold ready: it must be waiting when the
    // owner goes, and must not hang the destructor.
    const std::string text = list_text(50000);
    for (int round = 0; round < 5; ++round) {
        FileListAhead list(std::make_unique<TextReader>(text), "list.json");
        ASSERT_NE(list.next(), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(round));
    }
}

}  // namespace
}  // namespace orn::Updater
