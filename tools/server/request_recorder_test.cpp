/*
 * Checks which records survive the count and byte bounds, how an oversize body is cut, that
 * clearing resets the total, and how header names match. The recorder tests build records of a
 * chosen body size and mostly compare the surviving paths, oldest first, so a wrong eviction order
 * fails as well as a wrong count.
 */
#include "request_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orn::Server {
namespace {

RequestRecord record(const std::string& path, size_t body_bytes) {
    RequestRecord r;
    r.method = "POST";
    r.path = path;
    r.body = std::string(body_bytes, 'b');
    return r;
}

std::vector<std::string> paths(const RequestRecorder& recorder) {
    std::vector<std::string> out;
    for (const auto& r : recorder.records()) out.push_back(r.path);
    return out;
}

TEST(RequestRecorder, KeepsTheNewestWithinBothBounds) {
    const struct {
        const char* name;
        size_t max_records;
        uint64_t max_bytes;
        std::vector<size_t> bodies;  // one request each, paths "0", "1", ...
        std::vector<std::string> kept;
    } cases[] = {
        {"under both bounds", 4, 100, {10, 20, 30}, {"0", "1", "2"}},
        {"count bound", 3, 100, {1, 1, 1, 1, 1}, {"2", "3", "4"}},
        {"byte bound", 10, 100, {40, 40, 40, 40}, {"2", "3"}},
        {"exactly at the byte bound", 10, 100, {50, 50}, {"0", "1"}},
        {"big newest pushes all out", 10, 100, {10, 10, 100}, {"2"}},
        {"empty bodies count only", 2, 0, {0, 0, 0}, {"1", "2"}},
        {"recording nothing", 0, 100, {1, 1}, {}},
    };
    // In the byte bound case the third body brings the total to 120, so "0" goes and 80 remain;
    // the fourth does the same to "1".
    for (const auto& c : cases) {
        RequestRecorder recorder(c.max_records, c.max_bytes);
        for (size_t i = 0; i < c.bodies.size(); ++i) {
            recorder.add(record(std::to_string(i), c.bodies[i]));
        }
        EXPECT_EQ(paths(recorder), c.kept) << c.name;
    }
}

TEST(RequestRecorder, OversizeBodyIsKeptCutToTheBound) {
    RequestRecorder recorder(10, 100);
    recorder.add(record("small", 30));
    recorder.add(record("huge", 250));
    const auto records = recorder.records();
    // The cut body still counts 100, and with the earlier 30 that exceeds the bound, so "small" is
    // evicted.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].path, "huge");
    EXPECT_EQ(records[0].body.size(), 100u);
    EXPECT_TRUE(records[0].body_truncated);

    // The cut body fills the byte bound: the next record pushes it out.
    recorder.add(record("next", 1));
    EXPECT_EQ(paths(recorder), std::vector<std::string>{"next"});
    EXPECT_FALSE(recorder.records()[0].body_truncated);
}

TEST(RequestRecorder, ClearStartsTheByteCountAfresh) {
    RequestRecorder recorder(10, 100);
    recorder.add(record("a", 90));
    recorder.clear();
    EXPECT_TRUE(recorder.records().empty());
    recorder.add(record("b", 90));
    // This lands exactly on 100, which is allowed. Had clear() left the old 90 counted, "b" would
    // have made 180 and been evicted at once.
    recorder.add(record("c", 10));
    EXPECT_EQ(paths(recorder), (std::vector<std::string>{"b", "c"}));
}

TEST(RequestRecord, HeaderNamesIgnoreCase) {
    RequestRecord r;
    r.headers = {{"Content-Type", "text/plain"}, {"user-agent", "ua"}};
    ASSERT_NE(r.header("User-Agent"), nullptr);
    EXPECT_EQ(*r.header("User-Agent"), "ua");
    EXPECT_EQ(*r.header("CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(r.header("Content-Length"), nullptr);
    // One letter short: the sizes must agree before any characters are compared, so a prefix is no
    // match.
    EXPECT_EQ(r.header("User-Agen"), nullptr);
}

}  // namespace
}  // namespace orn::Server
