// "autoupdate.cfg": applied to a configuration, written back and read again,
// which must give the same configuration; the catalogue query built from it.
#include "config/install_config.h"
#include "config/json.h"
#include "fuzz_target.h"

using namespace orn::Updater;

namespace {

bool same(const InstallConfig& a, const InstallConfig& b) {
    return a.arch == b.arch && a.lang == b.lang && a.modules == b.modules && a.launch == b.launch &&
           a.version == b.version && a.branch == b.branch && a.update_url == b.update_url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstallConfig config;
    config.arch = "linux_x86_64";
    config.modules = {"base"};
    const InstallConfig before = config;
    try {
        apply_config_json(config, orn::fuzz::as_text(data, size));
    } catch (const JsonError&) {
        ZYT_FUZZ_CHECK(same(config, before));  // left as it was
        return 0;
    }
    InstallConfig again;
    apply_config_json(again, config_to_json(config));
    ZYT_FUZZ_CHECK(same(again, config));
    catalogue_query(config, "tag", "");
    module_list_text(config);
    return 0;
}
