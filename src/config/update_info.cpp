/*
 * Turns a parsed catalogue document into an UpdateInfo and shuffles string lists.
 * parse_update_info reads the server list first, then the optional updater and bulk sections, then
 * the version elements, passing their requirements through requirements_met before reading the
 * details. Errors in the server list or updater section reach the caller, while a JsonError from
 * one version element is counted and the loop goes on.
 */
#include "config/update_info.h"

#include <utility>

#include "config/version_number.h"
#include "platform/path.h"

namespace orn::Updater {

bool requirements_met(JsonNode requirements, const std::string& arch, uint64_t os) {
    if (!requirements.is(JsonType::object)) return false;
    // Members are tested in order and the first unmet one ends the check, so a malformed member
    // after it goes unreported. An object without members holds.
    for (auto [key, value] : requirements.members()) {
        if (key == "windows") {
            if (os < parse_version(json_string(value))) return false;
        } else if (key == "arch") {
            std::vector<std::string> allowed;
            if (!json_string_list(value, allowed) || allowed.empty())
                throw JsonError("json type error");
            bool found = false;
            for (const auto& a : allowed) found = found || a == arch;
            if (!found) return false;
        } else {
            // An unknown requirement counts as unmet, so a version with a condition this code
            // cannot judge is not offered.
            return false;
        }
    }
    return true;
}

namespace {

VersionEntry read_version_entry(JsonNode element) {
    VersionEntry e;
    e.version = json_string(json_child(element, "version"));
    e.timestamp = json_string(json_child(element, "timestamp"));
    e.database_id = json_string(json_child(element, "database_id"));
    // The id goes into download URLs and bulk request bodies.
    if (!is_object_id(e.database_id)) throw JsonError("json type error");
    e.database_size = json_require_uint64(json_child(element, "database_size"));
    JsonNode changelog = json_find(element, "changelog_url");
    if (changelog.is(JsonType::string)) e.changelog_url = json_string(changelog);
    return e;
}

}  // namespace

UpdateInfoParse parse_update_info(JsonNode root, UpdateInfo& info, const std::string& arch,
                                  uint64_t os) {
    UpdateInfoParse report;
    info.download_urls = json_require_string_list(json_child(root, "download_url"));

    JsonNode updater = json_find(root, "updater", JsonType::object);
    if (updater) {
        JsonNode entry = json_find(updater, arch, JsonType::array);
        if (entry.size() >= 2) {
            // All three values are read before info is touched, so a mistyped one throws without
            // leaving the updater fields half filled.
            std::string object = json_string(json_at(entry, 0));
            uint64_t size = json_require_uint64(json_at(entry, 1));
            std::string version = json_string(json_child(updater, "version"));
            // The id goes into a download URL; without a usable one there is
            // no newer updater to fetch.
            if (is_object_id(object)) {
                info.updater_object = std::move(object);
                info.updater_size = size;
                info.updater_version = std::move(version);
            } else {
                report.updater_ignored = true;
            }
        }
    }

    JsonNode bulk = json_find(root, "bulk", JsonType::object);
    if (bulk) {
        json_uint64(json_find(bulk, "max_file_size"), info.bulk.max_file_size);
        json_uint64(json_find(bulk, "max_request_files"), info.bulk.max_request_files);
        json_uint64(json_find(bulk, "max_request_bytes"), info.bulk.max_request_bytes);
    }

    JsonNode versions = json_find(root, "versions2", JsonType::array);
    for (JsonNode element : versions.items()) {
        try {
            uint64_t format = 0;
            // Format and requirements are checked before the details, so an entry for another
            // format or machine is skipped without its missing keys counting as errors.
            if (json_uint64(json_find(element, "format"), format) && format != 2) continue;
            JsonNode requirements = json_find(element, "requirements");
            if (requirements && !requirements_met(requirements, arch, os)) continue;
            info.versions.push_back(read_version_entry(element));
        } catch (const JsonError&) {
            ++report.json_errors;
        }
    }
    info.loaded = true;
    return report;
}

void shuffle(std::vector<std::string>& list, const RandomSource& next_random) {
    for (size_t i = 1; i < list.size(); ++i) {
        // j may equal i, which leaves the element in place. With draws 0 and 0, a b c becomes b a
        // c, then c a b. Lists of zero or one element take no draw.
        size_t j = next_random() % (i + 1);
        std::swap(list[i], list[j]);
    }
}

}  // namespace orn::Updater
