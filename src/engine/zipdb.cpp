#include "engine/zipdb.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "config/json.h"
#include "platform/path.h"

namespace orn::Updater {

namespace {

// Module names end up in the configuration, in uninstall requests and in the
// log: "*" would mean every module there, and control characters could forge
// log lines.
void check_module_name(const std::string& name) {
    bool bad = name.empty() || name == "*";
    for (unsigned char c : name) bad = bad || c < 0x20 || c == 0x7f;
    if (bad) throw std::runtime_error("Invalid module name in zipdb: " + printable(name));
}

}  // namespace

void parse_zipdb_metadata(const std::string& text, ZipdbInfo& info) {
    JsonRoot root = parse_json(text);
    ZipdbInfo parsed;
    parsed.version = json_string(json_child(root.get(), "version"));
    parsed.modules = json_require_string_list(json_child(root.get(), "modules"));
    parsed.launch = json_string(json_child(root.get(), "launch"));
    if (JsonNode groups = json_find(root.get(), "exclusive_modules", JsonType::array)) {
        for (JsonNode group : groups.items())
            parsed.exclusive_modules.push_back(json_require_string_list(group));
    }
    for (const std::string& name : parsed.modules) check_module_name(name);
    for (const auto& group : parsed.exclusive_modules)
        for (const std::string& name : group) check_module_name(name);
    info = std::move(parsed);
}

std::string zipdb_part_member(const std::string& module, const std::string& part) {
    return "modules/" + module + "/" + part + ".json";
}

}  // namespace orn::Updater
