// Dotted version numbers: a number that parses formats to a text that parses
// back to the same number.
#include <stdexcept>

#include "config/version_number.h"
#include "fuzz_target.h"

using namespace orn::Updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t version = 0;
    try {
        version = parse_version(orn::fuzz::as_text(data, size));
    } catch (const std::invalid_argument&) {
        return 0;
    }
    ZYT_FUZZ_CHECK(parse_version(format_version(version)) == version);
    return 0;
}
