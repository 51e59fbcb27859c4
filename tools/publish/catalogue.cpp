#include "catalogue.h"

#include <memory>
#include <stdexcept>

#include "json_io.h"

namespace orn::Publish {

namespace {

const char* const kBulkKeys[] = {"max_file_size", "max_request_files", "max_request_bytes"};
const char* const kOwnKeys[] = {"download_url", "bulk", "updater", "versions2"};

bool is_own_key(const std::string& key) {
    for (const char* k : kOwnKeys) {
        if (key == k) return true;
    }
    return false;
}

// One element of the new "versions2": an untouched previous element or the
// newly published version.
struct Entry {
    JsonNode previous = nullptr;
    const VersionRecord* record = nullptr;
};

void write_version(JsonWriter& out, const VersionRecord& v) {
    out.open_object();
    out.string("format").integer(2);
    out.string("version").string(v.version);
    out.string("timestamp").string(v.timestamp);
    out.string("database_id").string(v.database.id);
    out.string("database_size").integer(v.database.size);
    if (!v.changelog_url.empty()) out.string("changelog_url").string(v.changelog_url);
    out.close_object();
}

std::vector<std::string> previous_urls(JsonNode root) {
    std::vector<std::string> urls;
    JsonNode n = json_member(root, "download_url");
    if (json_is_string(n)) urls.push_back(json_text(n));
    for (size_t i = 0; i < json_size(n); ++i) {
        JsonNode e = json_element(n, i);
        if (!json_is_string(e)) throw std::runtime_error("catalogue: bad \"download_url\"");
        urls.push_back(json_text(e));
    }
    return urls;
}

}  // namespace

CatalogueResult update_catalogue(const std::string* previous, const CatalogueChange& change) {
    std::unique_ptr<JsonTree> tree;
    JsonNode root = nullptr;
    if (previous) {
        tree = std::make_unique<JsonTree>(*previous, "catalogue");
        root = tree->root();
        if (!json_is_object(root)) throw std::runtime_error("catalogue: not a JSON object");
    }
    CatalogueResult result;
    JsonWriter out;
    out.open_object();

    std::vector<std::string> urls =
        change.download_urls.empty() ? previous_urls(root) : change.download_urls;
    if (urls.empty()) throw std::runtime_error("No download URL given for a new catalogue");
    out.string("download_url").open_array();
    for (const std::string& url : urls) out.string(url);
    out.close_array();

    const std::optional<uint64_t>* limits[] = {&change.max_file_size, &change.max_request_files,
                                               &change.max_request_bytes};
    JsonNode old_bulk = json_member(root, "bulk");
    bool any_limit = false;
    for (int i = 0; i < 3; ++i)
        any_limit |= limits[i]->has_value() || json_member(old_bulk, kBulkKeys[i]);
    if (any_limit) {
        out.string("bulk").open_object();
        for (int i = 0; i < 3; ++i) {
            if (limits[i]->has_value()) {
                out.string(kBulkKeys[i]).integer(**limits[i]);
            } else if (JsonNode n = json_member(old_bulk, kBulkKeys[i])) {
                out.string(kBulkKeys[i]).node(n);
            }
        }
        out.close_object();
    }

    JsonNode old_updater = json_member(root, "updater");
    std::string old_version = json_text(json_member(old_updater, "version"));
    bool version_changes = change.updater && change.updater->version != old_version;
    bool have_updater = change.updater.has_value();
    for (size_t i = 0; i < json_member_count(old_updater); ++i) {
        have_updater |= json_size(json_value(old_updater, i)) >= 2;
    }
    if (have_updater) {
        out.string("updater").open_object();
        out.string("version").string(change.updater ? change.updater->version : old_version);
        for (size_t i = 0; i < json_member_count(old_updater); ++i) {
            std::string arch = json_key(old_updater, i);
            JsonNode entry = json_value(old_updater, i);
            if (arch == "version" || (change.updater && arch == change.updater->arch)) continue;
            // One version covers every architecture; an older build left under a
            // newer number would make its clients update in a loop.
            if (version_changes && json_size(entry) >= 2) {
                result.dropped_updaters.push_back(arch);
                continue;
            }
            out.string(arch).node(entry);
        }
        if (change.updater) {
            const UpdaterRecord& u = *change.updater;
            out.string(u.arch)
                .open_array()
                .string(u.object.id)
                .integer(u.object.size)
                .close_array();
        }
        out.close_object();
    }

    std::vector<Entry> entries;
    JsonNode old_versions = json_member(root, "versions2");
    for (size_t i = 0; i < json_size(old_versions); ++i) {
        JsonNode e = json_element(old_versions, i);
        bool same =
            change.version && json_text(json_member(e, "version")) == change.version->version;
        if (!same) {
            entries.push_back({e, nullptr});
        } else if (!result.replaced) {
            entries.push_back({nullptr, &*change.version});
            result.replaced = true;
        }
    }
    if (change.version && !result.replaced) entries.push_back({nullptr, &*change.version});
    if (change.max_versions > 0 && entries.size() > change.max_versions) {
        result.pruned = entries.size() - change.max_versions;
        entries.erase(entries.begin(), entries.begin() + static_cast<long>(result.pruned));
    }
    out.string("versions2").open_array();
    for (const Entry& e : entries) {
        if (e.record) {
            write_version(out, *e.record);
        } else {
            out.node(e.previous);
        }
    }
    out.close_array();
    result.versions = entries.size();

    for (size_t i = 0; i < json_member_count(root); ++i) {
        std::string key = json_key(root, i);
        if (!is_own_key(key)) out.string(key).node(json_value(root, i));
    }
    out.close_object();

    result.text = out.text();
    if (result.text.size() > kMaxCatalogueBytes) {
        throw std::runtime_error("The catalogue would be " + std::to_string(result.text.size()) +
                                 " bytes; the updater reads at most " +
                                 std::to_string(kMaxCatalogueBytes) +
                                 ": keep fewer versions (--max-versions)");
    }
    return result;
}

}  // namespace orn::Publish
