// zyt_server's handling of a bulk request body: the ids it reads, and the
// record stream it would send for them.
#include <set>

#include "fuzz_target.h"
#include "server/body.h"
#include "server/bulk_limits.h"
#include "server/store.h"

using namespace orn::Server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kBulkMaxBody) return 0;  // answered 413 before parsing
    std::vector<std::string> ids;
    try {
        ids = parse_bulk_body(orn::fuzz::as_text(data, size));
    } catch (const BadRequest&) {
        return 0;
    }
    const std::set<std::string> distinct(ids.begin(), ids.end());
    ZYT_FUZZ_CHECK(distinct.size() == ids.size());
    Body body;
    for (const std::string& id : ids) {
        ZYT_FUZZ_CHECK(is_object_id(id));
        Store::object_name(id);  // logic_error for an id that did not pass
        body.add_bytes(bulk_record_header(id, 0));
    }
    ZYT_FUZZ_CHECK(body.size() == ids.size() * 72);
    char buffer[512];
    uint64_t total = 0;
    while (size_t n = body.read(buffer, sizeof buffer)) total += n;
    ZYT_FUZZ_CHECK(total == body.size());
    return 0;
}
