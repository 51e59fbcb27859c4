// The catalogue as the updater reads a fetched one: the size limit, the JSON
// tree, the UpdateInfo with its version list, the requirements of updater
// entries and the shuffled download servers.
#include <algorithm>
#include <stdexcept>

#include "catalogue/catalogue.h"
#include "config/json.h"
#include "config/update_info.h"
#include "config/version_number.h"
#include "fuzz_target.h"

using namespace orn::Updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxCatalogueBytes) return 0;  // refused before parsing
    const std::string text = orn::fuzz::as_text(data, size);
    try {
        JsonRoot root = parse_json(text);
        UpdateInfo info;
        const UpdateInfoParse parsed = parse_update_info(root.get(), info, "linux_x86_64", 0);
        ZYT_FUZZ_CHECK(parsed.json_errors >= 0);
        for (const VersionEntry& v : info.versions) ZYT_FUZZ_CHECK(v.database_id.size() == 64);
        std::vector<std::string> servers = info.download_urls;
        uint32_t next = 7;
        shuffle(servers, [&next] { return next = next * 1103515245u + 12345u; });
        std::vector<std::string> sorted_in = info.download_urls, sorted_out = servers;
        std::sort(sorted_in.begin(), sorted_in.end());
        std::sort(sorted_out.begin(), sorted_out.end());
        ZYT_FUZZ_CHECK(sorted_in == sorted_out);
        // Requirements of every member, as the updater entries use them.
        for (JsonMember m : root.get().members()) {
            try {
                requirements_met(m.value.find("requirements"), "linux_x86_64", 0x0A000000);
            } catch (const std::invalid_argument&) {
            }
        }
    } catch (const JsonError&) {
    }
    return 0;
}
