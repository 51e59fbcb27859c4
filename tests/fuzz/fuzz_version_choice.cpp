// The version request of the command line and the choice it makes among a
// catalogue's versions. The input is the request, a line end, then the
// catalogue's version texts, one a line.
#include <stdexcept>

#include "app/version_choice.h"
#include "fuzz_target.h"

using namespace orn::Updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = orn::fuzz::as_text(data, size);
    const size_t line = text.find('\n');
    const std::string wanted = text.substr(0, line);
    UpdateInfo info;
    for (size_t at = line; at != std::string::npos && at < text.size();) {
        const size_t end = text.find('\n', at + 1);
        info.versions.push_back({text.substr(at + 1, end - at - 1), "", "", 0, ""});
        at = end;
    }
    const VersionRequest request = parse_version_spec(wanted);
    ZYT_FUZZ_CHECK(request.branch.size() + request.version.size() <= wanted.size());
    try {
        const VersionEntry& chosen = choose_version(info, request.version);
        ZYT_FUZZ_CHECK(version_matches(chosen.version, request.version) || request.version.empty());
    } catch (const std::range_error&) {
        ZYT_FUZZ_CHECK(info.versions.empty());
    } catch (const std::invalid_argument&) {
    }
    try {
        const VersionEntry& selected = select_version(info, request.version);
        ZYT_FUZZ_CHECK(request.version.empty() || selected.version == request.version);
    } catch (const std::range_error&) {
        ZYT_FUZZ_CHECK(info.versions.empty());
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
