// "metadata.json" of a zipdb.
#include <stdexcept>

#include "config/json.h"
#include "engine/zipdb.h"
#include "fuzz_target.h"

using namespace orn::Updater;

// Feeds the input as text to parse_zipdb_metadata and checks both outcomes: a runtime_error must
// leave version and modules empty, a success no module that is empty or "*".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZipdbInfo info;
    try {
        parse_zipdb_metadata(orn::fuzz::as_text(data, size), info);
    } catch (const std::runtime_error&) {  // JsonError included
        ZYT_FUZZ_CHECK(info.version.empty() && info.modules.empty());
        return 0;
    }
    for (const std::string& m : info.modules) ZYT_FUZZ_CHECK(!m.empty() && m != "*");
    return 0;
}
